#pragma once
// Toasts: short dark bubbles floating over a window (or the primary screen when there is none)
// that fade in, stay for a given time and fade out, optionally with one link that runs an action.
// At most three are on screen; they stack upwards from 40 % of the reference's height, centred
// 20 px right of its middle. Each viewer window has its own manager; the host's overlays keep one
// without a window. Toast windows are the app's own windows, so the capture leaves them out of
// the shared picture. Main thread only; fades and dismissals run on the clock seam.
#include "Platform/Clock.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vornix::ui {

class NoticeBubble;

// One toast's window: frameless, never activated, clear around its bubble.
class ToastPanel final : public QWidget {
    Q_OBJECT
public:
    ToastPanel(const QString& text, const QString& linkText, bool hasAction);
    NoticeBubble* bubble() const { return m_bubble; }

private:
    NoticeBubble* m_bubble;
};

class ToastManager final : public QObject {
    Q_OBJECT
public:
    static constexpr int maximumToasts = 3;

    explicit ToastManager(QWidget* window, platform::Clock& clock = platform::Clock::system(),
                          QObject* parent = nullptr);
    ~ToastManager() override;

    // Shows a toast for `duration` seconds. A link needs both a text and an action; clicking it
    // runs the action once and fades the toast out early.
    void show(const QString& text, const std::optional<QString>& linkText = std::nullopt, double duration = 3.0,
              std::function<void()> onClick = {});
    // Closes every toast at once (no fade) and forgets their dismissals.
    void tearDown();

    // Frames for toasts of the given fitting sizes, oldest first, over `reference` (top-left
    // origin): width clamped to 120...400, height at least 28, x = midX - width / 2 + 20, each
    // bottom edge 40 % of the height above the reference's bottom plus the heights and 8 px gaps
    // of the older toasts.
    static QList<QRect> placements(const QRect& reference, const QList<QSize>& fittingSizes);

private:
    struct Entry {
        QPointer<ToastPanel> panel;
        platform::Timer dismissal;
        platform::Timer fade;
        bool fadingOut = false;
    };

    void repositionPanels();
    void fade(Entry& entry, double from, double to, double seconds, std::function<void()> done);
    void dismiss(ToastPanel* panel);
    void remove(ToastPanel* panel);
    Entry* find(ToastPanel* panel);

    QPointer<QWidget> m_window;
    platform::Clock& m_clock;
    std::vector<std::unique_ptr<Entry>> m_entries; // oldest first
};

} // namespace vornix::ui

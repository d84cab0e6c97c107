#pragma once
// The host's panel that asks for input control while a peer was granted control of a display that
// cannot take injected input yet: it draws the gate's permission model step by step (ask, waiting,
// still off, granted) and its buttons drive the model. The window floats in the prompt column at
// the top right of the screen (below the consent panel when that shows, above the join requests),
// never takes focus from what the user is doing, and is the app's own window (left out of the
// shared picture).
//
// Main thread only.
#include "VornixCore/session/AccessibilityGate.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace vornix::collaboration {

class RemoteControlPermissionView final : public QWidget, private session::RemoteControlPermissionModel::StepObserver {
    Q_OBJECT
public:
    static constexpr double cornerRadius = 16;

    // `waylandSession`: this session cannot take injected input at all, and the prompt says so
    // instead of asking to turn input control on.
    RemoteControlPermissionView(session::PermissionModelPtr model, QString appName, bool waylandSession = false,
                                QWidget* parent = nullptr);
    ~RemoteControlPermissionView() override;

    // Draws the model's step again; `stepDrawn` runs after a later step was drawn, with the frame
    // the window had before.
    void refresh();
    std::function<void(const QRect& before)> stepDrawn;
    const session::PermissionModelPtr& model() const { return m_model; }

    // Stops following the model's steps (the panel let it go).
    void detach();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void stepChanged(session::RemoteControlPermissionModel::Step step) override;

    session::PermissionModelPtr m_model;
    QString m_appName;
    bool m_waylandSession;
    QLabel* m_title;
    QLabel* m_message;
    QLabel* m_waiting;
    QPushButton* m_notNow;
    QPushButton* m_openSettings;
    QPushButton* m_switchedOn;
};

// The process's one prompt window: shown for a model, replaced by the next, closed on dismissal.
// It is the accessibility gate's prompt.
class RemoteControlPermissionPanel final : public session::PermissionPrompts {
public:
    static constexpr int rightMargin = 16;
    static constexpr int topMargin = 12;   // below the top of the screen's available area
    static constexpr int belowConsent = 8; // below the consent panel while it shows

    // `waylandSession`: remote control is not available in this session (see the view).
    explicit RemoteControlPermissionPanel(QString appName, bool waylandSession = false)
        : m_appName(std::move(appName))
        , m_waylandSession(waylandSession)
    {
    }
    ~RemoteControlPermissionPanel() override;

    // The frame of the consent panel while it shows (revealed and visible); the panel goes below it.
    void setFrameAbove(std::function<std::optional<QRect>()> frame) { m_frameAbove = std::move(frame); }
    // Places the panels below this one again (it appeared, changed size or went).
    void setPlaceBelow(std::function<void()> placeBelow) { m_placeBelow = std::move(placeBelow); }

    void show(const session::PermissionModelPtr& model);
    void tearDown();
    void presentPrompt(const session::PermissionModelPtr& model) override { show(model); }
    void dismissPrompt() override { tearDown(); }
    // Puts the panel where it belongs now (the consent panel above it appeared, moved or went).
    void place();
    RemoteControlPermissionView* view() const { return m_view; }
    // Where the panel shows; nothing while none does.
    std::optional<QRect> frame() const;

    // The frame of a panel of `size` in the available area `visible`, below `above` when given.
    static QRect frameFor(QSize size, const QRect& visible, const std::optional<QRect>& above);

private:
    void stepDrawn(const QRect& before);
    void placeBelow();

    QString m_appName;
    bool m_waylandSession;
    QPointer<RemoteControlPermissionView> m_view;
    std::function<std::optional<QRect>()> m_frameAbove;
    std::function<void()> m_placeBelow;
};

} // namespace vornix::collaboration

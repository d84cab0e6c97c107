#pragma once
// The floating panel of the host's consent cards, at the top of the prompt column (12 below the
// top of the primary screen's available area, 16 from its right edge). A new panel's window is
// made unmapped and only mapped once the capture exclusion says it is left out of the picture;
// until then its cards stay disarmed. Later card lists reuse the revealed window.
//
// Main thread only.
#include "VornixAppCore/sharing/ControlConsentCoordinator.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace vornix::privacy {
class CaptureExclusion;
}

namespace vornix::sharing {

class ControlConsentPanel final : public QObject {
    Q_OBJECT
public:
    static constexpr int cardWidth = 344;
    static constexpr int cardSpacing = 8;
    static constexpr int topMargin = 12;
    static constexpr int rightMargin = 16;

    explicit ControlConsentPanel(privacy::CaptureExclusion& exclusion, QObject* parent = nullptr);
    ~ControlConsentPanel() override;

    // Places the prompt panels below this one again (it appeared, changed size, was revealed or went).
    void setPlaceBelow(std::function<void()> placeBelow) { m_placeBelow = std::move(placeBelow); }

    // Shows the cards; an empty list closes the panel.
    void show(const std::vector<ControlConsentModelPtr>& models, ControlConsentCoordinator& coordinator);
    void close();

    QWidget* panel() const { return m_panel; }
    // Mapped and clickable.
    bool revealed() const { return m_revealed; }
    // Where the panels below go: this frame while revealed and visible, else nothing.
    std::optional<QRect> occupiedFrame() const;

protected:
    // The panel's resizes and moves (its layout settling after it shows): the panels below follow.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleRebuild();
    void rebuild();
    void place();
    void reveal(QWidget* window);
    void placeBelow();

    privacy::CaptureExclusion& m_exclusion;
    QPointer<QWidget> m_panel;
    ControlConsentCoordinator* m_coordinator = nullptr;
    std::vector<ControlConsentModelPtr> m_models;
    bool m_revealed = false;
    bool m_rebuildPending = false;
    std::function<void()> m_placeBelow;
};

} // namespace vornix::sharing

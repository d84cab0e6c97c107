#pragma once
// The capsule under the frontmost window of a hidden application: "Hidden" on grey or "Visible" on
// blue with an eye and a chevron; a click opens a menu with the application's name, "Reveal this
// app" or "Hide this app", and "Manage hidden apps…". It shows what it is told and reports the
// choices; it knows nothing of the mask. A floating frameless window that never takes focus.
//
// Main thread only.
#include "VornixAppCore/sharing/AppMaskCoordinator.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QMenu;
class QPropertyAnimation;

namespace vornix::sharing {

class MaskBadgeWindow final : public MaskBadge {
public:
    static constexpr int badgeHeight = 30;
    static inline const QColor hiddenColor = QColor::fromRgbF(0.28f, 0.28f, 0.28f, 0.92f);
    static inline const QColor visibleColor = QColor::fromRgbF(0.2f, 0.5f, 1.0f, 0.96f);

    // The widest of "Hidden" and "Visible" in 12 px semibold, plus insets, icon, chevron and
    // spacing: the capsule keeps its width when the word changes.
    static int badgeWidth();

    MaskBadgeWindow();
    ~MaskBadgeWindow() override;

    // MaskBadge
    QSize badgeSize() const override { return {badgeWidth(), badgeHeight}; }
    void present(const capture::MaskedWindowInfo& info, QPoint origin) override;
    void hide() override;
    void close() override;

    void createPanel();
    void updateContent(bool isHidden);
    void updatePosition(QPoint origin);
    void setMoving(bool moving);

    // The menu of a click; the caller owns it.
    QMenu* makeMenu();
    void menuToggleTapped(const std::optional<QString>& represented);
    void menuManageTapped();

    QWidget* panel() const { return m_panel; }

private:
    void pillClicked();
    void fadeTo(double opacity, double seconds);

    QPointer<QWidget> m_panel;
    QLabel* m_icon = nullptr;
    QLabel* m_state = nullptr;
    std::optional<QString> m_currentBundleID;
    QString m_currentAppName;
    bool m_currentIsHidden = true;
    bool m_isCurrentlyMoving = false;
    QPointer<QPropertyAnimation> m_fade;
};

} // namespace vornix::sharing

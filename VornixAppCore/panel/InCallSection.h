#pragma once
// The card of a connected call: who it is with, the end-call button, the statistics button (signal
// bars and the running duration), share / camera / mute, the display choice, one row per peer
// controlling this computer, and "Copy invite link". It keeps only view state (hover, the link's
// feedback, the picker); every control calls the session through PanelActions.
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "VornixAppCore/overlays/StatsToggle.h"
#include "VornixAppCore/panel/PanelPlans.h"
#include "VornixAppCore/panel/PopoverSource.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QWidget>

#include "VornixAppCore/ui/TextFit.h"

#include <functional>

class QLabel;
class QVBoxLayout;

namespace vornix::avatars {
class AvatarSource;
}

namespace vornix::panel {

class ConnectionQualityView;
class PaintedButton;

struct InCallInputs {
    bool isSharing = false;
    std::optional<session::ShareScope> shareScope;
    bool isMuted = false;
    bool isWebcamOn = false;
    InCallNames names;
    std::optional<QDateTime> connectedAt;
    ConnectionQuality connectionQuality = ConnectionQuality::good;
    std::vector<ControllingPeerRow> controllingPeers;
    bool showsInviteLink = false;
};

class InCallSection final : public QWidget {
    Q_OBJECT
public:
    // The peer's picture comes from `avatars`, the statistics from `stats`; both outlive the section.
    InCallSection(PanelActions& actions, avatars::AvatarSource& avatars, overlays::StatsToggle& stats,
                  platform::Clock& clock, QWidget* parent = nullptr);

    void setInputs(const InCallInputs& inputs);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateAvatar();
    void updateDuration();
    void updateShareControl();
    void updateLinkLabel();
    QCoro::Task<void> shareFlow();
    QCoro::Task<void> copyLink();
    void openPicker(const std::vector<DisplayChoice>& displays);
    void closePicker();

    PanelActions& m_actions;
    avatars::AvatarSource& m_avatars;
    overlays::StatsToggle& m_statsToggle;
    platform::Clock& m_clock;
    platform::Timer m_durationTimer;
    InCallInputs m_inputs;
    InviteLinkCopyFeedback m_linkFeedback;
    bool m_pickerOpen = false;

    QLabel* m_avatar;
    ui::ElidingLabel* m_title; // several names end in "…" where the card runs out
    PaintedButton* m_stats;
    ConnectionQualityView* m_bars;
    QLabel* m_duration;
    PaintedButton* m_share;
    PaintedButton* m_camera;
    PaintedButton* m_mute;
    QWidget* m_picker;
    QVBoxLayout* m_pickerLayout;
    std::vector<platform::ScopedObserver> m_pickerObservers; // the menu-bar panel's show and close
    QWidget* m_privacy;                                      // what the viewers see of a share the host chose
    QLabel* m_privacySymbol;
    QLabel* m_privacyText;
    QWidget* m_controllers;
    QVBoxLayout* m_controllersLayout;
    QHash<QString, QWidget*> m_controllerRows;
    PaintedButton* m_link;
    QString m_avatarKey;
};

} // namespace vornix::panel

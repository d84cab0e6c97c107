#pragma once
// The panel's root: the sign-in screen while signed out; while signed in a fixed column (header,
// not-connected row, in-call or solo-sharing card with the capture banner, contacts) with the
// state markers, and the notices floating over the top edge. It owns the panel's timers: the
// 5-second quality tick during a call, the 30-second missed-call time, and the notices' own
// removal. It updates its widgets in place at every change of the model.
#include "Platform/Clock.h"
#include "VornixAppCore/overlays/StatsToggle.h"
#include "VornixAppCore/panel/PopoverSource.h"
#include "VornixCore/api/AccountRecords.h"

#include <QWidget>

#include <functional>
#include <memory>

class QStackedWidget;
class QVBoxLayout;

namespace vornix::avatars {
class AvatarSource;
}
namespace vornix::invitations {
class MenuInvites;
}

namespace vornix::panel {

class ContactListView;
class ContactRequestsSource;
class EmptyInviteMenu;
class FinishSetupRow;
class OnboardingStatus;
class FriendsListModel;
class PanelAccount;
class InCallSection;
class NoticeView;
class PanelHeader;
class ScreenRecordingBanner;
class SoloSharingSection;
class StateMarkers;

class FriendsListView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 340;
    static constexpr int height = 480;

    // People's pictures come from `avatars`, the call's statistics from `stats`, the signed-in user
    // and the account menu's entries from `account`; all outlive the view.
    FriendsListView(FriendsListModel& model, PopoverSource& source, PanelActions& actions,
                    avatars::AvatarSource& avatars, overlays::StatsToggle& stats, PanelAccount& account,
                    QWidget* signInView = nullptr, platform::Clock& clock = platform::Clock::system(),
                    QWidget* parent = nullptr);
    ~FriendsListView() override;

    void updateMissedCallTime();

    // The invitation parts: the finish-setup row, the request cards, the pending invitations and
    // the invite area in the list, the empty invite menu, and the invitation notices.
    void attachInvitations(invitations::MenuInvites& invites, ContactRequestsSource& requests,
                           OnboardingStatus& onboarding, bool isAutomated);
    // Opens the composer at the end of the list and focuses its field (the header's plus button).
    void openInviteField();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void modelChanged();
    void placeNotices();

    FriendsListModel& m_model;
    PopoverSource& m_source;
    PanelActions& m_actions;
    avatars::AvatarSource& m_avatars;
    overlays::StatsToggle& m_stats;
    PanelAccount& m_account;
    platform::Clock& m_clock;
    platform::Timer m_qualityTimer;
    platform::Timer m_missedCallTimer;

    QStackedWidget* m_pages;
    QWidget* m_signedIn;
    PanelHeader* m_header;
    QWidget* m_notConnected;
    InCallSection* m_inCall;
    ScreenRecordingBanner* m_inCallBanner;
    SoloSharingSection* m_solo;
    ScreenRecordingBanner* m_soloBanner;
    QStackedWidget* m_body;
    QWidget* m_loading;
    ContactListView* m_contacts;
    QWidget* m_emptyMenu;
    std::unique_ptr<StateMarkers> m_markers;
    NoticeView* m_errorToast;
    NoticeView* m_inviteNotice;
    QVBoxLayout* m_column;
    invitations::MenuInvites* m_invites = nullptr;
    ContactRequestsSource* m_requests = nullptr;
    FinishSetupRow* m_finishSetup = nullptr;
    NoticeView* m_invitesNotice = nullptr;
    NoticeView* m_invitesProblem = nullptr;

    QString m_missedCallTimeText;
    std::optional<QString> m_missedCallId;
    bool m_wasAuthenticated = false;
    bool m_errorShowing = false;
    bool m_inviteNoticeShowing = false;
};

} // namespace vornix::panel

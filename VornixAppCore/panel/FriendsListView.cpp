/*
 * Assembles the panel out of its widgets and pours the model's state into them. The constructor
 * builds two pages, sign-in and the signed-in column, and hooks modelChanged() to the model's
 * changed(); from then on that one function decides what is visible and hands the parts their
 * inputs. attachInvitations() adds the invitation widgets later and feeds their change signals
 * into the same function. Timers write back into the model or refresh the missed call's age, and a
 * write to the model comes round again as changed(). Notices sit outside the layouts and are
 * placed by hand.
 */
#include "VornixAppCore/panel/FriendsListView.h"

#include "VornixAppCore/panel/ContactListView.h"
#include "VornixAppCore/panel/FinishSetupRow.h"
#include "VornixAppCore/panel/FriendsListModel.h"
#include "VornixAppCore/panel/InCallSection.h"
#include "VornixAppCore/panel/IncomingRequestsCard.h"
#include "VornixAppCore/panel/InviteArea.h"
#include "VornixAppCore/panel/InviteRequestsSource.h"
#include "VornixAppCore/panel/PanelAccount.h"
#include "VornixAppCore/panel/PanelHeader.h"
#include "VornixAppCore/panel/PanelPaint.h"
#include "VornixAppCore/panel/PanelStatusViews.h"
#include "VornixAppCore/panel/SharingViews.h"
#include "VornixAppCore/ui/Spinner.h"
#include "VornixCore/invitations/MenuInvites.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vornix::panel {

FriendsListView::FriendsListView(FriendsListModel& model, PopoverSource& source, PanelActions& actions,
                                 avatars::AvatarSource& avatars, overlays::StatsToggle& stats, PanelAccount& account,
                                 QWidget* signInView, platform::Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_source(source)
    , m_actions(actions)
    , m_avatars(avatars)
    , m_stats(stats)
    , m_account(account)
    , m_clock(clock)
    , m_pages(new QStackedWidget)
    , m_signedIn(new QWidget)
{
    setObjectName(QStringLiteral("friendsListRoot"));
    setFixedSize(width, height);
    // Without this Qt shows tooltips only in an active window.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    auto* rootLayout = new QVBoxLayout(this);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    rootLayout->addWidget(m_pages);

    if (!signInView) {
        signInView = new QWidget;
        signInView->setObjectName(QStringLiteral("signInView"));
    }
    // The sign-in page must be added first: modelChanged() finds it as page 0 and keeps no pointer
    // to it.
    m_pages->addWidget(signInView);
    m_pages->addWidget(m_signedIn);

    m_column = new QVBoxLayout(m_signedIn);
    QVBoxLayout* column = m_column;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new PanelHeader(m_avatars, m_account);
    connect(m_header, &PanelHeader::inviteRequested, this, [this] { openInviteField(); });
    column->addWidget(m_header);
    column->addWidget(panelDivider());
    m_notConnected = new NotConnectedRow;
    column->addWidget(m_notConnected);
    m_inCall = new InCallSection(m_actions, m_avatars, m_stats, m_clock);
    column->addWidget(m_inCall);
    m_inCallBanner = new ScreenRecordingBanner;
    column->addWidget(m_inCallBanner);
    m_solo = new SoloSharingSection([this] { m_actions.endSession(QStringLiteral("user_button_solo_stop")); },
                                    [this] { m_actions.openSoloPreview(); });
    column->addWidget(m_solo);
    m_soloBanner = new ScreenRecordingBanner;
    column->addWidget(m_soloBanner);

    m_body = new QStackedWidget;
    m_loading = new QWidget;
    {
        auto* layout = new QVBoxLayout(m_loading);
        layout->addStretch();
        auto* spinner = new ui::Spinner(16, nullptr, m_clock);
        layout->addWidget(spinner, 0, Qt::AlignHCenter);
        layout->addSpacing(8);
        layout->addWidget(plainLabel(QStringLiteral("Loading contacts\u2026"), panelFont(12), colour::secondary()), 0,
                          Qt::AlignHCenter);
        layout->addStretch();
    }
    m_contacts = new ContactListView(m_model, m_actions, m_avatars, m_clock);
    // The invitation composer takes this place once the invitations are attached.
    m_emptyMenu = new QWidget;
    m_emptyMenu->setObjectName(QStringLiteral("emptyInviteMenu"));
    m_body->addWidget(m_loading);
    m_body->addWidget(m_contacts);
    m_body->addWidget(m_emptyMenu);
    // The list scrolls: where the panel runs short (a call with the display picker open), the
    // list gives up its room rather than squeezing the call card above it. A stack asks for the
    // tallest of its pages, shown or not.
    m_body->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    column->addWidget(m_body, 1);
    // The rounded frame's radius below the list: rows scrolled to the bottom never paint over the
    // panel's round corners.
    column->addSpacing(10);

    m_markers = std::make_unique<StateMarkers>(m_signedIn);

    // Children of the view itself, made after the pages, so they stack above them and take no room
    // in the column.
    m_errorToast = new NoticeView(NoticeView::Kind::callError, this);
    m_inviteNotice = new NoticeView(NoticeView::Kind::inviteNotice, this);
    m_errorToast->hide();
    m_inviteNotice->hide();

    m_wasAuthenticated = m_model.state().isAuthenticated;
    connect(&m_model, &FriendsListModel::changed, this, &FriendsListView::modelChanged);

    m_qualityTimer = m_clock.repeating(
        platform::fromSeconds(5.0),
        [this] {
            // The timer ticks outside calls too, so the call is checked here. No reading counts as
            // good, and the setter's changed() brings the value back through modelChanged().
            if (m_model.state().isInCall)
                m_model.setConnectionQuality(m_source.connectionQuality().value_or(ConnectionQuality::good));
        },
        this);
    m_missedCallTimer = m_clock.repeating(
        platform::fromSeconds(30.0), [this] { updateMissedCallTime(); }, this);

    m_missedCallId = m_model.state().missedCall ? std::optional(m_model.state().missedCall->id) : std::nullopt;
    modelChanged();
}

FriendsListView::~FriendsListView() = default;

// Turns the missed call's moment into relative text and hands it to the contact list; with no
// missed call the text is empty. The text is kept so that modelChanged() can pass it on without
// working it out again.
void FriendsListView::updateMissedCallTime()
{
    const auto& missed = m_model.state().missedCall;
    m_missedCallTimeText =
        missed ? callflow::MissedCallTracker::formatRelativeTime(missed->at, m_clock.wallNow()) : QString();
    m_contacts->update(m_missedCallTimeText);
}

// Runs after each model or invitation change, whatever changed, so its steps must bear repeating;
// one-time effects are tied to a remembered earlier value (m_wasAuthenticated, m_missedCallId,
// m_errorShowing, m_inviteNoticeShowing).
void FriendsListView::modelChanged()
{
    const PopoverState& s = m_model.state();

    // Only the step from signed in to signed out tells the account, not each change while signed
    // out. It comes before currentUser() is read below, so the header is filled after the account
    // was told.
    if (m_wasAuthenticated && !s.isAuthenticated)
        m_account.signedOut();
    m_wasAuthenticated = s.isAuthenticated;
    m_pages->setCurrentWidget(s.isAuthenticated ? m_signedIn : m_pages->widget(0));

    const auto user = m_account.currentUser();
    m_header->setUser(currentUserDisplayName(user, s.userName), user ? user->id : QString(),
                      user ? user->avatarURL : std::nullopt);
    m_notConnected->setVisible(s.isNotConnected);

    m_inCall->setVisible(s.isInCall);
    if (s.isInCall) {
        // Outside a call the card is hidden and keeps its last inputs.
        m_inCall->setInputs({s.isSharing, s.shareScope, s.isMuted, s.isWebcamOn, inCallNames(s), s.callConnectedAt,
                             s.connectionQuality, s.controllingPeers, s.showsInviteLink});
    }
    // In a call the raised flag is not enough: with nothing shared and no refusal the banner stays
    // hidden. The solo banner below asks just for solo sharing and the flag.
    m_inCallBanner->setVisible(s.isInCall && s.showCaptureFallbackBanner
                               && (s.isSharing || s.shareRefusal != ShareRefusal::none));
    m_inCallBanner->setReason(s.captureFallbackReason, s.shareRefusal);
    m_solo->setVisible(s.isSoloSharing);
    m_soloBanner->setVisible(s.isSoloSharing && s.showCaptureFallbackBanner);
    m_soloBanner->setReason(s.captureFallbackReason, s.shareRefusal);

    // A new missed caller (or none) re-reads the time at once.
    const std::optional<QString> missedId = s.missedCall ? std::optional(s.missedCall->id) : std::nullopt;
    if (missedId != m_missedCallId) {
        m_missedCallId = missedId;
        updateMissedCallTime();
    } else {
        // Both branches end in one update() of the list, so it follows the model on passes that
        // leave the missed call alone.
        m_contacts->update(m_missedCallTimeText);
    }
    // m_requests is null until attachInvitations(); until then the case is chosen as if no request
    // were outgoing.
    switch (contactsBodyCase(s, m_requests && !m_requests->outgoing().empty())) {
    case ContactsBodyCase::loading: m_body->setCurrentWidget(m_loading); break;
    case ContactsBodyCase::list: m_body->setCurrentWidget(m_contacts); break;
    case ContactsBodyCase::emptyInviteMenu: m_body->setCurrentWidget(m_emptyMenu); break;
    }
    m_markers->update(s);

    // Notices: each removal is armed once when its notice appears and clears whatever the model
    // then holds, so a newer message replacing the first one leaves with the first timer.
    if (s.callErrorMessage) {
        m_errorToast->setMessage(*s.callErrorMessage);
        // A message at 0 s arms the 4 s removal; another at 3 s changes the text, arms nothing and
        // is cleared at 4 s. The clearing emits changed(), which sets m_errorShowing back to false
        // and lets the next message arm anew.
        if (!m_errorShowing)
            m_clock.post(
                platform::fromSeconds(4.0), [this] { m_model.clearCallErrorMessage(); }, this);
    }
    m_errorShowing = s.callErrorMessage.has_value();
    m_errorToast->present(m_errorShowing, width);
    if (s.inviteNotice) {
        m_inviteNotice->setMessage(s.inviteNotice->message, s.inviteNotice->isError);
        if (!m_inviteNoticeShowing)
            m_clock.post(
                platform::fromSeconds(6.0), [this] { m_model.setInviteNotice(std::nullopt); }, this);
    }
    m_inviteNoticeShowing = s.inviteNotice.has_value();
    m_inviteNotice->present(m_inviteNoticeShowing, width);

    // The invitation model clears its own texts.
    if (m_invites) {
        if (m_invites->notice())
            m_invitesNotice->setMessage(*m_invites->notice());
        m_invitesNotice->present(m_invites->notice().has_value(), width);
        if (m_invites->problem())
            m_invitesProblem->setMessage(*m_invites->problem(), true);
        m_invitesProblem->present(m_invites->problem().has_value(), width);
    }
}

// Call once: each call inserts a new set of rows and notices. The positions are looked up by
// widget, so the setup row lands right under the not-connected row and the request card right
// above the list, whatever else the column holds.
void FriendsListView::attachInvitations(invitations::MenuInvites& invites, ContactRequestsSource& requests,
                                        OnboardingStatus& onboarding, bool isAutomated)
{
    m_invites = &invites;
    m_requests = &requests;
    m_finishSetup = new FinishSetupRow(onboarding, isAutomated);
    m_column->insertWidget(m_column->indexOf(m_notConnected) + 1, m_finishSetup);
    m_column->insertWidget(m_column->indexOf(m_body), new IncomingRequestsCard(requests));
    m_contacts->attachInvitations(invites, requests);
    auto* emptyMenu = new EmptyInviteMenu(invites, requests);
    m_body->addWidget(emptyMenu);
    // removeWidget() takes the page out of the stack but leaves it a child of it, so the
    // placeholder is deleted by hand. The closing modelChanged() picks the page to show.
    m_body->removeWidget(m_emptyMenu);
    m_emptyMenu->deleteLater();
    m_emptyMenu = emptyMenu;
    m_invitesNotice = new NoticeView(NoticeView::Kind::confirmation, this);
    m_invitesProblem = new NoticeView(NoticeView::Kind::warning, this);
    m_invitesNotice->hide();
    m_invitesProblem->hide();
    // Connected after both notice views exist, because modelChanged() uses them without a check as
    // soon as m_invites is set.
    connect(&invites, &invitations::MenuInvites::changed, this, &FriendsListView::modelChanged);
    connect(&requests, &ContactRequestsSource::changed, this, &FriendsListView::modelChanged);
    modelChanged();
}

void FriendsListView::openInviteField()
{
    if (InviteArea* area = m_contacts->inviteArea())
        area->openInviteField();
}

void FriendsListView::placeNotices()
{
    for (NoticeView* notice : {m_inviteNotice, m_errorToast, m_invitesNotice, m_invitesProblem}) {
        // The last two are null before attachInvitations().
        if (notice && notice->isPresented())
            notice->place(width);
    }
}

void FriendsListView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeNotices();
}

void FriendsListView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    // Half of the 0.5 pen falls outside the path, so an inset of 0.25 keeps the whole hairline
    // inside the widget. The radius of 10 matches the spacing left below the list.
    frame.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 10, 10);
    p.fillPath(frame, colour::windowBackground());
    p.setPen(QPen(QColor(0, 0, 0, 20), 0.5));
    p.drawPath(frame);
}

} // namespace vornix::panel

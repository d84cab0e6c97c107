/*
 * Keeps a PopoverState in step with a PopoverSource. The constructor takes a first full reading,
 * then subscribes to the session's notifications; a handler re-reads its part of the source, or
 * takes values from the notification's userInfo, and emits changed() so that views read state()
 * again. refresh() covers the whole set by way of refreshAuthState() and refreshCallState(), which
 * emit nothing themselves, so a combined pass signals once. The setters write one field and signal
 * the same way.
 */
#include "VornixAppCore/panel/FriendsListModel.h"

#include "VornixCore/api/AuthState.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/media/audio/AudioManager.h"

#include <QPointer>

namespace vornix::panel {

FriendsListModel::FriendsListModel(PopoverSource& source, platform::NotificationCenter& center, QObject* parent)
    : QObject(parent)
    , m_source(source)
    , m_center(center)
{
    m_state.isAuthenticated = m_source.isAuthenticated();
    m_state.userName = m_source.currentUserName().value_or(QStringLiteral("Unknown"));
    // Runs before the subscriptions and before anything can connect to changed(), so a view reads
    // state() for its first fill instead of waiting for a signal.
    refresh();

    observe(vornixPresenceUpdated, [this](const platform::Notification&) { refresh(); });
    observe(vornixServerConnectionChanged, [this](const platform::Notification&) {
        m_state.isNotConnected = m_source.connectionStatus() == session::ServerConnectionStatus::notConnected;
        emit changed();
    });
    observe(vornixCallStateChanged, [this](const platform::Notification&) {
        refreshCallState();
        emit changed();
    });
    observe(QString::fromLatin1(media::kMuteStateChangedNotification), [this](const platform::Notification&) {
        refreshCallState();
        emit changed();
    });
    observe(api::vornixAuthStateChanged, [this](const platform::Notification&) {
        refreshAuthState();
        emit changed();
    });
    observe(vornixMissedCall, [this](const platform::Notification&) {
        m_state.missedCall = m_source.missedCall();
        emit changed();
    });
    // Any of our panels or popups coming on screen re-reads everything.
    observe(vornixMenuPanelDidShow, [this](const platform::Notification&) { refresh(); });
    observe(vornixCaptureModeFallback, [this](const platform::Notification& n) {
        const QVariant reason = n.userInfo.value(QStringLiteral("reason"));
        // A missing or non-string reason becomes no reason at all; toString() alone would turn it
        // into an empty string that looks like a given one.
        m_state.captureFallbackReason =
            reason.typeId() == QMetaType::QString ? std::optional(reason.toString()) : std::nullopt;
        m_state.captureRefused = n.userInfo.value(QStringLiteral("refused")).toBool();
        // Denied counts only as a kind of refusal: refused = false with denied = true still stores
        // false.
        m_state.captureDenied = m_state.captureRefused && n.userInfo.value(QStringLiteral("denied")).toBool();
        m_state.showCaptureFallbackBanner = true;
        emit changed();
    });
    observe(vornixCallError, [this](const platform::Notification& n) {
        const QVariant message = n.userInfo.value(QStringLiteral("message"));
        m_state.callErrorMessage =
            message.typeId() == QMetaType::QString ? message.toString() : QStringLiteral("Call failed");
        emit changed();
    });
}

FriendsListModel::~FriendsListModel() = default;

void FriendsListModel::observe(const QString& name, std::function<void(const platform::Notification&)> action)
{
    // The centre delivers on the main thread; the guard covers a delivery already queued when the
    // model goes.
    QPointer<FriendsListModel> self(this);
    m_observers.emplace_back(
        name,
        [self, action = std::move(action)](const platform::Notification& n) {
            if (self)
                action(n);
        },
        m_center);
}

void FriendsListModel::refresh()
{
    m_state.friends = Friend::sortedForDisplay(m_source.allFriends());
    m_state.hasFetchedFriends = m_source.hasFetchedFriends();
    m_state.missedCall = m_source.missedCall();
    refreshAuthState();
    refreshCallState();
    emit changed();
}

// Emits nothing: both callers do so after it. A missing user name is stored as "Unknown".
void FriendsListModel::refreshAuthState()
{
    m_state.isAuthenticated = m_source.isAuthenticated();
    m_state.userName = m_source.currentUserName().value_or(QStringLiteral("Unknown"));
    m_state.canAddPeer = m_source.readCall().canAddPeer;
    m_state.isNotConnected = m_source.connectionStatus() == session::ServerConnectionStatus::notConnected;
}

// The contacts are read anew from the source, because on a call notification m_state.friends may
// be older than the call.
void FriendsListModel::refreshCallState()
{
    mirrorCallState(m_state, m_source.readCall(), m_source.allFriends());
}

// Signals even when the value is the same, so a repeated reading still runs the connected views'
// update.
void FriendsListModel::setConnectionQuality(ConnectionQuality quality)
{
    m_state.connectionQuality = quality;
    emit changed();
}

void FriendsListModel::clearMissedCall()
{
    m_state.missedCall.reset();
    emit changed();
}

void FriendsListModel::clearCallErrorMessage()
{
    m_state.callErrorMessage.reset();
    emit changed();
}

void FriendsListModel::setInviteNotice(std::optional<InviteNotice> notice)
{
    m_state.inviteNotice = std::move(notice);
    emit changed();
}

} // namespace vornix::panel

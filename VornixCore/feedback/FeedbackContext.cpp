/*
 * Builds what a note or a rating carries about a call. currentSessionContext picks one peer
 * through a FeedbackCallSource, finds a name for it and gathers versions, figures and length into
 * a JSON object, from which the two banner functions make their text. ratingMetadata fills the
 * same kind of object from values its caller hands in. The banner judges by the keys present in
 * the metadata, so putStats and statsKeys have to agree on names. SessionFeedbackSource asks the
 * session controller afresh on each call and stores no answer.
 */
#include "VornixCore/feedback/FeedbackContext.h"

#include "Platform/Bundle.h"
#include "Platform/SystemInfo.h"
#include "VornixCore/feedback/EventText.h"
#include "VornixCore/session/SessionController.h"

#include <algorithm>
#include <cmath>

namespace vornix::feedback {

namespace {

QString orUnknown(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("unknown") : text;
}

void putVersions(json::Json& metadata, const AppFacts& app)
{
    metadata["os_version"] = app.osVersion.toStdString();
    metadata["app_version"] = orUnknown(app.appVersion).toStdString();
    metadata["app_build"] = orUnknown(app.appBuild).toStdString();
}

// Keys the form and the rating share; `withExtras` adds the rating's jitter and freeze figures.
void putStats(json::Json& metadata, const stats::DetailedStats& s, bool withExtras)
{
    // An absent figure leaves its key out instead of writing a null; bannerDetail relies on this
    // when it tests for keys.
    if (s.codec)
        metadata["codec"] = s.codec->toStdString();
    if (s.frameWidth > 0)
        metadata["resolution"] = (QString::number(s.frameWidth) + u'x' + QString::number(s.frameHeight)).toStdString();
    // Truncated, not rounded: 29.97 is sent as 29.
    if (s.fps)
        metadata["fps"] = wholeNumber(*s.fps);
    if (s.transport)
        metadata["transport"] = s.transport->toStdString();
    // The stored value is in seconds: 0.0456 becomes 45.6 and is sent as 45.
    if (s.rtt)
        metadata["rtt_ms"] = wholeNumber(*s.rtt * 1000);
    // A non-finite figure would make the request unwritable: it is left out instead.
    if (s.packetLoss && std::isfinite(*s.packetLoss))
        metadata["packet_loss_pct"] = roundedTo(*s.packetLoss, 2);
    if (withExtras && s.jitter)
        metadata["jitter_ms"] = wholeNumber(*s.jitter * 1000);
    if (s.encoderImplementation)
        metadata["encoder"] = s.encoderImplementation->toStdString();
    if (withExtras) {
        // A count of zero writes no key, so a missing freeze_count can also mean that nothing
        // froze.
        if (s.freezeCount >= 1)
            metadata["freeze_count"] = s.freezeCount;
        // Not-a-number already fails the comparison with zero; isfinite is there for infinity.
        if (s.totalFreezesDuration > 0 && std::isfinite(s.totalFreezesDuration))
            metadata["total_freeze_duration_s"] = roundedTo(s.totalFreezesDuration, 1);
        if (s.framesDropped >= 1)
            metadata["frames_dropped"] = s.framesDropped;
    }
}

// The keys putStats can write when withExtras is false, which is how the form calls it. A figure
// added there for the form must be added here too, or a banner with that figure alone would not
// mention it.
const char* const statsKeys[] = {"codec", "resolution", "fps", "transport", "rtt_ms", "packet_loss_pct", "encoder"};

} // namespace

AppFacts AppFacts::current()
{
    return {platform::SystemInfo::osVersion(), platform::Bundle::shortVersion(), platform::Bundle::buildNumber()};
}

double roundedTo(double value, int decimals)
{
    // Shifts the wanted decimals before the point, rounds, and shifts back: 1.256 with 2 decimals
    // becomes 125.6, then 126, then 1.26.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale; // std::round rounds halves away from zero
}

std::optional<SessionContext> currentSessionContext(const FeedbackCallSource& source, const AppFacts& app,
                                                    const QDateTime& now)
{
    // A primary peer wins even during solo sharing. The pending peer counts only when the user is
    // not sharing alone, so someone ringing a solo sharer is not attached to the note.
    std::optional<QString> peerId = source.primaryPeerId();
    if (!peerId && !source.isSoloSharing())
        peerId = source.pendingPeerId();
    if (!peerId)
        return std::nullopt;

    SessionContext context;
    // The user's own contact name goes before the name the peer's session gave; with neither, the
    // headline reads "Call with them attached".
    std::optional<QString> name = source.contactName(*peerId);
    if (!name)
        name = source.sessionPeerName(*peerId);
    context.peerName = name.value_or(QStringLiteral("them"));

    putVersions(context.metadata, app);
    if (const auto stats = source.firstSessionStats())
        putStats(context.metadata, *stats, false);
    // Without a connection time, as for a call still being set up, both the field and the key stay
    // unset, and the banner shows no minutes.
    if (const auto connectedAt = source.callConnectedAt()) {
        const int64_t seconds = connectedAt->msecsTo(now) / 1000; // truncated toward zero
        context.durationSeconds = seconds;
        context.metadata["duration_seconds"] = seconds;
    }
    return context;
}

QString bannerHeadline(const SessionContext& context)
{
    return QStringLiteral("Call with ") + context.peerName + QStringLiteral(" attached");
}

QString bannerDetail(const SessionContext& context)
{
    QString detail;
    // Whole minutes only: 185 seconds read "3 min" and 59 seconds read "0 min".
    if (context.durationSeconds)
        detail = QString::number(*context.durationSeconds / 60) + QStringLiteral(" min");
    bool hasFigures = false;
    for (const char* key : statsKeys)
        hasFigures = hasFigures || context.metadata.contains(key);
    if (hasFigures) {
        // The dot separates two halves, so it is left out when there is no duration before it.
        if (!detail.isEmpty())
            detail += QStringLiteral(" \u00B7 ");
        detail += QStringLiteral("codec, resolution, and settings included");
    }
    return detail;
}

json::Json ratingMetadata(const AppFacts& app, std::optional<double> callDuration, const stats::DetailedStats* stats)
{
    json::Json metadata = json::Json::object();
    putVersions(metadata, app);
    if (callDuration)
        metadata["duration_seconds"] = wholeNumber(*callDuration);
    // A null pointer means no figures are known; the versions and any duration are still sent.
    if (stats)
        putStats(metadata, *stats, true);
    return metadata;
}

std::pair<QString, QString> confirmationCopy(int rating)
{
    switch (rating) {
    case 1:
    case 2:
        return {QStringLiteral("Thanks for being honest"),
                QStringLiteral("We'll work on the things that didn't land.")};
    case 3: return {QStringLiteral("Thanks for the rating"), QStringLiteral("We'll keep working to make it better.")};
    case 4: return {QStringLiteral("Thank you"), QStringLiteral("We're glad you enjoyed it.")};
    case 5: return {QStringLiteral("Thank you"), QStringLiteral("We're so glad Vornix worked well for you.")};
    default: return {QStringLiteral("Thank you"), QStringLiteral("Your feedback helps us make Vornix better.")};
    }
}

int starAt(double x, double width)
{
    // Written as a negated comparison so that a not-a-number width also ends here; `width <= 0`
    // would let it through.
    if (!(width > 0) || std::isnan(x))
        return 0;
    // Each star takes a fifth of the strip: at width 100, x = 45 gives 2.25, truncated to 2, so
    // star 3. The right edge, x = 100, gives 6 and is clamped to 5.
    const int64_t star = wholeNumber(x / (width / 5.0)) + 1;
    return int(std::clamp<int64_t>(star, 1, 5));
}

// ---- the session controller as the form's source ----

std::optional<QString> SessionFeedbackSource::primaryPeerId() const
{
    return m_controller.callFlow().primaryPeerId();
}

std::optional<QString> SessionFeedbackSource::pendingPeerId() const
{
    const auto& state = m_controller.callFlow().callState();
    if (state.isInviting() || state.isRinging())
        return state.peerId();
    return std::nullopt;
}

bool SessionFeedbackSource::isSoloSharing() const
{
    return m_controller.isSoloSharing();
}

std::optional<QString> SessionFeedbackSource::contactName(const QString& peerId) const
{
    return m_controller.contactName(peerId);
}

std::optional<QString> SessionFeedbackSource::sessionPeerName(const QString& peerId) const
{
    const auto session = m_controller.peerStore().session(peerId);
    return session ? session->identity.name : callflow::PeerIdentity::unknown().name;
}

std::shared_ptr<const stats::DetailedStats> SessionFeedbackSource::firstSessionStats() const
{
    const auto all = m_controller.peerStore().all();
    // Only the front session is asked. When it has no client the answer is null, even if a later
    // session could give figures.
    if (all.empty() || !all.front()->client())
        return nullptr;
    return all.front()->client()->latestDetailedStats();
}

std::optional<QDateTime> SessionFeedbackSource::callConnectedAt() const
{
    return m_controller.callConnectedAt();
}

} // namespace vornix::feedback

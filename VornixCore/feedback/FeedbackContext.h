#pragma once
// What a feedback note or a call rating carries besides its words: the app's and system's
// versions, and the call's figures. The feedback form attaches the call in progress (or being set
// up); the rating panel attaches the call that just ended. Pure functions over plain inputs, and
// the one seam through which the form reads the session controller.
#include "VornixCore/json/JsonCoding.h"
#include "VornixCore/stats/DetailedStats.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace vornix::session {
class SessionController;
}

namespace vornix::feedback {

// The versions every note and rating carries.
struct AppFacts {
    QString osVersion;  // "major.minor.patch"
    QString appVersion; // "unknown" when the build has none
    QString appBuild;

    // This process's facts.
    static AppFacts current();
};

// The call as the feedback form attaches it.
struct SessionContext {
    QString peerName;
    std::optional<QString> callId; // never set: the form has no call id to give
    std::optional<int64_t> durationSeconds;
    json::Json metadata = json::Json::object();
};

// What the feedback form reads of the calls. Main thread only.
class FeedbackCallSource {
public:
    virtual ~FeedbackCallSource() = default;
    // The peer the call was set up with, when known.
    virtual std::optional<QString> primaryPeerId() const = 0;
    // The invited user while inviting, the caller while ringing; none otherwise.
    virtual std::optional<QString> pendingPeerId() const = 0;
    // The user shares the screen without any peer.
    virtual bool isSoloSharing() const = 0;
    virtual std::optional<QString> contactName(const QString& peerId) const = 0;
    // The name the peer's session introduced (none without a session or a name).
    virtual std::optional<QString> sessionPeerName(const QString& peerId) const = 0;
    // The latest figures of the first peer session, when it has any.
    virtual std::shared_ptr<const stats::DetailedStats> firstSessionStats() const = 0;
    virtual std::optional<QDateTime> callConnectedAt() const = 0;
};

// The real source over the process's session controller.
class SessionFeedbackSource final : public FeedbackCallSource {
public:
    explicit SessionFeedbackSource(session::SessionController& controller) : m_controller(controller) {}
    std::optional<QString> primaryPeerId() const override;
    std::optional<QString> pendingPeerId() const override;
    bool isSoloSharing() const override;
    std::optional<QString> contactName(const QString& peerId) const override;
    std::optional<QString> sessionPeerName(const QString& peerId) const override;
    std::shared_ptr<const stats::DetailedStats> firstSessionStats() const override;
    std::optional<QDateTime> callConnectedAt() const override;

private:
    session::SessionController& m_controller;
};

// The call to attach to a feedback note, or none outside a call (or while sharing alone).
std::optional<SessionContext> currentSessionContext(const FeedbackCallSource& source, const AppFacts& app,
                                                    const QDateTime& now);

// The banner's two lines: "Call with <name> attached" and e.g. "3 min · codec, resolution, and
// settings included". The second half is shown only when call figures are attached (the version
// keys alone are not "codec, resolution, and settings").
QString bannerHeadline(const SessionContext& context);
QString bannerDetail(const SessionContext& context);

// A rating's metadata: the versions, the call's length and its last figures.
json::Json ratingMetadata(const AppFacts& app, std::optional<double> callDuration, const stats::DetailedStats* stats);

// A percentage rounded to two decimals, half away from zero; a tenth-rounded duration likewise.
double roundedTo(double value, int decimals);

// The thank-you card's title and subtitle for a rating (1 and 2 share theirs; anything outside
// 1...5 gets the generic pair).
std::pair<QString, QString> confirmationCopy(int rating);

// The star under a pointer `x` pixels into a strip `width` wide: 1...5, clamped; 0 for a strip
// without width.
int starAt(double x, double width);
// How many stars are lit: the hovered one when there is one, else the chosen one.
inline int litStars(int hovered, int selected)
{
    return hovered >= 1 ? hovered : selected;
}

} // namespace vornix::feedback

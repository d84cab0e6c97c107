#pragma once
// Where feedback notes and ratings go: the account service's feedback route, fire and forget. The
// panels learn nothing of the outcome; they only ask first whether anyone is signed in, since a
// note sent without an account would be dropped while the panel thanked the user for it.
#include "VornixCore/json/JsonCoding.h"

#include <QString>

#include <functional>
#include <optional>

namespace vornix::api {
class VornixAPI;
}

namespace vornix::feedback {

struct FeedbackSubmission {
    QString kind; // "general" from the feedback form, "rating" from the post-call panel
    std::optional<QString> body;
    std::optional<qint64> rating;
    std::optional<QString> callId;
    std::optional<QString> sessionId;
    std::optional<json::Json> metadata;
};

struct FeedbackService {
    std::function<bool()> isSignedIn;
    std::function<void(const FeedbackSubmission&)> submit;

    // Through the given account client, which outlives the service.
    static FeedbackService account(api::VornixAPI& client);
};

} // namespace vornix::feedback

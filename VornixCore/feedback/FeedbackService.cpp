/*
 * Binds the service's two callbacks to one account client, which both hold by reference, so the
 * sign-in state is read anew on each call.
 */
#include "VornixCore/feedback/FeedbackService.h"

#include "VornixCore/api/VornixAPI.h"

namespace vornix::feedback {

FeedbackService FeedbackService::account(api::VornixAPI& client)
{
    FeedbackService service;
    service.isSignedIn = [&client] { return client.isAuthenticated(); };
    service.submit = [&client](const FeedbackSubmission& s) {
        client.submitFeedback(s.kind, s.body, s.rating, s.callId, s.sessionId, s.metadata);
    };
    return service;
}

} // namespace vornix::feedback

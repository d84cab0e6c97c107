// One answer of the account service, read by every reader with the status it expects and with the
// status taken from the input's first byte.
#include "FuzzSupport.h"

#include "VornixCore/api/AccountRecords.h"
#include "VornixCore/api/Outcomes.h"

using namespace vornix::api;

// Reader results are thrown away, so apart from the check on the remembered user, an input can
// only fail by making a reader crash or hang.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body = vornix::fuzz::bytesOf(data, size);
    static const int statuses[] = {200, 201, 204, 401, 403, 404, 409, 410, 422, 429, 500};
    // The byte that picks the status is also the first byte of the body: a body opening with '{'
    // (123) gives 123 % 11 = 2, so 204. Empty input has no byte to read and uses status 0.
    const int other = size > 0 ? statuses[data[0] % std::size(statuses)] : 0;
    for (const int status : {200, other}) {
        (void)readMe(status, body);
        (void)readFriends(status, body);
        (void)readTurnCredentials(status, body);
        (void)readContactRequests(status, body);
        (void)readSendContactRequest(status, body);
        (void)readFirstCall(status, body);
        (void)readAvatarUpload(status, body);
        (void)readTwoFactorSetup(status, body);
        (void)readBackupCodes(status, body);
        (void)readSendInvite(status, body);
        (void)InviteAcceptance::parse(status, body);
        (void)CallLink::parse(status, body);
        (void)MeetingRoom::parse(status, body);
        (void)InviteResend::parse(status, body);
    }
    (void)AuthResponse::parse(body);
    // Input that does not read as a user skips this step. The check asks only that the written
    // form parses again, not that its fields are equal.
    if (const auto user = LastUser::fromJSON(body)) {
        const auto again = LastUser::fromJSON(user->toJson());
        vornix::fuzz::check(again.has_value(), "a remembered user reads back");
    }
    return 0;
}

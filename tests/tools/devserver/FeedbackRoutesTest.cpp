// The feedback route over real loopback HTTP: what it refuses, what it keeps, the console's list,
// and that a note's words never reach the service's log.
#include <gtest/gtest.h>

#include "support/DevServerFixture.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

namespace vornix::test {
namespace {

using nlohmann::json;

QByteArray body(const json& j)
{
    return QByteArray::fromStdString(j.dump());
}

class FeedbackRoutes : public DevServerTest {};

TEST_F(FeedbackRoutes, RefusesMalformedNotes)
{
    const QString ada = signIn(QStringLiteral("ada@vornix.test"), QStringLiteral("ada-dev-password"));
    // Each entry has its own fault: 0 and 6 fall outside the range, 4.5 is no whole number, "5" is
    // a string, and the last has a good rating of 3 but a number as its session id.
    const std::vector<json> refused = {
        json::object(),
        {{"kind", ""}},
        {{"kind", "rating"}, {"rating", 0}},
        {{"kind", "rating"}, {"rating", 6}},
        {{"kind", "rating"}, {"rating", 4.5}},
        {{"kind", "rating"}, {"rating", "5"}},
        {{"kind", "general"}, {"body", 12}},
        {{"kind", "general"}, {"metadata", "codec"}},
        {{"kind", "rating"}, {"rating", 3}, {"session_id", 7}},
    };
    for (const json& note : refused)
        EXPECT_EQ(authed("POST", QStringLiteral("/api/v1/feedbacks"), ada, body(note)).status, 422) << note.dump();
    // Read after the whole loop, so a note that got its 422 and was stored all the same would show
    // up here.
    EXPECT_TRUE(server->store().feedbacks().empty());
    // No token of Ada's goes with this one, so it is answered 401 for the missing sign-in and not
    // 422.
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/feedbacks"), body({{"kind", "general"}})).status, 401);
}

TEST_F(FeedbackRoutes, KeepsNotesListsThemAndNeverLogsTheirWords)
{
    // Created before the requests, since the checks at the end search what those requests logged.
    platform::LogCapture capture;
    const QString ada = signIn(QStringLiteral("ada@vornix.test"), QStringLiteral("ada-dev-password"));
    const json rating = {{"kind", "rating"},
                         {"rating", 4},
                         {"body", "secret words"},
                         {"session_id", "s-1"},
                         {"metadata", {{"codec", "VP9"}}}};
    const auto first = authed("POST", QStringLiteral("/api/v1/feedbacks"), ada, body(rating));
    ASSERT_EQ(first.status, 201);
    EXPECT_EQ(first.json()["id"], "fb-1");
    ASSERT_EQ(
        authed("POST", QStringLiteral("/api/v1/feedbacks"), ada, body({{"kind", "general"}, {"body", "hi"}})).status,
        201);

    const auto all = call("GET", QStringLiteral("/dev/feedbacks"));
    ASSERT_EQ(all.status, 200);
    ASSERT_EQ(all.json()["feedbacks"].size(), 2u);
    // Two notes are kept and one of them is a rating, so a size of 1 shows that the query narrows
    // the list.
    const auto ratings = call("GET", QStringLiteral("/dev/feedbacks?kind=rating")).json()["feedbacks"];
    ASSERT_EQ(ratings.size(), 1u);
    EXPECT_EQ(ratings[0]["body"], "secret words");
    EXPECT_EQ(ratings[0]["metadata"]["codec"], "VP9");
    EXPECT_TRUE(ratings[0].contains("user_id"));

    EXPECT_TRUE(logged(capture, QStringLiteral("[feedback] fb-1 kind=rating rating=4")));
    EXPECT_TRUE(notLogged(capture, QStringLiteral("secret words")));
    // The closing quote ties the search to the note's text as JSON writes it; a bare "hi" would
    // also match inside words such as "this".
    EXPECT_TRUE(notLogged(capture, QStringLiteral("hi\"")));
}

} // namespace
} // namespace vornix::test

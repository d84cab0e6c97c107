// The onboarding record in a scratch defaults suite with a private notification centre, and the
// e-mail check of the invitation fields.
#include <gtest/gtest.h>

#include "VornixCore/invitations/InviteDraft.h"
#include "VornixCore/onboarding/OnboardingProgress.h"
#include "support/QtPrinters.h"

namespace vornix::test {
namespace {

using namespace onboarding;
using Step = OnboardingStep;

// Checks how onboarding progress is stored, how it moves from step to step, and which invitation
// addresses pass. The store writes one JSON record, mirrors its finished flag under the legacy key
// and posts a notification; loading reads the record back and turns to the legacy flag only when
// the record is absent or unreadable. The fixture gives the store its own defaults and
// notification center, so posted counts just this test's writes. The stepping and address tests
// need neither.
class OnboardingStore : public ::testing::Test {
protected:
    // A suite per test: ctest runs the tests of this binary in parallel processes.
    OnboardingStore()
        : defaults(platform::UserDefaults::suite(QStringLiteral("onboarding-")
                                                 + ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        // The destructor does not empty the suite, so leftovers of an earlier run have to go
        // before a test reads it.
        defaults.removeAll();
        token = center.addObserver(vornixOnboardingProgressChanged, [this](const auto&) { ++posted; });
    }
    ~OnboardingStore() override { center.removeObserver(token); }

    platform::UserDefaults& defaults;
    platform::NotificationCenter center;
    platform::NotificationCenter::Token token = 0;
    int posted = 0;
};

TEST_F(OnboardingStore, LoadFallsBackToTheLegacyFlagOnlyWithoutAReadableRecord)
{
    OnboardingProgressStore store(defaults, center);
    // With neither a record nor the flag, loading gives a fresh progress.
    EXPECT_EQ(store.load(), OnboardingProgress{});

    defaults.setBool(OnboardingProgressStore::legacyKey, true);
    // The flag alone stands for a completed onboarding: finished, on the done screen and with no
    // step remaining.
    const OnboardingProgress all = store.load();
    EXPECT_TRUE(all.finished);
    EXPECT_TRUE(all.screen.isDone());
    EXPECT_TRUE(all.remainingSteps().empty());

    // Each entry breaks one thing: an unknown step, a screen that is both step and done, a screen
    // that is neither, completed as a string instead of a list, a missing finished, and text that
    // is not JSON. Those that carry finished say false, so a true result shows that the whole
    // record was rejected and not partly used.
    const std::vector<const char*> unreadable{
        R"({"completed":["signIn"],"screen":{"step":{"_0":"dance"}},"finished":false})",
        R"({"completed":["signIn"],"screen":{"step":{"_0":"profile"},"done":{}},"finished":false})",
        R"({"completed":["signIn"],"screen":{},"finished":false})",
        R"({"completed":"signIn","screen":{"done":{}},"finished":false})",
        R"({"completed":["signIn"],"screen":{"done":{}}})",
        "not json",
    };
    for (const char* data : unreadable) {
        SCOPED_TRACE(data);
        defaults.setData(OnboardingProgressStore::key, QByteArray(data));
        EXPECT_TRUE(store.load().finished) << "the legacy flag answers";
    }

    // A readable record wins over the flag.
    defaults.setData(OnboardingProgressStore::key,
                     R"({"finished":false,"screen":{"step":{"_0":"permissions"}},"completed":["profile","signIn"]})");
    // The keys and the completed steps are in a different order from the one save writes, and
    // neither matters. The legacy flag is still true here, yet finished comes out false.
    const OnboardingProgress read = store.load();
    EXPECT_FALSE(read.finished);
    EXPECT_EQ(read.screen.step, Step::permissions);
    EXPECT_EQ(read.completed, (std::set<Step>{Step::signIn, Step::profile}));
}

TEST_F(OnboardingStore, SaveWritesTheRecordAndMarkDoneOnlyWhenNew)
{
    OnboardingProgressStore store(defaults, center);
    OnboardingProgress progress;
    progress.completed = {Step::signIn, Step::profile};
    progress.screen = {Step::permissions};
    store.save(progress);
    // Compared byte for byte, so the order of the keys and of the completed steps is part of the
    // check.
    EXPECT_EQ(
        defaults.dataValue(OnboardingProgressStore::key),
        QByteArray(R"({"completed":["signIn","profile"],"screen":{"step":{"_0":"permissions"}},"finished":false})"));
    EXPECT_FALSE(defaults.boolValue(OnboardingProgressStore::legacyKey));
    EXPECT_EQ(posted, 1);

    // Adds the step to the stored record, not to the local progress, which still lacks invite.
    store.markDone(Step::invite);
    EXPECT_EQ(posted, 2);
    EXPECT_EQ(store.load().completed.count(Step::invite), 1u);
    EXPECT_EQ(store.load().screen.step, Step::permissions) << "screen and flag unchanged";
    store.markDone(Step::invite);
    EXPECT_EQ(posted, 2) << "already done: no write, no post";

    progress.finished = true;
    progress.screen = OnboardingScreen::done();
    // Saving replaces the whole record. The local progress never learned of invite, so the step
    // that markDone added is gone from the expected bytes below.
    store.save(progress);
    // Finishing also sets the legacy flag, which the unfinished save above left false.
    EXPECT_TRUE(defaults.boolValue(OnboardingProgressStore::legacyKey));
    EXPECT_EQ(defaults.dataValue(OnboardingProgressStore::key),
              QByteArray(R"({"completed":["signIn","profile"],"screen":{"done":{}},"finished":true})"));
}

TEST(OnboardingProgress, AdvanceAndRemainingSteps)
{
    struct Case {
        std::set<Step> completed;
        Step from;
        std::optional<Step> screen;
    };
    // The steps run signIn, profile, permissions, invite, and advance takes the first one after
    // from that is not completed. In the second row profile is done, so signIn leads to
    // permissions. Nothing follows invite in the first row, and everything later is done in the
    // third, so the screen has no step.
    const std::vector<Case> cases{
        {{}, Step::invite, std::nullopt},
        {{Step::signIn, Step::profile}, Step::signIn, Step::permissions},
        {{Step::signIn, Step::profile, Step::permissions, Step::invite}, Step::signIn, std::nullopt},
        {{Step::signIn}, Step::permissions, Step::invite}, // a skipped profile is not revisited
    };
    for (const Case& c : cases) {
        OnboardingProgress p;
        p.completed = c.completed;
        p.advance(c.from);
        EXPECT_EQ(p.screen.step, c.screen);
    }
    OnboardingProgress p;
    p.completed = {Step::profile, Step::invite};
    // Unlike advance, this looks at the whole list and so also finds the open signIn. The result
    // is in step order.
    EXPECT_EQ(p.remainingSteps(), (std::vector<Step>{Step::signIn, Step::permissions}));
}

TEST(InviteEmail, TheCheckOfTheInvitationFields)
{
    // White space around the address is trimmed, but inside it is refused, including the no-break
    // space U+00A0. A newline is therefore fine at the end of the first entry and wrong before
    // "bo". "ann@x." has its dot but nothing after it.
    const std::vector<std::pair<QString, bool>> cases{
        {QStringLiteral("  ann@x.io\n"), true},  {QStringLiteral("ann@x.co.uk"), true},
        {QStringLiteral("ann@xio"), false},      {QStringLiteral("ann@@x.io"), false},
        {QStringLiteral("an n@x.io"), false},    {QStringLiteral("an\u00A0n@x.io"), false},
        {QStringLiteral("ann@x."), false},       {QStringLiteral("@x.io"), false},
        {QStringLiteral("ann@x.io\nbo"), false}, {QString(), false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(invitations::isValidInviteEmail(text), valid) << text.toStdString();
}

} // namespace
} // namespace vornix::test

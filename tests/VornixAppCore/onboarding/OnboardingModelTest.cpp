// The onboarding model over the real account client and the development service: a new account
// goes from sign-in through its profile (names and a photo from the test camera), permissions and
// invitations to the end; the record survives a closed window; sign-out and the panel's invitations
// reach the shown record.
#include "OnboardingFixture.h"

#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/QtPrinters.h"

#include <QColor>
#include <QImage>

#include <cstdlib>

namespace vornix::test {
namespace {

using namespace onboarding;
using Step = OnboardingStep;

class OnboardingModelRun : public OnboardingFixture {};

TEST_F(OnboardingModelRun, ANewAccountGoesThroughEveryStep)
{
    platform::LogCapture logs;
    model = makeModel();
    EXPECT_EQ(model->progress(), OnboardingProgress{});
    EXPECT_EQ(model->sidebarTitle(), QStringLiteral("Welcome to Vornix"));
    model->go(Step::profile);
    EXPECT_EQ(model->progress().screen, OnboardingScreen{Step::signIn}) << "locked before sign-in";

    ASSERT_NO_FATAL_FAILURE(signInByCode(QStringLiteral("nora.kim@vornix.test")));
    ASSERT_TRUE(waitUntil([&] { return model->progress().completed.count(Step::signIn) > 0; }));
    EXPECT_EQ(model->progress().screen, OnboardingScreen{Step::profile});
    EXPECT_EQ(store().load(), model->progress()) << "saved as shown";
    EXPECT_EQ(model->detail(Step::signIn), QStringLiteral("nora.kim@vornix.test"));
    // A new account has no names: the form starts empty.
    EXPECT_EQ(model->profile().firstName(), QString());
    EXPECT_FALSE(model->profile().canSave());

    // Name and a photo from the test camera; the saved picture is what the form showed.
    OnboardingProfileForm& profile = model->profile();
    profile.setFirstName(QStringLiteral("  Nora "));
    profile.setLastName(QStringLiteral("Kim"));
    profile.setCameraOpen(true);
    profile.camera().start();
    ASSERT_TRUE(waitUntil([&] { return profile.camera().state() == ProfilePhotoCamera::State::running; }, 15000));
    profile.takePhoto();
    ASSERT_TRUE(waitUntil([&] { return profile.hasNewPhoto(); }, 10000));
    EXPECT_FALSE(profile.isCameraOpen());
    EXPECT_EQ(profile.camera().state(), ProfilePhotoCamera::State::idle);
    EXPECT_EQ(profile.photo().size(), QSize(480, 480)) << "the centred square of the 640 by 480 picture";
    const QImage taken = profile.photo();
    bool saved = false;
    profile.save([&] {
        saved = true;
        model->complete(Step::profile);
    });
    ASSERT_TRUE(waitUntil([&] { return saved; }, 10000)) << profile.errorMessage().value_or(QString()).toStdString();
    const auto* account = server->store().accountByEmail(QStringLiteral("nora.kim@vornix.test"));
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->firstName, QStringLiteral("Nora"));
    EXPECT_EQ(account->lastName, QStringLiteral("Kim"));
    EXPECT_EQ(account->displayName, QStringLiteral("Nora"));
    // The picture taken reached the service as a JPEG of the same square.
    const QImage stored = QImage::fromData(account->avatarJpeg, "JPEG");
    ASSERT_EQ(stored.size(), taken.size());
    for (const QPoint at : {QPoint(40, 40), QPoint(240, 240), QPoint(440, 400)}) {
        const QColor a = stored.pixelColor(at);
        const QColor b = taken.pixelColor(at);
        EXPECT_LE(std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()), 30)
            << at.x() << "," << at.y();
    }
    EXPECT_FALSE(profile.hasNewPhoto());
    EXPECT_EQ(model->progress().screen, OnboardingScreen{Step::permissions});
    EXPECT_EQ(model->sidebarTitle(), QStringLiteral("Welcome, Nora"));
    EXPECT_EQ(model->detail(Step::profile), QStringLiteral("Nora Kim"));
    // The account synchronisation after the save keeps the profile done (real names now).
    ASSERT_TRUE(
        waitUntil([&] { return client->currentUser() && client->currentUser()->firstName == QLatin1String("Nora"); }));

    // Permissions: the capture check completes the step where it stands.
    EXPECT_EQ(model->detail(Step::permissions), QStringLiteral("1 of 2 allowed"));
    model->permissions().confirmCapture();
    ASSERT_TRUE(waitUntil([&] { return model->progress().completed.count(Step::permissions) > 0; }));
    EXPECT_EQ(model->progress().screen, OnboardingScreen{Step::permissions});
    model->complete(Step::permissions);
    EXPECT_EQ(model->progress().screen, OnboardingScreen{Step::invite});

    // An invitation through the service marks the step; "Continue" then reaches the end.
    model->invite().setEmail(0, QStringLiteral("friend@elsewhere.test"));
    bool sent = false;
    model->invite().send([&] {
        sent = true;
        model->markDone(Step::invite);
    });
    ASSERT_TRUE(waitUntil([&] { return sent; }, 10000))
        << model->invite().errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(model->detail(Step::invite), QStringLiteral("Invited friend@elsewhere.test"));
    EXPECT_EQ(model->progress().screen, OnboardingScreen{Step::invite});
    model->complete(Step::invite);
    EXPECT_TRUE(model->progress().screen.isDone());
    EXPECT_EQ(model->sidebarTitle(), QStringLiteral("You\u2019re all set"));

    // Finishing registers the login item (the choice starts ticked) and ends the flow.
    EXPECT_TRUE(model->openAtLogin());
    int finishes = 0;
    model->onFinish = [&] { ++finishes; };
    model->finish();
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(loginItems.calls, QStringList{QStringLiteral("register")});
    EXPECT_TRUE(store().load().finished);
    EXPECT_TRUE(defaults().boolValue(OnboardingProgressStore::legacyKey));
    EXPECT_TRUE(notLogged(logs, *client->token()));
}

TEST_F(OnboardingModelRun, AClosedWindowResumesWhereItStoodAndOpenAtLoginIsKept)
{
    ASSERT_NO_FATAL_FAILURE(signInByCode(QStringLiteral("ben@vornix.test")));
    model = makeModel();
    // A seeded account has real names and contacts: profile and invite count as done.
    EXPECT_EQ(model->progress().completed, (std::set<Step>{Step::signIn, Step::profile, Step::invite}));
    EXPECT_EQ(model->progress().screen, OnboardingScreen{Step::permissions});
    model->setOpenAtLogin(false);
    model->windowWillClose();
    model.reset();

    model = makeModel();
    EXPECT_EQ(model->progress().screen, OnboardingScreen{Step::permissions});
    EXPECT_FALSE(model->openAtLogin());
    int finishes = 0;
    model->onFinish = [&] { ++finishes; };
    model->finish();
    EXPECT_TRUE(loginItems.calls.isEmpty()) << "not wanted and not registered: nothing to change";
    EXPECT_EQ(finishes, 1);
}

TEST_F(OnboardingModelRun, InvitesFromThePanelAndSignOutReachTheShownRecord)
{
    ASSERT_NO_FATAL_FAILURE(signInByCode(QStringLiteral("nora.kim@vornix.test")));
    model = makeModel();
    ASSERT_EQ(model->progress().screen, OnboardingScreen{Step::profile});
    const OnboardingProgress before = model->progress();

    // The panel marks the step in the store; the model shows it without saving again.
    int saves = 0;
    platform::ScopedObserver counting(
        vornixOnboardingProgressChanged, [&](const platform::Notification&) { ++saves; }, center());
    store().markDone(Step::invite);
    ASSERT_TRUE(waitUntil([&] { return model->progress().completed.count(Step::invite) > 0; }));
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(model->progress().screen, before.screen);

    // Signing out keeps only the permissions and returns to sign-in.
    model->markDone(Step::permissions);
    await(client->logout());
    ASSERT_TRUE(waitUntil([&] { return !model->progress().completed.count(Step::signIn); }));
    EXPECT_EQ(model->progress().completed, std::set<Step>{Step::permissions});
    EXPECT_EQ(model->progress().screen, OnboardingScreen{Step::signIn});
    EXPECT_EQ(store().load(), model->progress());
}

TEST_F(OnboardingModelRun, AFailedSaveKeepsThePhotoForTheNextAttempt)
{
    ASSERT_NO_FATAL_FAILURE(signInByCode(QStringLiteral("nora.kim@vornix.test")));
    model = makeModel();
    OnboardingProfileForm& profile = model->profile();
    profile.setFirstName(QStringLiteral("Nora"));
    profile.usePhoto(QImage(), false);
    EXPECT_EQ(profile.errorMessage(), QStringLiteral("That image couldn\u2019t be used. Try another one."));
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    profile.usePhoto(picture, false);
    EXPECT_EQ(profile.errorMessage(), std::nullopt);
    EXPECT_EQ(profile.photo().size(), QSize(200, 200));

    server.reset(); // the service goes away
    bool saved = false;
    profile.save([&] { saved = true; });
    ASSERT_TRUE(waitUntil([&] { return !profile.isSaving(); }, 10000));
    EXPECT_FALSE(saved);
    ASSERT_TRUE(profile.errorMessage());
    EXPECT_TRUE(profile.errorMessage()->startsWith(QStringLiteral("Couldn\u2019t save: ")));
    EXPECT_TRUE(profile.hasNewPhoto());
    EXPECT_EQ(model->progress().screen, OnboardingScreen{Step::profile});
}

} // namespace
} // namespace vornix::test

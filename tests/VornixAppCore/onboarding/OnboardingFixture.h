/*
 * Builds the parts an onboarding run needs from the service upwards: SetUp starts the server,
 * points the client at it and puts sign-in on top, while the model is left for the test to make,
 * before or after signInByCode. The model gets raw pointers and callbacks into the fixture's
 * members, so it has to be destroyed before them, which TearDown does for the one held in the
 * model member. Because the defaults, permission answers and login item live in the fixture and
 * not in the model, a second model made in the same test carries on from what the first one left.
 */
#pragma once
// The onboarding model over the real account client and the development service on loopback: a
// person signs in by the code from the service's mailbox, the camera is the test pattern, and the
// desktop's answers (microphone, screen, login items) are given by the test.
#include "VornixAppCore/onboarding/OnboardingModel.h"
#include "VornixAppCore/signin/SignInViewModel.h"
#include "VornixCore/avatars/AvatarCache.h"
#include "support/DevServerFixture.h"
#include "support/TestUtil.h"
#include "tests/VornixCore/api/ApiFixture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

namespace vornix::test {

// Answers with a set status; registering turns it on.
class GivenLoginItems final : public shell::LoginItemRegistering {
public:
    shell::LoginItemStatus current = shell::LoginItemStatus::notRegistered;
    // Records the calls in order, so a test can tell a login item left alone from one set again to
    // the status it had.
    QStringList calls;
    shell::LoginItemStatus status() const override { return current; }
    std::optional<QString> registerItem() override
    {
        calls << QStringLiteral("register");
        current = shell::LoginItemStatus::enabled;
        return std::nullopt;
    }
    std::optional<QString> unregisterItem() override
    {
        calls << QStringLiteral("unregister");
        current = shell::LoginItemStatus::notRegistered;
        return std::nullopt;
    }
    bool hasSettingsPage() const override { return false; }
    bool openSettingsPage() override { return false; }
};

class OnboardingFixture : public ApiFixture {
protected:
    void SetUp() override
    {
        ApiFixture::SetUp();
        ASSERT_TRUE(scratch.isValid());
        // A fatal assertion inside a helper only leaves that helper; this wrapper ends SetUp as
        // well, before the next line uses a server that may not be there.
        ASSERT_NO_FATAL_FAILURE(startSeededDevServer(server));
        makeClient(server->baseURL());
        account = std::make_unique<signin::VornixAPISignInAccount>(*client);
        signInModel = std::make_unique<signin::SignInViewModel>(*account, defaults(), clock, [] {});
        avatarCache = std::make_unique<avatars::AvatarCache>(scratch.path() + QStringLiteral("/avatars"), 128);
    }

    // Takes things down from the top: the model points at the sign-in model, which was built on
    // the account, which was built on the client. The server goes last, after the base class has
    // finished; a test that has already reset it does no harm, as a second reset does nothing.
    void TearDown() override
    {
        model.reset();
        signInModel.reset();
        account.reset();
        ApiFixture::TearDown();
        server.reset();
    }

    // A new store each time, but over the same defaults and notification center as the model's, so
    // a step marked through it reaches a model already shown.
    onboarding::OnboardingProgressStore store() { return onboarding::OnboardingProgressStore(defaults(), center()); }
    platform::NotificationCenter& center() { return platform::NotificationCenter::defaultCenter(); }

    std::unique_ptr<onboarding::OnboardingModel> makeModel()
    {
        onboarding::OnboardingModel::Dependencies deps;
        deps.api = client.get();
        deps.signIn = signInModel.get();
        deps.defaults = &defaults();
        deps.center = &center();
        deps.clock = &clock;
        deps.avatars = avatarCache.get();
        deps.loginItems = &loginItems;
        // Read from the fixture at each call, so a test may change the answer after the model is
        // made. With the starting values the microphone is allowed and the capture not yet
        // confirmed, which the permissions step shows as "1 of 2 allowed".
        deps.permissionSources.microphone = [this] { return microphone; };
        deps.permissionSources.screenCapture = [] { return true; };
        deps.permissionSources.callInProgress = [] { return false; };
        deps.permissionSources.captureConfirmed = [this] { return captureConfirmed; };
        deps.permissionSources.confirmation = &confirmation;
        deps.cameraBackend = std::make_shared<media::TestPatternCameraBackend>(1, 320, 240);
        deps.appName = QStringLiteral("Vornix");
        return std::make_unique<onboarding::OnboardingModel>(std::move(deps), store(), true);
    }

    // Signs in as a person does: the code from the service's mailbox.
    void signInByCode(const QString& email)
    {
        signInModel->setEmail(email);
        signInModel->sendMagicLink();
        // Waits for both: the sign-in model must have finished sending, and the code can only be
        // read once the mail is in the box.
        ASSERT_TRUE(waitUntil([&] { return !signInModel->isLoading() && !mails(email).empty(); }, 10000));
        signInModel->filterCode(QString::fromStdString(mails(email).back()["code"].get<std::string>()));
        signInModel->submitCode();
        ASSERT_TRUE(waitUntil([&] { return client->isAuthenticated() && !signInModel->isLoading(); }, 10000));
    }

    // Gives an empty list for a reply that isn't an object with messages; the parser is told not
    // to throw, so a bad body becomes a value that fails is_object. The wait in signInByCode then
    // simply asks again.
    std::vector<nlohmann::json> mails(const QString& to)
    {
        QNetworkAccessManager nam;
        QNetworkReply* reply =
            nam.get(QNetworkRequest(QUrl(server->baseURL() + QStringLiteral("/dev/mailbox?to=") + to)));
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        const auto box = nlohmann::json::parse(reply->readAll().toStdString(), nullptr, false);
        delete reply;
        if (!box.is_object() || !box.contains("messages"))
            return {};
        return box["messages"].get<std::vector<nlohmann::json>>();
    }

    QTemporaryDir scratch;
    std::unique_ptr<DevServer> server;
    std::unique_ptr<signin::VornixAPISignInAccount> account;
    std::unique_ptr<signin::SignInViewModel> signInModel;
    std::unique_ptr<avatars::AvatarCache> avatarCache;
    GivenLoginItems loginItems;
    onboarding::PermissionStatus microphone = onboarding::PermissionStatus::granted;
    bool captureConfirmed = false;
    // Confirms at once, as a capture that works.
    struct ImmediateConfirmation final : onboarding::CaptureConfirmation {
        // Refers to the fixture's captureConfirmed, which is therefore declared above.
        bool& confirmed;
        explicit ImmediateConfirmation(bool& c) : confirmed(c) {}
        void confirmCapture(std::uint64_t number, onboarding::CaptureConfirmationAnswers& to) override
        {
            // Set before the answer goes out, so an asker that reads the permission again while
            // handling it already finds it confirmed.
            confirmed = true;
            to.captureConfirmationEnded(number, std::nullopt);
        }
        // Nothing to drop: each answer is given before confirmCapture returns, so none is ever
        // waiting.
        void dropAnswers(onboarding::CaptureConfirmationAnswers&) override {}
    } confirmation{captureConfirmed};
    std::unique_ptr<onboarding::OnboardingModel> model;
};

} // namespace vornix::test

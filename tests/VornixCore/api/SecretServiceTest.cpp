// One real round trip through the Secret Service: gnome-keyring in a private D-Bus session with
// no display (so no prompt can appear). The test re-runs itself inside that session.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>

#include "Platform/LibsecretBackend.h"
#include "VornixCore/api/KeychainHelper.h"

namespace vornix::test {
namespace {

using api::KeychainHelper;

// Set only for the inner run. Without it the child would take the outer path too and start yet
// another session.
constexpr char kChildMarker[] = "VORNIX_KEYRING_CHILD";

// Writes through KeychainHelper, then reads back twice: through a new helper, and straight from
// the backend to see the stored item itself.
void roundTripInsideTheSession()
{
    // Each launch makes its store afresh: nothing cached.
    std::optional<KeychainHelper> keyring;
    // emplace() destroys the old helper before building the next, so no value can survive in
    // memory.
    const auto launch = [&] { keyring.emplace(std::make_shared<platform::LibsecretBackend>(), false); };
    launch();

    // Letters outside ASCII and a slash show that the text comes back unchanged.
    const QString token = QStringLiteral("tök-\u00e9n/1");
    keyring->set(QStringLiteral("apiToken"), token);
    launch(); // forget the cache: the next read goes to the keyring
    EXPECT_EQ(keyring->get(QStringLiteral("apiToken")), token);
    EXPECT_FALSE(keyring->keychainRefusedThisSession());

    platform::LibsecretBackend backend;
    const auto found = backend.find(keyring->serviceName(), QStringLiteral("apiToken"), true);
    ASSERT_EQ(found.status, api::SecretStatus::success);
    EXPECT_EQ(found.item->marker, QStringLiteral("v1:unsigned"));
    EXPECT_EQ(found.item->value, token);

    // Updating keeps one item with the marker.
    keyring->set(QStringLiteral("apiToken"), QStringLiteral("second"));
    // Asking the backend directly goes around the helper's own cache.
    EXPECT_EQ(backend.find(keyring->serviceName(), QStringLiteral("apiToken"), true).item->value,
              QStringLiteral("second"));

    EXPECT_TRUE(keyring->remove(QStringLiteral("apiToken")));
    launch();
    EXPECT_FALSE(keyring->get(QStringLiteral("apiToken")).has_value());
    EXPECT_EQ(backend.find(keyring->serviceName(), QStringLiteral("apiToken"), false).status,
              api::SecretStatus::itemNotFound);
}

TEST(SecretService, RoundTripThroughGnomeKeyringInAPrivateSession)
{
    // The same test body serves both runs: the child does the round trip, the parent prepares the
    // session and judges the child's output.
    if (qEnvironmentVariableIsSet(kChildMarker)) {
        roundTripInsideTheSession();
        return;
    }
    const QString dbusRunSession = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (dbusRunSession.isEmpty() || keyring.isEmpty()) {
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
    }
    // The keyring's files go under this folder, which is removed at the end, so the user's own
    // keyring stays out of the test.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY")); // a display would let the keyring open a prompt
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // dbus-run-session gives its child the address of the new bus.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/share"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.path() + QStringLiteral("/state"));
    env.insert(QString::fromLatin1(kChildMarker), QStringLiteral("1"));

    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The password reaches the daemon on standard input, and eval takes over the variables it
    // prints. "$0" is the argument after the script, here this test binary, and exec makes its
    // exit code the shell's.
    const QString script =
        QStringLiteral("eval \"$(printf %s vornix-test | gnome-keyring-daemon --unlock --components=secrets)\" && "
                       "exec \"$0\" --gtest_filter=SecretService.RoundTripThroughGnomeKeyringInAPrivateSession");
    child.start(dbusRunSession, {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                 QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(child.waitForStarted(10000));
    const bool finished = child.waitForFinished(60000);
    if (!finished) {
        // Stopping the child first lets the output so far be read and shown with the failure.
        child.kill();
        child.waitForFinished(5000);
    }
    const QByteArray output = child.readAll();
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // An exit code of 0 is not enough: a run that skipped the test or matched no test also ends
    // with 0. This line appears only when one test really passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace
} // namespace vornix::test

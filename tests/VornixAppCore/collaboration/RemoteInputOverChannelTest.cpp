// The whole remote-control input path: a viewer's input view, its events sent as text on the
// "control" channel of a real peer connection on loopback, the host's routing and gate, and XTest
// injection into a private X server where a window receives them, while control is granted and
// never otherwise.
#include "VornixAppCore/collaboration/InputCaptureView.h"
#include "VornixCore/collaboration/DataChannelRouter.h"
#include "VornixCore/collaboration/HostInputPath.h"
#include "VornixCore/collaboration/InputSimulator.h"
#include "VornixCore/media/WebRTCClientFixture.h"

#include "Platform/InputInjector.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"
#include "support/X11InputProbe.h"
#include "support/XvfbFixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace vornix;
using collaboration::InputEvent;
using test::ProbeEvent;
using Kind = ProbeEvent::Kind;

namespace {

// The viewer window's part: every captured event goes out as its JSON text on "control".
class Sender final : public appcore::InputCaptureDelegate {
public:
    explicit Sender(std::shared_ptr<media::WebRTCClient> client) : m_client(std::move(client)) {}
    void inputCapture(appcore::InputCaptureView&, const InputEvent& event) override
    {
        if (const auto json = event.toJSON()) {
            m_client->sendData(*json);
            ++sent;
        }
    }
    size_t sent = 0;

private:
    std::shared_ptr<media::WebRTCClient> m_client;
};

class RemoteInputOverChannel : public media::test::ClientPairTest {
protected:
    static void SetUpTestSuite() { s_server = new test::XvfbServer(); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_server->isRunning()) << s_server->error().toStdString();
        ClientPairTest::SetUp();
        platform::InjectionSupport support;
        injector = platform::systemInputInjector(s_server->displayName(), &support);
        ASSERT_TRUE(injector) << support.reason.toStdString();
        probe = std::make_unique<test::X11InputProbe>(s_server->displayName(), QRect(0, 0, 1920, 1080));
        simulator = std::make_unique<collaboration::InputSimulator>(QRect(0, 0, 1920, 1080), injector);
        path.setSimulator(simulator.get());
    }
    void TearDown() override
    {
        path.setSimulator(nullptr);
        simulator.reset();
        injector.reset();
        probe.reset();
        ClientPairTest::TearDown();
    }

    // The host routes what arrived on "control" once `count` frames are there.
    void routeUntil(size_t count)
    {
        ASSERT_TRUE(test::waitUntil([&] { return hostDelegate->received["control"].size() >= count; }, 10000));
        auto& frames = hostDelegate->received["control"];
        for (; routed < frames.size(); ++routed) {
            // What the host's router does with a frame that is no control message.
            ASSERT_TRUE(std::holds_alternative<collaboration::Unrecognized>(
                collaboration::DataChannelRouter::routeControl(frames[routed])));
            const auto input = InputEvent::fromJSON(frames[routed]);
            ASSERT_TRUE(input);
            if (!path.receive(*input, QStringLiteral("viewer-user"))) {
                ++dropped;
            }
        }
    }

    void mouse(appcore::InputCaptureView& view, QEvent::Type type, QPointF at, Qt::MouseButton button,
               Qt::MouseButtons buttons)
    {
        QMouseEvent e(type, at, view.mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&view, &e);
    }
    void key(appcore::InputCaptureView& view, QEvent::Type type, int k, const QString& text)
    {
        QKeyEvent e(type, k, Qt::NoModifier, text);
        QApplication::sendEvent(&view, &e);
    }

    static test::XvfbServer* s_server;
    std::shared_ptr<platform::InputInjector> injector;
    std::unique_ptr<test::X11InputProbe> probe;
    std::unique_ptr<collaboration::InputSimulator> simulator;
    callflow::IncomingControl standing = callflow::IncomingControl::pending;
    collaboration::HostInputPath path{[this](const QString&) {
        return collaboration::HostInputConditions{true, standing, true};
    }};
    size_t routed = 0;
    size_t dropped = 0; // frames the host's path did not inject
};

test::XvfbServer* RemoteInputOverChannel::s_server = nullptr;

TEST_F(RemoteInputOverChannel, AViewersInputMovesClicksTypesAndScrollsOnTheHostOnlyWhileGranted)
{
    setupBoth();
    negotiate();
    waitConnected();

    platform::ManualClock clock;
    appcore::InputCaptureView view(nullptr, clock);
    view.resize(400, 300);
    Sender sender(viewer);
    view.setInputDelegate(&sender);

    // Asked for control, not yet granted: the click travels and is dropped on the host.
    mouse(view, QEvent::MouseButtonPress, {100, 75}, Qt::LeftButton, Qt::LeftButton);
    mouse(view, QEvent::MouseButtonRelease, {100, 75}, Qt::LeftButton, Qt::NoButton);
    routeUntil(sender.sent);
    EXPECT_EQ(dropped, 2u);

    // Granted: a move, a click, two keys and a wheel turn arrive in the host's window.
    standing = callflow::IncomingControl::granted;
    clock.advance(1.0);
    mouse(view, QEvent::MouseMove, {300, 225}, Qt::NoButton, Qt::NoButton);
    mouse(view, QEvent::MouseButtonPress, {200, 150}, Qt::LeftButton, Qt::LeftButton);
    mouse(view, QEvent::MouseButtonRelease, {200, 150}, Qt::LeftButton, Qt::NoButton);
    key(view, QEvent::KeyPress, Qt::Key_H, QStringLiteral("h"));
    key(view, QEvent::KeyRelease, Qt::Key_H, QStringLiteral("h"));
    key(view, QEvent::KeyPress, Qt::Key_I, QStringLiteral("i"));
    key(view, QEvent::KeyRelease, Qt::Key_I, QStringLiteral("i"));
    QWheelEvent wheel(QPointF(200, 150), view.mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    routeUntil(sender.sent);

    ASSERT_TRUE(probe->waitFor([&](const auto&) { return probe->count(Kind::buttonRelease, 4) >= 2; }));
    ASSERT_TRUE(probe->waitFor([&](const auto&) { return probe->typed().size() >= 2; }));
    EXPECT_EQ(probe->typed(), U"hi");
    EXPECT_EQ(probe->count(Kind::buttonPress, 1), 1) << "only the granted click";
    for (const auto& e : probe->events()) {
        if (e.kind == Kind::buttonPress && e.detail == 1) {
            EXPECT_EQ(e.root, QPoint(960, 540));
        }
    }
    const bool movedThere = std::any_of(probe->events().begin(), probe->events().end(), [](const ProbeEvent& e) {
        return e.kind == Kind::motion && e.root == QPoint(1440, 810);
    });
    EXPECT_TRUE(movedThere);

    view.setInputDelegate(nullptr);
}

} // namespace

// The whole call road between two people, each at a screen of their own: both sign in by the
// mailed code and see each other online; A calls, B's card names A and B accepts; A shares its real
// screen, a common laptop's 1366x768 (a width no multiple of eight: the rows of its pictures are
// not where GStreamer's default layout puts them), and B's viewer shows A's coloured test window;
// B takes control, clicks and types into that window; B's ink shows over A's screen but never in
// the shared picture; clipboard text goes both ways; a file goes from B into A's Downloads, one B
// named to hide itself lands there visible, and one that never finishes goes with the call; A hangs
// up, both are back at their panels, and both call logs reach the service.
#include "E2EFixture.h"

#include "Platform/InputInjector.h"
#include "VornixCore/transfer/TossletMessage.h"
#include "support/X11InputProbe.h"

#include <QRandomGenerator>
#include <QThread>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <functional>

namespace vornix::test {
namespace {

namespace mt = platform::mousetype;

constexpr uint32_t kTargetColour = 0xe0109c; // A's test window: a colour nothing else on screen has
constexpr uint32_t kInkColour = 0x007aff;    // the viewer's first ink colour
const QRect kTargetRect(160, 120, 480, 320);

// Mac virtual key positions and the Control flag, as the wire carries them.
constexpr uint16_t kKeyV = 9;
constexpr uint16_t kKeyC = 8;
constexpr uint64_t kControlFlag = 0x40000;

class CallRoad : public E2EFixture {
protected:
    // A's screen.
    static void SetUpTestSuite() { startSuiteServer({.width = 1366, .height = 768}); }

    // B's own hands: XTest on B's screen.
    void post(const platform::PostedEvent& event)
    {
        ASSERT_TRUE(benHands);
        ASSERT_TRUE(benHands->post(event));
    }
    void clickAt(QPointF p)
    {
        post(platform::MousePost{mt::moved, p});
        QThread::msleep(40);
        post(platform::MousePost{mt::leftDown, p, 0, 1});
        QThread::msleep(40);
        post(platform::MousePost{mt::leftUp, p, 0, 1});
    }
    void press(uint16_t key, std::optional<uint64_t> flags = {})
    {
        post(platform::KeyPost{key, true, flags, {}});
        post(platform::KeyPost{key, false, flags, {}});
    }
    void typeText(const QString& text)
    {
        for (const QChar c : text) {
            post(platform::KeyPost{0, true, {}, QString(c)});
            post(platform::KeyPost{0, false, {}, QString(c)});
            QThread::msleep(20);
        }
    }

    // Where `picture` shows A's test window, as a map from A's screen into it; none when it does not.
    static std::optional<QTransform> adasScreenIn(const QImage& picture)
    {
        // Video coding shifts colours a little.
        const QRect seen = boundingBox(picture, kTargetColour, 40);
        if (seen.width() < 8 || seen.height() < 8)
            return std::nullopt;
        const double sx = double(seen.width()) / kTargetRect.width();
        const double sy = double(seen.height()) / kTargetRect.height();
        return QTransform(sx, 0, 0, sy, seen.x() - kTargetRect.x() * sx, seen.y() - kTargetRect.y() * sy);
    }

    // The map once two pictures in a row show the whole window alike: a grab can catch the
    // viewer between frames or mid-repaint, with only part of the window drawn yet.
    static std::optional<QTransform> steadyMap(const std::function<QImage()>& picture, int timeoutMs)
    {
        std::optional<QTransform> last;
        std::optional<QTransform> steady;
        waitUntil(
            [&] {
                const std::optional<QTransform> now = adasScreenIn(picture());
                const bool whole = now && std::abs(now->m11() - now->m22()) < 0.03 * now->m11();
                if (whole && last && std::abs(now->dx() - last->dx()) < 2 && std::abs(now->dy() - last->dy()) < 2
                    && std::abs(now->m11() - last->m11()) < 0.01 && std::abs(now->m22() - last->m22()) < 0.01)
                    steady = now;
                last = whole ? now : std::nullopt;
                return steady.has_value();
            },
            timeoutMs);
        return steady;
    }

    // Waits for what `done` looks for among the events reaching A's window, keeping this process's
    // development service answering meanwhile.
    static bool arrived(X11InputProbe& window, const std::function<bool(const std::vector<ProbeEvent>&)>& done,
                        int timeoutMs)
    {
        return waitUntil(
            [&] {
                window.pump();
                return done(window.events());
            },
            timeoutMs);
    }

    std::unique_ptr<platform::InputInjector> benHands;
};

TEST_F(CallRoad, TwoPeopleCallShareControlDrawSwapClipboardsAndAFileThenHangUp)
{
    platform::InjectionSupport support;
    benHands = platform::systemInputInjector(benScreen->displayName(), &support);
    ASSERT_TRUE(benHands) << support.reason.toStdString();
    // A's test window: known colour, takes A's keyboard focus and records what reaches it.
    X11InputProbe target(display(), kTargetRect);
    target.fill(kTargetColour);

    // Both sign in by the mailed code and see each other online.
    ASSERT_NO_FATAL_FAILURE(launchApp(a, QStringLiteral("ada"), display()));
    ASSERT_NO_FATAL_FAILURE(launchApp(b, QStringLiteral("ben"), benScreen->displayName()));
    shot(QStringLiteral("signin"));
    ASSERT_NO_FATAL_FAILURE(signInByCode(a, QStringLiteral("ada@vornix.test")));
    ASSERT_NO_FATAL_FAILURE(signInByCode(b, QStringLiteral("ben@vornix.test")));
    QString benRow;
    ASSERT_TRUE(waitUntil([&] { return !(benRow = contactRow(a, QStringLiteral("Ben"))).isEmpty(); }, 30000))
        << everything();
    ASSERT_TRUE(waitUntil([&] { return !contactRow(b, QStringLiteral("Ada")).isEmpty(); }, 30000)) << everything();
    shot(QStringLiteral("contacts"));

    // A calls; B's card names A; B accepts.
    ASSERT_TRUE(waitUntil(
        [&] {
            a.click(benRow);
            return a.shows(QStringLiteral("callingIndicator"));
        },
        30000))
        << everything();
    ASSERT_TRUE(waitUntil([&] { return !b.windowItems(QStringLiteral("incomingCallCard")).isEmpty(); }, 15000))
        << everything();
    EXPECT_TRUE(b.windowItems(QStringLiteral("incomingCallCard"))
                    .value(QStringLiteral("incomingCallTitle"))
                    .contains(QStringLiteral("Ada")))
        << everything();
    shot(QStringLiteral("ringing"));
    ASSERT_TRUE(b.click(QStringLiteral("incomingCallAccept")));
    for (PanelApp* app : {&a, &b}) {
        ASSERT_TRUE(waitUntil([&] { return app->shows(QStringLiteral("connectedIndicator")); }, 30000)) << everything();
        ASSERT_TRUE(hasLine(*app, QStringLiteral("data channels open"))) << everything();
    }
    shot(QStringLiteral("connected"));

    // A shares its real screen: B's viewer shows A's test window in its colour.
    ASSERT_TRUE(a.click(QStringLiteral("screenShareButton")));
    ASSERT_TRUE(waitUntil([&] { return !windowFrame(b, QStringLiteral("viewerWindow")).isEmpty(); }, 30000))
        << everything();
    // In its place and at its size, scaled to the view.
    // The window's aspect is the picture's: a squashed view never turns steady.
    const std::optional<QTransform> inView = steadyMap([&] { return grab(b, QStringLiteral("viewerVideo")); }, 30000);
    ASSERT_TRUE(inView) << "A's window in its place and aspect in B's view\n" << everything();
    EXPECT_GT(inView->m11(), 0.3);
    EXPECT_TRUE(hasLine(b, QStringLiteral("[Viewer] Fit to source: 1366x768px"))) << everything();
    shot(QStringLiteral("sharing"));

    // B takes control (A's contact: granted while A shares) and clicks A's window in its view.
    ASSERT_TRUE(b.click(QStringLiteral("viewerControlButton")));
    ASSERT_TRUE(hasLine(a, QStringLiteral("[E2E] controlGranted peer="))) << everything();
    EXPECT_TRUE(hasLine(b, QStringLiteral("[E2E] controlStateReceived state=granted peer=1"))) << everything();
    const std::optional<QTransform> onBensScreen =
        steadyMap([&] { return grabScreen(benScreen->displayName()); }, 10000);
    ASSERT_TRUE(onBensScreen) << everything();
    const auto pressed = [](const std::vector<ProbeEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const ProbeEvent& e) {
            return e.kind == ProbeEvent::Kind::buttonPress && e.detail == 1;
        });
    };
    bool clicked = false;
    for (int attempt = 0; attempt < 10 && !clicked; ++attempt) {
        clickAt(onBensScreen->map(QPointF(kTargetRect.center())));
        clicked = arrived(target, pressed, 2000);
    }
    ASSERT_TRUE(clicked) << everything();
    const auto firstPress = std::find_if(target.events().begin(), target.events().end(),
                                         [](const ProbeEvent& e) { return e.kind == ProbeEvent::Kind::buttonPress; });
    // The middle of the window in B's view is the middle of the window on A's screen.
    EXPECT_NEAR(firstPress->root.x(), kTargetRect.center().x(), 24);
    EXPECT_NEAR(firstPress->root.y(), kTargetRect.center().y(), 24);
    EXPECT_TRUE(hasLine(a, QStringLiteral("[E2E] inputReceived")));
    EXPECT_TRUE(hasLine(a, QStringLiteral("[E2E] clickReceived"))) << everything();

    // B types into its view (focused as a window manager focuses a clicked window); A's window
    // receives the characters.
    ASSERT_TRUE(focusWindowAt(benScreen->displayName(), onBensScreen->map(QPointF(kTargetRect.center())).toPoint()));
    // A's window takes A's keyboard: the click B made there focuses it, as A's window manager would.
    ASSERT_TRUE(focusWindowAt(display(), kTargetRect.center()));
    target.clear();
    typeText(QStringLiteral("hi"));
    EXPECT_TRUE(arrived(
        target, [&](const std::vector<ProbeEvent>&) { return target.typed().find(U"hi") != std::u32string::npos; },
        15000))
        << everything();

    // Clipboard, B to A: B pastes into its view, A's clipboard takes B's text.
    {
        X11ClipboardOwner bensCopy(benScreen->displayName(), QStringLiteral("from Ben's clipboard"));
        ASSERT_TRUE(bensCopy.owns());
        press(kKeyV, kControlFlag);
        ASSERT_TRUE(hasLine(a, QStringLiteral("[E2E] clipboardReceived"))) << everything();
        EXPECT_TRUE(
            waitUntil([&] { return clipboardText(display(), 1000) == QStringLiteral("from Ben's clipboard"); }, 10000));
    }
    // And A to B: B copies in its view, B's clipboard takes what A copied.
    {
        X11ClipboardOwner adasCopy(display(), QStringLiteral("from Ada's clipboard"));
        ASSERT_TRUE(adasCopy.owns());
        press(kKeyC, kControlFlag);
        ASSERT_TRUE(hasLine(b, QStringLiteral("[E2E] clipboardReceived"))) << everything();
        EXPECT_TRUE(waitUntil(
            [&] { return clipboardText(benScreen->displayName(), 1000) == QStringLiteral("from Ada's clipboard"); },
            10000));
    }
    ASSERT_TRUE(b.click(QStringLiteral("viewerControlButton"))); // control off again

    // Ink: B draws over the picture away from A's window; it shows over A's screen, not in the
    // shared picture.
    ASSERT_TRUE(b.click(QStringLiteral("viewerDrawButton")));
    ASSERT_TRUE(hasLine(b, QStringLiteral("[E2E] scribbleToggled on=true"), 5000)) << everything();
    const auto onView = [&](QPointF adasPoint) { return onBensScreen->map(adasPoint); };
    const QPointF from(800, 480);
    const QPointF to(1200, 700);
    // Ink fades from when it is first drawn: the check takes it at any opacity over what was there.
    const QRect strokeArea = QRectF(from, to).toRect().adjusted(-30, -30, 30, 30);
    const QImage bare = grabScreen(display(), strokeArea);
    post(platform::MousePost{mt::moved, onView(from)});
    QThread::msleep(50);
    post(platform::MousePost{mt::leftDown, onView(from), 0, 1});
    for (int i = 1; i <= 20; ++i) {
        QThread::msleep(15);
        post(platform::MousePost{mt::leftDragged, onView(from + (to - from) * (i / 20.0)), 0});
    }
    post(platform::MousePost{mt::leftUp, onView(to), 0, 1});
    ASSERT_TRUE(hasLine(a, QStringLiteral("[Ink] stroke received from"))) << everything();
    EXPECT_TRUE(hasLine(a, QStringLiteral("[E2E] drawingReceived from=2"))) << everything();
    EXPECT_TRUE(hasLine(a, QStringLiteral("[E2E] inkRouted from=2 route=myScreen"))) << everything();
    ASSERT_TRUE(waitUntil(
        [&] { return countTintedPixels(bare, grabScreen(display(), strokeArea), kInkColour, 0.3) > 50; }, 10000))
        << "the stroke shows over A's screen\n"
        << everything();
    shot(QStringLiteral("ink"));
    // While it shows there, the picture B receives has none of it (B's own ink is drawn above the
    // video, not into it).
    for (int i = 0; i < 5; ++i) {
        const QImage view = grab(b, QStringLiteral("viewerVideo"));
        const QRect stroke = inView->mapRect(QRectF(from, to)).toRect().adjusted(-10, -10, 10, 10);
        EXPECT_EQ(countPixels(view, stroke, kInkColour, 40), 0) << "ink leaked into the shared picture";
        QThread::msleep(100);
    }
    ASSERT_TRUE(b.click(QStringLiteral("viewerDrawButton")));

    // A file from B lands complete in A's Downloads once A accepts it.
    QByteArray bytes(300 * 1024, Qt::Uninitialized);
    QRandomGenerator(35).fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    const QString sent = b.root + QStringLiteral("/home/notes.bin");
    {
        QFile f(sent);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    ASSERT_TRUE(b.click(QStringLiteral("viewerSendFileButton")));
    ASSERT_TRUE(waitUntil([&] { return b.type(QStringLiteral("fileNameEdit"), sent, true); }, 10000)) << everything();
    // One click once the prompt shows: a click is not repeated, since one sent while A is busy is
    // still carried out later.
    ASSERT_TRUE(waitUntil(
        [&] { return a.windowItems(QStringLiteral("tossletPanel")).contains(QStringLiteral("tossletAcceptButton")); },
        20000))
        << everything();
    ASSERT_TRUE(a.click(QStringLiteral("tossletAcceptButton"))) << everything();
    shot(QStringLiteral("file"));
    ASSERT_TRUE(hasLine(a, QStringLiteral("[E2E] tossletFileReceived peerId=2"))) << everything();
    QFile received(a.root + QStringLiteral("/home/Downloads/notes.bin"));
    ASSERT_TRUE(received.open(QIODevice::ReadOnly)) << received.fileName().toStdString();
    EXPECT_TRUE(received.readAll() == bytes) << "the file arrived changed";

    // B forges an offer of two files: one named to hide itself above the Downloads folder, and one
    // that never finishes. The first lands visible in Downloads; the second waits there in plain
    // sight until the call ends, and goes with it.
    {
        using transfer::TossletChunkHeader;
        using transfer::TossletMessage;
        const QString id = QStringLiteral("forged-1");
        const auto offer =
            TossletMessage::request({id,
                                     QStringLiteral("Ben"),
                                     {{QStringLiteral("../../.bashrc"), 5, QStringLiteral("text/plain"), std::nullopt},
                                      {QStringLiteral("stall.bin"), 10, QString(), std::nullopt}}})
                .toJSON();
        ASSERT_TRUE(offer);
        const auto peerSend = [&](const QByteArray& data, bool binary) {
            QJsonObject request{
                {QStringLiteral("op"), QStringLiteral("peerSend")},
                {QStringLiteral("channel"), binary ? QStringLiteral("tosslet-chunks") : QStringLiteral("tosslet")}};
            if (binary)
                request.insert(QStringLiteral("base64"), QString::fromLatin1(data.toBase64()));
            else
                request.insert(QStringLiteral("data"), QString::fromUtf8(data));
            const QJsonObject reply = b.probe(QJsonDocument(request).toJson(QJsonDocument::Compact), 20000);
            return reply.value(QStringLiteral("sent")).toInt() == 1;
        };
        const QString prompt = QStringLiteral("[E2E] tossletPromptShown peerId=2");
        const qsizetype prompts = a.output().count(prompt);
        ASSERT_TRUE(peerSend(*offer, false)) << b.lastProbeFailure.toStdString();
        ASSERT_TRUE(waitUntil([&] { return a.output().count(prompt) > prompts; }, 20000)) << everything();
        ASSERT_TRUE(a.click(QStringLiteral("tossletAcceptButton"))) << everything();
        ASSERT_TRUE(hasLine(a, QStringLiteral("[Tosslet] Accepted an offer of 2 file(s)"))) << everything();
        const quint32 hash = TossletChunkHeader::fnv1a(id);
        ASSERT_TRUE(peerSend(TossletChunkHeader(hash, 0).toData() + "hello", true));
        ASSERT_TRUE(peerSend(*TossletMessage::complete({id, 0}).toJSON(), false));
        ASSERT_TRUE(peerSend(TossletChunkHeader(hash, 0).toData() + "half", true));
        const QString downloads = a.root + QStringLiteral("/home/Downloads");
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(downloads + QStringLiteral("/bashrc")); }, 20000))
            << everything();
        QFile saved(downloads + QStringLiteral("/bashrc"));
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), QByteArray("hello"));
        EXPECT_FALSE(QFile::exists(a.root + QStringLiteral("/home/.bashrc")));
        ASSERT_TRUE(
            waitUntil([&] { return QFile::exists(downloads + QStringLiteral("/stall.bin.vornix-part")); }, 20000))
            << everything();
        EXPECT_EQ(QDir(downloads).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                  (QStringList{QStringLiteral("bashrc"), QStringLiteral("notes.bin"),
                               QStringLiteral("stall.bin.vornix-part")}));
    }

    // A hangs up: both are back at their panels with the other listed; the viewer is gone.
    ASSERT_TRUE(a.click(QStringLiteral("endCallButton")));
    for (PanelApp* app : {&a, &b}) {
        EXPECT_TRUE(waitUntil([&] { return !app->shows(QStringLiteral("connectedIndicator")); }, 15000))
            << everything();
    }
    EXPECT_TRUE(waitUntil([&] { return !contactRow(a, QStringLiteral("Ben")).isEmpty(); }, 15000));
    EXPECT_TRUE(waitUntil([&] { return !contactRow(b, QStringLiteral("Ada")).isEmpty(); }, 15000));
    EXPECT_TRUE(waitUntil([&] { return windowFrame(b, QStringLiteral("viewerWindow")).isEmpty(); }, 15000));
    shot(QStringLiteral("ended"));
    // The unfinished file went with the call.
    EXPECT_TRUE(waitUntil(
        [&] { return !QFile::exists(a.root + QStringLiteral("/home/Downloads/stall.bin.vornix-part")); }, 15000))
        << everything();

    // Both call logs reach the service.
    const auto uploadedBy = [&](qint64 account) {
        for (const auto& [key, log] : server->store().sessionLogs()) {
            if (key.first == account)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(waitUntil([&] { return uploadedBy(1) && uploadedBy(2); }, 30000)) << everything();
}

} // namespace
} // namespace vornix::test

// The engine against independent WebRTC implementations: Debian's chromium and firefox-esr,
// headless, each running the same small page of our own served on loopback. Both directions (the
// engine offers, the browser offers), with screen video, audio and data channels on both sides;
// also as a browser without H264 (a fresh Firefox profile has none: its H264 is a plugin it
// downloads; Chromium is made to drop its own), where a line it cannot decode is rejected, as the
// standard has it, and one that declines the webcam line. Firefox also watches a wholly changing
// screen for two minutes while the page reads each shown picture's number. A browser that is not
// installed is skipped.
#include "../BrowserSdpRules.h"
#include "../WebRTCClientFixture.h"
#include "../congestion/StampedPictures.h"
#include "VornixCore/media/SdpInterop.h"
#include "VornixCore/media/stats/FrameProbe.h"
#include "support/AppProcessChecks.h"
#include "support/MediaTeardowns.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>

using namespace vornix::media;
using namespace vornix::media::test;
using vornix::test::waitUntil;

namespace {

// Generous: the browser starts cold and the machine may be busy; every wait ends as soon as its
// condition holds.
constexpr int kArrivalMs = 90000;

// The page: signalling over a WebSocket to the test, media of its own (a moving canvas and a
// tone), and its receive statistics every half second.
const char* kPage = R"HTML(<!doctype html><html><body><script>
const q = new URLSearchParams(location.search);
const ws = new WebSocket(q.get('ws'));
const send = o => { if (ws.readyState === 1) ws.send(JSON.stringify(o)); };
window.onerror = m => send({type: 'error', text: String(m)});
const pc = new RTCPeerConnection({bundlePolicy: 'max-bundle'});
// A browser without H264: it offers none and rejects a line that offers nothing else.
const noH264 = q.get('noh264') === '1';
const declineWebcam = q.get('declinewebcam') === '1';
// A viewer: sends nothing of its own, shows what arrives and reads each shown picture's number.
const viewer = q.get('viewer') === '1';
// The codec a viewer's answer puts first, where the offer has it ("prefer=VP8").
const prefer = q.get('prefer');
const withoutH264 = () => RTCRtpReceiver.getCapabilities('video').codecs.filter(c => !/h264/i.test(c.mimeType));
const mediaCodecsOf = (sdp, mid) => {
  const section = sdp.split('\r\nm=').find(s => s.includes('\r\na=mid:' + mid + '\r\n')) || '';
  return [...section.matchAll(/a=rtpmap:\d+ ([^\/]+)\//g)].map(m => m[1].toUpperCase())
    .filter(n => !['RTX', 'RED', 'ULPFEC', 'FLEXFEC-03'].includes(n));
};
// A line is rejected the way a browser that lacks its codecs does: none of its own in common.
const rejectLine = (t, sdp) => { const offered = mediaCodecsOf(sdp, t.mid);
  t.setCodecPreferences(RTCRtpReceiver.getCapabilities('video').codecs.filter(c => {
    const n = c.mimeType.split('/')[1].toUpperCase(); return !offered.includes(n) && !['RTX', 'RED', 'ULPFEC', 'FLEXFEC-03'].includes(n); })); };
const reportChannel = ch => { ch.onopen = () => send({type: 'channel', label: ch.label}); };
pc.ondatachannel = e => reportChannel(e.channel);
pc.onicecandidate = e => { if (e.candidate && e.candidate.candidate)
  send({type: 'candidate', candidate: e.candidate.candidate, sdpMLineIndex: e.candidate.sdpMLineIndex, sdpMid: e.candidate.sdpMid}); };
pc.ontrack = e => { send({type: 'track', kind: e.track.kind, mid: e.transceiver.mid, streams: e.streams.map(s => s.id)});
  if (viewer && e.track.kind === 'video') watch(e.track, e.transceiver.mid); };
// The number the sender stamped into the picture's top row (sixteen blocks, 64 pixels each at
// 1920 wide, white 1), read off each frame as it is presented, with when it was.
const strip = document.createElement('canvas'); const sg = strip.getContext('2d', {willReadFrequently: true});
function watch(track, mid) {
  const v = document.createElement('video'); v.muted = true; v.autoplay = true;
  v.srcObject = new MediaStream([track]); document.body.appendChild(v);
  v.play().catch(e => send({type: 'error', text: 'play: ' + e}));
  const onFrame = (now, meta) => {
    const w = meta.width; const block = Math.max(2, Math.round(64 * w / 1920));
    if (strip.width !== w || strip.height !== block) { strip.width = w; strip.height = block; }
    sg.drawImage(v, 0, 0, w, block, 0, 0, w, block);
    const row = sg.getImageData(0, block >> 1, w, 1).data;
    let n = 0;
    for (let b = 0; b < 16; b++) n = (n << 1) | (row[(b * block + (block >> 1)) * 4] > 128 ? 1 : 0);
    send({type: 'shown', mid, n, width: w, at: performance.timeOrigin + meta.presentationTime});
    v.requestVideoFrameCallback(onFrame);
  };
  v.requestVideoFrameCallback(onFrame);
}
const canvas = document.createElement('canvas'); canvas.width = 640; canvas.height = 360;
const g = canvas.getContext('2d'); let n = 0;
if (!viewer) setInterval(() => { g.fillStyle = 'hsl(' + ((n++ * 7) % 360) + ',80%,50%)'; g.fillRect(0, 0, 640, 360);
  g.fillStyle = '#fff'; g.font = '48px sans-serif'; g.fillText(String(n), 20, 60); }, 33);
const screen = canvas.captureStream(30);
const ac = new AudioContext(); const osc = ac.createOscillator(); const dst = ac.createMediaStreamDestination();
osc.connect(dst); osc.start();
const audio = dst.stream;
async function answer(sdp) {
  await pc.setRemoteDescription({type: 'offer', sdp});
  let video = 0;
  for (const t of pc.getTransceivers()) {
    if (viewer) {
      const codecs = RTCRtpReceiver.getCapabilities('video').codecs;
      const first = c => c.mimeType.toLowerCase() === 'video/' + (prefer || '').toLowerCase();
      if (prefer && t.receiver.track.kind === 'video') t.setCodecPreferences([...codecs.filter(first), ...codecs.filter(c => !first(c))]);
      continue;
    }
    if (t.receiver.track.kind === 'audio') {
      await t.sender.replaceTrack(audio.getAudioTracks()[0]); t.sender.setStreams(audio); t.direction = 'sendrecv';
      continue;
    }
    const index = video++;
    if (noH264 && mediaCodecsOf(sdp, t.mid).every(n => n === 'H264')) { rejectLine(t, sdp); continue; }
    if (declineWebcam && index === 1) { rejectLine(t, sdp); continue; }
    if (noH264) t.setCodecPreferences(withoutH264());
    if (index === 0) {
      await t.sender.replaceTrack(screen.getVideoTracks()[0]); t.sender.setStreams(screen); t.direction = 'sendrecv';
    }
  }
  await pc.setLocalDescription(await pc.createAnswer());
  send({type: 'answer', sdp: pc.localDescription.sdp});
}
async function offer() {
  pc.addTransceiver(audio.getAudioTracks()[0], {direction: 'sendrecv', streams: [audio]});
  pc.addTransceiver(screen.getVideoTracks()[0], {direction: 'sendrecv', streams: [screen]});
  pc.addTransceiver('video', {direction: 'sendrecv'});
  if (noH264) for (const t of pc.getTransceivers()) if (t.receiver.track.kind === 'video') t.setCodecPreferences(withoutH264());
  reportChannel(pc.createDataChannel('control'));
  await pc.setLocalDescription(await pc.createOffer());
  send({type: 'offer', sdp: pc.localDescription.sdp});
}
// Candidates that come before the description they belong to wait for it (signalling may reorder).
let pending = [];
const addCandidate = m => pc.addIceCandidate({candidate: m.candidate, sdpMLineIndex: m.sdpMLineIndex, sdpMid: m.sdpMid});
ws.onmessage = async ev => {
  const m = JSON.parse(ev.data);
  try {
    if (m.type === 'offer') await answer(m.sdp);
    else if (m.type === 'answer') await pc.setRemoteDescription({type: 'answer', sdp: m.sdp});
    else if (m.type === 'candidate') { if (pending) pending.push(m); else await addCandidate(m); }
    if ((m.type === 'offer' || m.type === 'answer') && pending) { const p = pending; pending = null; for (const c of p) await addCandidate(c); }
  } catch (e) { send({type: 'error', text: m.type + ': ' + e}); }
};
ws.onopen = () => { send({type: 'hello'}); if (q.get('role') === 'offer') offer().catch(e => send({type: 'error', text: 'offer: ' + e})); };
setInterval(async () => {
  const out = {type: 'stats', state: pc.connectionState, inbound: [], outbound: []};
  (await pc.getStats()).forEach(s => { if (s.type === 'inbound-rtp')
    out.inbound.push({kind: s.kind, mid: s.mid || '', packets: s.packetsReceived || 0, frames: s.framesDecoded || 0,
      fps: s.framesPerSecond || 0, width: s.frameWidth || 0, dropped: s.framesDropped || 0,
      received: s.framesReceived || 0, decodeTime: s.totalDecodeTime || 0,
      jitterDelay: s.jitterBufferDelay || 0, jitterEmitted: s.jitterBufferEmittedCount || 0,
      plis: s.pliCount || 0, firs: s.firCount || 0, nacks: s.nackCount || 0});
    if (s.type === 'outbound-rtp')
      out.outbound.push({kind: s.kind, mid: s.mid || '', packets: s.packetsSent || 0, frames: s.framesEncoded || 0}); });
  send(out);
}, 500);
</script></body></html>)HTML";

enum class Browser { chromium, firefox };

// A fresh Firefox profile's settings: candidates on loopback, with their addresses (not mDNS
// names); media and sound start without a gesture; timestamps at full precision (the viewer
// test reads presentation times); nothing that reaches for the network or asks at first start.
const char* kFirefoxPrefs = R"JS(
user_pref("media.peerconnection.ice.loopback", true);
user_pref("media.peerconnection.ice.obfuscate_host_addresses", false);
user_pref("media.autoplay.default", 0);
user_pref("media.autoplay.blocking_policy", 0);
user_pref("media.autoplay.block-webaudio", false);
user_pref("media.block-autoplay-until-in-foreground", false);
user_pref("privacy.reduceTimerPrecision", false);
user_pref("media.gmp-manager.updateEnabled", false);
user_pref("app.update.disabledForTesting", true);
user_pref("app.update.checkInstallTime", false);
user_pref("app.normandy.api_url", "");
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
)JS";

// The browser side: serves the page, carries its signalling, runs the browser with a fresh profile.
class BrowserPeer {
public:
    explicit BrowserPeer(Browser browser) : m_kind(browser) {}

    // Asked to quit first: Firefox then takes its content processes down with it.
    ~BrowserPeer() { vornix::test::quitAsDesktop(m_browser); }

    static QString executable(Browser browser)
    {
        if (browser == Browser::chromium) {
            return QStandardPaths::findExecutable(QStringLiteral("chromium"));
        }
        const QString esr = QStandardPaths::findExecutable(QStringLiteral("firefox-esr"));
        return esr.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("firefox")) : esr;
    }

    // A picture the page's viewer showed: its number, on which line, and when (milliseconds since
    // the epoch, the machine's clock).
    struct Shown {
        QString mid;
        int number = 0;
        int width = 0;
        double at = 0;
    };

    // role "answer": the page answers our offer; "offer": the page offers. `options`: more query
    // items of the page ("noh264=1", "declinewebcam=1", "viewer=1").
    bool start(const QString& role, const QString& options = {})
    {
        if (!m_http.listen(QHostAddress::LocalHost, 0) || !m_signalling.listen(QHostAddress::LocalHost, 0)) {
            return false;
        }
        QObject::connect(&m_http, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = m_http.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                    if (!s->readAll().contains("\r\n\r\n")) {
                        return; // the request head is small; anything else waits for the rest
                    }
                    const QByteArray body(kPage);
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: "
                             + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        QObject::connect(&m_signalling, &QWebSocketServer::newConnection, [this] {
            m_socket = m_signalling.nextPendingConnection();
            m_socket->setParent(&m_signalling); // the server hands it over without an owner
            QObject::connect(m_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
                const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
                const QString type = m.value("type").toString();
                if (type == "stats") {
                    m_stats = m;
                    m_statsAt.push_back({std::chrono::steady_clock::now(), m});
                } else if (type == "shown") {
                    m_shown.push_back({m.value("mid").toString(), m.value("n").toInt(), m.value("width").toInt(),
                                       m.value("at").toDouble()});
                } else if (type == "candidate") {
                    if (onCandidate) {
                        onCandidate(m);
                    }
                } else {
                    m_messages.push_back(m);
                }
            });
        });
        m_profile = std::make_unique<QTemporaryDir>();
        const QString url = QStringLiteral("http://127.0.0.1:%1/?role=%2&ws=ws://127.0.0.1:%3/%4")
                                .arg(m_http.serverPort())
                                .arg(role)
                                .arg(m_signalling.serverPort())
                                .arg(options.isEmpty() ? QString() : "&" + options);
        m_browser.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_browser, &QProcess::readyRead, [this] { m_output += m_browser.readAll(); });
        if (m_kind == Browser::firefox) {
            QFile prefs(m_profile->filePath(QStringLiteral("user.js")));
            if (!prefs.open(QIODevice::WriteOnly) || prefs.write(kFirefoxPrefs) < 0) {
                return false;
            }
            prefs.close();
            m_browser.start(executable(m_kind), {"--headless", "--no-remote", "--profile", m_profile->path(), url});
        } else {
            m_browser.start(executable(m_kind),
                            {"--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                             "--disable-component-update", "--disable-sync", "--no-first-run",
                             "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
                             "--autoplay-policy=no-user-gesture-required",
                             // Candidates on loopback, with their addresses (not mDNS names).
                             "--allow-loopback-in-peer-connection", "--disable-features=WebRtcHideLocalIpsWithMdns",
                             "--user-data-dir=" + m_profile->path(), url});
        }
        return m_browser.waitForStarted(30000);
    }

    void send(const QJsonObject& m)
    {
        if (m_socket) {
            m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact)));
        }
    }

    // The first message of a type, waiting for it.
    std::optional<QJsonObject> await(const QString& type, int timeoutMs = kArrivalMs)
    {
        std::optional<QJsonObject> found;
        waitUntil(
            [&] {
                for (const auto& m : m_messages) {
                    if (m.value("type").toString() == type || m.value("type").toString() == "error") {
                        found = m;
                        return true;
                    }
                }
                return m_browser.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return found && found->value("type").toString() == type ? found : std::nullopt;
    }

    std::vector<QJsonObject> messagesOf(const QString& type) const
    {
        std::vector<QJsonObject> out;
        for (const auto& m : m_messages) {
            if (m.value("type").toString() == type) {
                out.push_back(m);
            }
        }
        return out;
    }

    // What the page last reported of one inbound stream (by kind; video by its mid).
    QJsonObject inbound(const QString& kind, const QString& mid = {}) const
    {
        for (const auto& v : m_stats.value("inbound").toArray()) {
            const QJsonObject s = v.toObject();
            if (s.value("kind").toString() == kind && (mid.isEmpty() || s.value("mid").toString() == mid)) {
                return s;
            }
        }
        return {};
    }

    QString diagnostics() const
    {
        QString out = QStringLiteral("page messages:\n");
        for (const auto& m : m_messages) {
            out += QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact)).left(300) + "\n";
        }
        out += "last stats: " + QString::fromUtf8(QJsonDocument(m_stats).toJson(QJsonDocument::Compact)) + "\n";
        out += "browser output (tail):\n" + QString::fromUtf8(m_output.right(3000));
        return out;
    }

    const std::vector<Shown>& shown() const { return m_shown; }
    // Every statistics report of the page, with when it arrived.
    const std::vector<std::pair<std::chrono::steady_clock::time_point, QJsonObject>>& statsHistory() const
    {
        return m_statsAt;
    }

    std::function<void(const QJsonObject&)> onCandidate;

private:
    Browser m_kind;
    QTcpServer m_http;
    QWebSocketServer m_signalling{QStringLiteral("interop"), QWebSocketServer::NonSecureMode};
    QWebSocket* m_socket = nullptr;
    QProcess m_browser;
    QByteArray m_output;
    std::unique_ptr<QTemporaryDir> m_profile;
    std::vector<QJsonObject> m_messages;
    QJsonObject m_stats;
    std::vector<std::pair<std::chrono::steady_clock::time_point, QJsonObject>> m_statsAt;
    std::vector<Shown> m_shown;
};

// Candidates of the engine go to the page.
class ForwardingDelegate : public RecordingDelegate {
public:
    BrowserPeer* browser = nullptr;
    void webRTCClientDidGenerateCandidate(WebRTCClientProtocol&, const IceCandidate& c) override
    {
        if (browser) {
            QJsonObject m{{"type", "candidate"}, {"candidate", c.sdp}, {"sdpMLineIndex", c.sdpMLineIndex}};
            if (c.sdpMid) {
                m.insert("sdpMid", *c.sdpMid);
            }
            browser->send(m);
        }
    }
};

// One direction of the network that loses a burst of the screen line's media packets (by payload
// type: retransmissions and reports still pass) once the first of them went through. Streaming
// threads read it.
struct ScreenPacketBurst {
    static constexpr int kBefore = 60;
    static constexpr int kLost = 40;
    std::atomic<int> payloadType{-1}; // none until negotiated
    std::atomic<int> seen{0};

    bool passes(const std::uint8_t* data, std::size_t size)
    {
        // SRTP keeps the RTP header in clear; STUN and DTLS do not start with version 2.
        if (size < 12 || (data[0] >> 6) != 2 || (data[1] & 0x7f) != payloadType.load()) {
            return true;
        }
        const int n = seen.fetch_add(1);
        return n < kBefore || n >= kBefore + kLost;
    }
    bool over() const { return seen.load() >= kBefore + kLost; }
};

// One browser the engine calls, and how.
struct Peer {
    Browser browser;
    const char* name;
    const char* pageOptions; // more query items of the page
    bool withoutH264;        // the browser has no H264 at all
};
const Peer kChromium{Browser::chromium, "Chromium", "", false};
const Peer kChromiumWithoutH264{Browser::chromium, "ChromiumWithoutH264", "noh264=1", true};
const Peer kFirefox{Browser::firefox, "Firefox", "", true};

void PrintTo(const Peer& peer, std::ostream* out)
{
    *out << peer.name;
}

std::string peerName(const ::testing::TestParamInfo<Peer>& info)
{
    return info.param.name;
}

// A tone to send, and a sink that counts the decoded audio the browser sends.
class ToneAndCounter final : public AudioEndpoints {
public:
    explicit ToneAndCounter(std::shared_ptr<std::atomic<int>> counter) : m_counter(std::move(counter)) {}
    GstElement* makeSource(const std::string&) override
    {
        GstElement* src = gst_element_factory_make("audiotestsrc", nullptr);
        g_object_set(src, "is-live", TRUE, "wave", 0 /* sine */, nullptr);
        return src;
    }
    GstElement* makeSink(const std::string&) override
    {
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, "signal-handoffs", TRUE, nullptr);
        auto* held = new std::shared_ptr<std::atomic<int>>(m_counter);
        g_signal_connect_data(
            sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer user) {
                (*static_cast<std::shared_ptr<std::atomic<int>>*>(user))->fetch_add(1);
            }),
            held, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<std::atomic<int>>*>(p); },
            GConnectFlags(0));
        return sink;
    }

private:
    std::shared_ptr<std::atomic<int>> m_counter;
};

class BrowserInterop : public ::testing::TestWithParam<Peer> {
protected:
    void SetUp() override
    {
        if (BrowserPeer::executable(GetParam().browser).isEmpty()) {
            GTEST_SKIP() << (GetParam().browser == Browser::chromium ? "chromium" : "firefox-esr")
                         << " is not installed (scripts/bootstrap installs it)";
        }
        audioBuffers = std::make_shared<std::atomic<int>>(0);
        ConnectionOptions options = loopbackOptions();
        options.audio = std::make_shared<ToneAndCounter>(audioBuffers);
        options.network.outgoing = toBrowserNetwork;
        options.network.incoming = fromBrowserNetwork;
        client = std::make_shared<WebRTCClient>(vornix::platform::Clock::system(), options);
        client->setPeerId(vornix::peer::PeerID("web-user"));
        client->setRemoteClient(vornix::peer::PeerClientKind::web);
        delegate = std::make_shared<ForwardingDelegate>();
        delegate->browser = &browser;
        client->setDelegate(delegate);
        browser.onCandidate = [this](const QJsonObject& m) {
            IceCandidate c{m.value("candidate").toString(), m.value("sdpMLineIndex").toInt(), std::nullopt};
            if (m.contains("sdpMid") && m.value("sdpMid").isString()) {
                c.sdpMid = m.value("sdpMid").toString();
            }
            client->addCandidate(c);
        };
    }

    void TearDown() override
    {
        if (pushTimer) {
            pushTimer->stop();
        }
        if (webcamTimer) {
            webcamTimer->stop();
        }
        if (client) {
            client->close();
            client.reset();
        }
        EXPECT_TRUE(vornix::test::waitForMediaTeardowns(15000));
    }

    // The page's query items: the peer's own and `more`.
    static QString optionsWith(const QString& more)
    {
        QStringList all{QString::fromLatin1(GetParam().pageOptions), more};
        all.removeAll(QString());
        return all.join('&');
    }

    // The engine offers, the page answers, and the engine connects.
    void connectWithTheEngineOffering(const QString& pageOptions = {})
    {
        client->setup(true, {}, false);
        ASSERT_TRUE(browser.start(QStringLiteral("answer"), optionsWith(pageOptions)));
        ASSERT_TRUE(browser.await(QStringLiteral("hello"))) << browser.diagnostics().toStdString();
        auto offer = QCoro::waitFor(client->createOffer());
        ASSERT_TRUE(offer);
        EXPECT_EQ(browserRuleViolations(offer->sdp.toStdString()), std::vector<std::string>{})
            << offer->sdp.toStdString();
        browser.send({{"type", "offer"}, {"sdp", offer->sdp}});
        const auto answer = browser.await(QStringLiteral("answer"));
        ASSERT_TRUE(answer) << "the browser refused the offer\n" << browser.diagnostics().toStdString();
        browserAnswer = answer->value("sdp").toString();
        ASSERT_TRUE(QCoro::waitFor(client->setRemoteDescription(SessionDescription{SdpType::answer, browserAnswer})))
            << browserAnswer.toStdString();
        ASSERT_TRUE(waitUntil([&] { return delegate->sawState(IceConnectionState::connected); }, kArrivalMs))
            << browser.diagnostics().toStdString();
    }

    // Shares a moving picture on the client's screen line (capture cadence: 30 per second).
    void startSharing()
    {
        ASSERT_TRUE(client->addVideoTrack());
        pushTimer = std::make_unique<QTimer>();
        QObject::connect(pushTimer.get(), &QTimer::timeout,
                         [this] { client->pushFrame(testPicture(++pushed, 1280, 720), 0); });
        pushTimer->start(33);
    }

    // Screen video and audio from the browser reach the engine, decoded.
    void expectBrowserMediaAtEngine()
    {
        auto renderer = std::make_shared<CountingRenderer>();
        client->deliverRemoteScreenTrack();
        ASSERT_TRUE(waitUntil([&] { return !delegate->screenTracks.empty(); }, kArrivalMs))
            << browser.diagnostics().toStdString();
        client->addRenderer(renderer, delegate->screenTracks.front());
        EXPECT_TRUE(waitUntil([&] { return renderer->count() >= 10; }, kArrivalMs))
            << "screen frames from the browser: " << renderer->count() << "\n"
            << browser.diagnostics().toStdString();
        EXPECT_TRUE(waitUntil([&] { return !delegate->audioTracks.empty() && audioBuffers->load() >= 20; }, kArrivalMs))
            << "audio buffers from the browser: " << audioBuffers->load() << "\n"
            << browser.diagnostics().toStdString();
    }

    // Screen video and audio from the engine reach the browser, on the right streams.
    void expectEngineMediaAtBrowser(const QString& screenMid)
    {
        EXPECT_TRUE(
            waitUntil([&] { return browser.inbound("video", screenMid).value("frames").toInt() >= 10; }, kArrivalMs))
            << browser.diagnostics().toStdString();
        EXPECT_TRUE(waitUntil([&] { return browser.inbound("audio").value("packets").toInt() >= 20; }, kArrivalMs))
            << browser.diagnostics().toStdString();
        bool screenStream = false;
        bool audioStream = false;
        for (const auto& t : browser.messagesOf("track")) {
            const auto streams = t.value("streams").toArray();
            const QString first = streams.isEmpty() ? QString() : streams.first().toString();
            screenStream = screenStream
                           || (t.value("kind").toString() == "video" && t.value("mid").toString() == screenMid
                               && first == SDPOptimizer::kScreenStreamId);
            audioStream =
                audioStream || (t.value("kind").toString() == "audio" && first == SDPOptimizer::kAudioStreamId);
        }
        EXPECT_TRUE(screenStream && audioStream) << "the browser names the tracks by our stream ids\n"
                                                 << browser.diagnostics().toStdString();
    }

    // The page offers, the engine answers, and the two connect.
    void connectWithTheBrowserOffering(const QString& pageOptions = {})
    {
        client->setup(false, {}, false);
        ASSERT_TRUE(browser.start(QStringLiteral("offer"), optionsWith(pageOptions)));
        const auto offer = browser.await(QStringLiteral("offer"));
        ASSERT_TRUE(offer) << browser.diagnostics().toStdString();
        browserOffer = offer->value("sdp").toString();
        ASSERT_TRUE(QCoro::waitFor(client->setRemoteDescription(SessionDescription{SdpType::offer, browserOffer})));
        auto answer = QCoro::waitFor(client->createAnswer());
        ASSERT_TRUE(answer);
        const std::string offerText = browserOffer.toStdString();
        EXPECT_EQ(browserRuleViolations(answer->sdp.toStdString(), &offerText), std::vector<std::string>{})
            << answer->sdp.toStdString();
        browser.send({{"type", "answer"}, {"sdp", answer->sdp}});
        ASSERT_TRUE(waitUntil([&] { return delegate->sawState(IceConnectionState::connected); }, kArrivalMs))
            << browser.diagnostics().toStdString();
    }

    // A camera picture on the client's webcam line (30 per second).
    void startWebcam()
    {
        webcam = std::make_shared<FrameVideoTrack>(QStringLiteral("webcam0"));
        ASSERT_TRUE(client->addWebcamTrack(webcam));
        webcamTimer = std::make_unique<QTimer>();
        QObject::connect(webcamTimer.get(), &QTimer::timeout,
                         [this] { webcam->deliver(*testPicture(++webcamPushed, 640, 360)); });
        webcamTimer->start(33);
    }

    // The engine's own figures of the screen it sends the browser fill in, as they do toward another
    // app (the host's statistics line and its live statistics read them).
    void expectOwnSendFigures()
    {
        auto figures = [&] {
            const auto d = client->latestDetailedStats();
            return d ? QStringLiteral("%1 encoded, %2 fps, width %3, codec %4")
                           .arg(d->framesEncoded)
                           .arg(d->fps ? *d->fps : -1)
                           .arg(d->frameWidth)
                           .arg(d->codec.value_or(QStringLiteral("?")))
                     : QStringLiteral("none");
        };
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto d = client->latestDetailedStats();
                return d && d->framesEncoded > 0 && d->fps && d->frameWidth == 1280 && d->codec;
            },
            kArrivalMs))
            << "the engine's send figures: " << figures().toStdString();
    }

    // The data channel the other side made opens on both.
    void expectChannelsOpenBothWays()
    {
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto dc = client->channel("control");
                return dc && dc->state() == DataChannelState::Open;
            },
            kArrivalMs))
            << browser.diagnostics().toStdString();
        EXPECT_TRUE(waitUntil(
            [&] {
                for (const auto& m : browser.messagesOf("channel")) {
                    if (m.value("label").toString() == "control") {
                        return true;
                    }
                }
                return false;
            },
            kArrivalMs))
            << browser.diagnostics().toStdString();
    }

    BrowserPeer browser{GetParam().browser};
    QString browserAnswer;
    QString browserOffer;
    std::shared_ptr<FrameVideoTrack> webcam;
    std::unique_ptr<QTimer> webcamTimer;
    int webcamPushed = 0;
    std::shared_ptr<WebRTCClient> client;
    std::shared_ptr<ForwardingDelegate> delegate;
    std::shared_ptr<std::atomic<int>> audioBuffers;
    // The network between the client and the browser: everything passes until a test gives a rule.
    std::shared_ptr<vornix::test::PacketFilterSlot> toBrowserNetwork =
        std::make_shared<vornix::test::PacketFilterSlot>();
    std::shared_ptr<vornix::test::PacketFilterSlot> fromBrowserNetwork =
        std::make_shared<vornix::test::PacketFilterSlot>();
    std::unique_ptr<QTimer> pushTimer;
    int pushed = 0;
};

// The engine calls the browser: every video line is answered with a codec the browser has (none
// is H264 when it has none: every line also offers what it has, and the engine's encoders follow),
// and screen, camera, audio and the data channels arrive both ways.
TEST_P(BrowserInterop, EngineOffersAndTheBrowserAnswers)
{
    ASSERT_NO_FATAL_FAILURE(connectWithTheEngineOffering());
    const SdpDocument answer = SdpDocument::parse(browserAnswer.toStdString());
    for (int i = 0; i < 2; ++i) {
        const SdpSection* s = answer.nthOfKind("video", i);
        ASSERT_TRUE(s && !s->isRejected()) << "video line " << i << " rejected:\n" << browserAnswer.toStdString();
        const auto chosen = SDPOptimizer::answeredCodec(*s);
        ASSERT_TRUE(chosen) << browserAnswer.toStdString();
        if (GetParam().withoutH264) {
            EXPECT_NE(chosen->name, "H264") << browserAnswer.toStdString();
        }
    }
    client->setAudioMuted(false);
    startSharing();
    startWebcam();
    expectEngineMediaAtBrowser(QString::fromStdString(client->screenTransceiver()->mid().value_or("")));
    const QString webcamMid = QString::fromStdString(client->webcamTransceiver()->mid().value_or(""));
    EXPECT_TRUE(
        waitUntil([&] { return browser.inbound("video", webcamMid).value("frames").toInt() >= 10; }, kArrivalMs))
        << "camera frames at the browser\n"
        << browser.diagnostics().toStdString();
    expectBrowserMediaAtEngine();
    expectChannelsOpenBothWays();
    EXPECT_EQ(delegate->mediaErrors.size(), 0u);
    expectOwnSendFigures();
    // Our packets carry the transport-wide sequence numbers the offer named, so the browser sends
    // transport-wide feedback, and the sender's RTP session matches it to what it sent: the
    // congestion control reads each feedback's window.
    const auto& book = client->peerConnection()->reportBook();
    EXPECT_TRUE(waitUntil([&] { return book->transportFeedbackMatched() >= 10; }, kArrivalMs))
        << "transport-wide feedback packets from the browser: " << book->transportFeedbackReceived() << ", matched "
        << book->transportFeedbackMatched() << "\n"
        << browser.diagnostics().toStdString();
    std::printf("[figures] engine as offerer to %s: %llu transport-wide feedback packets received, %llu matched\n",
                GetParam().name, static_cast<unsigned long long>(book->transportFeedbackReceived()),
                static_cast<unsigned long long>(book->transportFeedbackMatched()));
}

// The browser calls the engine: the engine answers with codecs the browser offered, and the media
// and the data channel arrive both ways.
TEST_P(BrowserInterop, BrowserOffersAndTheEngineAnswers)
{
    ASSERT_NO_FATAL_FAILURE(connectWithTheBrowserOffering());
    if (GetParam().withoutH264) {
        EXPECT_FALSE(browserOffer.contains("H264")) << browserOffer.toStdString();
    }
    client->setAudioMuted(false);
    startSharing();
    expectEngineMediaAtBrowser(QString::fromStdString(client->screenTransceiver()->mid().value_or("")));
    expectBrowserMediaAtEngine();
    expectChannelsOpenBothWays();
    EXPECT_EQ(delegate->mediaErrors.size(), 0u);
    expectOwnSendFigures();
    // The answer kept the transport-wide sequence numbers the browser offered: the engine answers
    // the browser's packets with transport-wide feedback, as it claimed.
    const auto& book = client->peerConnection()->reportBook();
    EXPECT_TRUE(waitUntil([&] { return book->transportFeedbackSent() > 0; }, kArrivalMs))
        << browser.diagnostics().toStdString();
    std::printf("[figures] engine as answerer to %s: %llu transport-wide feedback packets sent\n", GetParam().name,
                static_cast<unsigned long long>(book->transportFeedbackSent()));
}

INSTANTIATE_TEST_SUITE_P(Interop, BrowserInterop, ::testing::Values(kChromium, kChromiumWithoutH264, kFirefox),
                         peerName);

// What each browser meets once: lost packets and a declined line.
class BrowserEdges : public BrowserInterop {};

// A burst of the screen line's packets lost each way: both stacks ask for what they missed (or a
// new key frame) and answer the other's requests, so the picture comes back on both sides.
TEST_P(BrowserEdges, ThePictureComesBackOnBothSidesAfterABurstOfLostScreenPackets)
{
    auto toBrowser = std::make_shared<ScreenPacketBurst>();
    auto fromBrowser = std::make_shared<ScreenPacketBurst>();
    toBrowserNetwork->set([toBrowser](const std::uint8_t* d, std::size_t n) { return toBrowser->passes(d, n); });
    fromBrowserNetwork->set([fromBrowser](const std::uint8_t* d, std::size_t n) { return fromBrowser->passes(d, n); });
    ASSERT_NO_FATAL_FAILURE(connectWithTheEngineOffering());
    // The answer takes the offer's payload types, so the screen line's is the same both ways.
    toBrowser->payloadType = client->screenTransceiver()->payloadType();
    fromBrowser->payloadType = client->screenTransceiver()->payloadType();
    startSharing();
    auto renderer = std::make_shared<CountingRenderer>();
    client->deliverRemoteScreenTrack();
    ASSERT_TRUE(waitUntil([&] { return !delegate->screenTracks.empty(); }, kArrivalMs))
        << browser.diagnostics().toStdString();
    client->addRenderer(renderer, delegate->screenTracks.front());
    const QString mid = QString::fromStdString(client->screenTransceiver()->mid().value_or(""));
    auto framesAtBrowser = [&] { return browser.inbound("video", mid).value("frames").toInt(); };

    ASSERT_TRUE(waitUntil([&] { return toBrowser->over() && fromBrowser->over(); }, kArrivalMs))
        << "screen packets seen toward the browser " << toBrowser->seen << ", from it " << fromBrowser->seen << "\n"
        << browser.diagnostics().toStdString();
    const int browserBefore = framesAtBrowser();
    const int engineBefore = renderer->count();
    EXPECT_TRUE(waitUntil([&] { return framesAtBrowser() >= browserBefore + 30; }, kArrivalMs))
        << "frames at the browser: " << browserBefore << " when the burst was over, " << framesAtBrowser() << " now\n"
        << browser.diagnostics().toStdString();
    EXPECT_TRUE(waitUntil([&] { return renderer->count() >= engineBefore + 30; }, kArrivalMs))
        << "frames at the engine: " << engineBefore << " when the burst was over, " << renderer->count() << " now\n"
        << browser.diagnostics().toStdString();
}

// The browser rejects the webcam line (port 0, no transport attributes, as the standard allows
// under BUNDLE): the engine takes the answer, the call runs, and the camera put on the rejected
// line goes nowhere without disturbing anything.
TEST_P(BrowserEdges, ABrowserThatRejectsTheWebcamLineIsStillCalled)
{
    ASSERT_NO_FATAL_FAILURE(connectWithTheEngineOffering(QStringLiteral("declinewebcam=1")));
    const SdpDocument answer = SdpDocument::parse(browserAnswer.toStdString());
    ASSERT_TRUE(answer.nthOfKind("video", 1) && answer.nthOfKind("video", 1)->isRejected())
        << browserAnswer.toStdString();
    EXPECT_EQ(SDPOptimizer::firstVideoCodecPerSection(answer).at(1), "none");
    client->setAudioMuted(false);
    startSharing();
    startWebcam();
    expectEngineMediaAtBrowser(QString::fromStdString(client->screenTransceiver()->mid().value_or("")));
    expectBrowserMediaAtEngine();
    expectChannelsOpenBothWays();
    EXPECT_EQ(delegate->mediaErrors.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Interop, BrowserEdges, ::testing::Values(kChromium, kFirefox), peerName);

int secondsFromEnvironment(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

double epochMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

QString machineLoad()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2) : QStringLiteral("?");
}

// A viewer in a browser watches the engine share a screen that changes wholly every frame, for
// two minutes: the engine stamps a number into each picture and notes when it pushed it; the page
// reads the number off each picture as it is presented and says when. The delay between the two,
// end to end (encoding, network, the browser's jitter buffer, decoding, presentation), stays
// under a second at the 95th percentile: the sender gives way to what the viewer can take.
//
// Disabled while the bound fails (run it with --gtest_also_run_disabled_tests): Firefox negotiates
// transport-wide feedback, so it sends no receiver estimate, and its receiver reports show neither
// loss nor a longer round trip while its decoder falls behind. The sender now stops growing at
// what the picture needs and lowers its frame rate and picture while its own encoder is overused,
// which bounds the delay when the viewer decodes about as fast as we encode; a Firefox that
// decodes VP9 at half our pace on a busy machine still queues seconds of pictures, and nothing it
// sends tells us so.
class BrowserViewer : public BrowserInterop {};

TEST_P(BrowserViewer, DISABLED_TheDelayToAViewerOfAChangingScreenStaysBounded)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under a sanitizer, encoding a wholly changing picture alone falls to a few a second.
    GTEST_SKIP() << "measures the sender's pace against a browser viewer, not the machine; not under a sanitizer";
#endif
    // VORNIX_BROWSER_VIEWER_CODEC=VP8 has the page answer with that codec first, to compare.
    const QString prefer = qEnvironmentVariable("VORNIX_BROWSER_VIEWER_CODEC");
    ASSERT_NO_FATAL_FAILURE(connectWithTheEngineOffering(QStringLiteral("viewer=1")
                                                         + (prefer.isEmpty() ? QString() : "&prefer=" + prefer)));
    const QString mid = QString::fromStdString(client->screenTransceiver()->mid().value_or(""));
    const auto chosen =
        SDPOptimizer::answeredCodec(*SdpDocument::parse(browserAnswer.toStdString()).nthOfKind("video", 0));
    ASSERT_TRUE(client->addVideoTrack());
    const auto branch = client->screenTransceiver()->videoBranch();
    ASSERT_TRUE(branch);

    // Pictures at 30 a second, each numbered, with when it left for the encoder.
    std::map<int, double> pushedAt;
    int pushed = 0;
    QTimer pusher;
    QObject::connect(&pusher, &QTimer::timeout, [&] {
        ++pushed;
        pushedAt[pushed & 0xffff] = epochMs();
        client->pushFrame(stampedPicture(pushed), 0);
    });
    pusher.start(33);
    auto shownOnScreenLine = [&] {
        return std::count_if(browser.shown().begin(), browser.shown().end(),
                             [&](const BrowserPeer::Shown& s) { return s.mid == mid; });
    };
    ASSERT_TRUE(waitUntil([&] { return shownOnScreenLine() > 0; }, kArrivalMs)) << browser.diagnostics().toStdString();

    // What the engine's congestion control holds to, once a second.
    struct Sample {
        double fps;
        std::int64_t target;
        std::int64_t estimate;
        std::int64_t receiverEstimate;
    };
    std::vector<Sample> samples;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const auto remb = client->peerConnection()->reportBook()->receiverEstimate();
        samples.push_back({branch->effectiveMaxFramerate(), branch->encoderTargetBitrate(),
                           client->sendRate().controller().estimate(), remb ? remb->bitsPerSecond : -1});
    });
    sampler.start(1000);

    const int seconds = secondsFromEnvironment("VORNIX_BROWSER_VIEWER_SECONDS", 120);
    const double from = epochMs();
    const auto fromSteady = std::chrono::steady_clock::now();
    const std::size_t shownBefore = browser.shown().size();
    const std::int64_t encodedBefore = branch->frameFigures().value_or(FrameFigures{}).framesOut;
    vornix::test::spin(seconds * 1000);
    pusher.stop();
    sampler.stop();

    std::vector<double> delays;
    std::vector<double> shownTimes;
    int unread = 0;
    for (std::size_t i = shownBefore; i < browser.shown().size(); ++i) {
        const auto& s = browser.shown()[i];
        if (s.mid != mid || s.at < from) {
            continue;
        }
        shownTimes.push_back(s.at);
        const auto it = pushedAt.find(s.number);
        if (it == pushedAt.end() || it->second > s.at) {
            ++unread; // a number we never pushed: the stamp did not survive
            continue;
        }
        delays.push_back((s.at - it->second) / 1000.0);
    }
    double longestGap = 0;
    for (std::size_t i = 1; i < shownTimes.size(); ++i) {
        longestGap = std::max(longestGap, (shownTimes[i] - shownTimes[i - 1]) / 1000.0);
    }
    // The browser's decoded frames over the run, and its worst ten seconds; where its time went.
    std::vector<std::pair<double, QJsonObject>> inbound; // seconds into the run, the screen line's report
    for (const auto& [at, stats] : browser.statsHistory()) {
        if (at < fromSteady) {
            continue;
        }
        for (const auto& v : stats.value("inbound").toArray()) {
            if (v.toObject().value("kind").toString() == "video" && v.toObject().value("mid").toString() == mid) {
                inbound.push_back({std::chrono::duration<double>(at - fromSteady).count(), v.toObject()});
            }
        }
    }
    auto delta = [](const QJsonObject& a, const QJsonObject& b, const char* key) {
        return b.value(key).toDouble() - a.value(key).toDouble();
    };
    double decodedFps = 0;
    double receivedFps = 0;
    double decodeMs = 0;
    double jitterBufferMs = 0;
    double worstTenSeconds = -1;
    if (inbound.size() >= 2 && inbound.back().first > inbound.front().first) {
        const auto& [t0, a] = inbound.front();
        const auto& [t1, b] = inbound.back();
        decodedFps = delta(a, b, "frames") / (t1 - t0);
        receivedFps = delta(a, b, "received") / (t1 - t0);
        decodeMs = delta(a, b, "frames") > 0 ? delta(a, b, "decodeTime") * 1000 / delta(a, b, "frames") : 0;
        jitterBufferMs =
            delta(a, b, "jitterEmitted") > 0 ? delta(a, b, "jitterDelay") * 1000 / delta(a, b, "jitterEmitted") : 0;
        for (std::size_t i = 0, j = 0; i < inbound.size(); ++i) {
            while (j < inbound.size() && inbound[j].first - inbound[i].first < 10) {
                ++j;
            }
            if (j == inbound.size()) {
                break;
            }
            const double fps =
                delta(inbound[i].second, inbound[j].second, "frames") / (inbound[j].first - inbound[i].first);
            worstTenSeconds = worstTenSeconds < 0 ? fps : std::min(worstTenSeconds, fps);
        }
    }
    const FrameFigures encoder = branch->frameFigures().value_or(FrameFigures{});
    const double encodedFps = double(encoder.framesOut - encodedBefore) / seconds;
    const int requests = inbound.empty() ? 0
                                         : int(delta(inbound.front().second, inbound.back().second, "plis")
                                               + delta(inbound.front().second, inbound.back().second, "firs"));
    const int nacks = inbound.empty() ? 0 : int(delta(inbound.front().second, inbound.back().second, "nacks"));
    auto lowest = [&](auto field) {
        auto v = samples.empty() ? decltype(field(Sample{})){} : field(samples.front());
        for (const auto& s : samples) {
            v = std::min(v, field(s));
        }
        return v;
    };
    const Sample last = samples.empty() ? Sample{} : samples.back();
    std::printf("[figures] %s viewer, %s, %d s, load %s: %zu pictures shown (%d unreadable), delay median %.0f ms, "
                "p95 %.0f ms, max %.0f ms, longest gap %.0f ms\n",
                GetParam().name, chosen ? chosen->name.c_str() : "?", seconds, machineLoad().toLatin1().constData(),
                delays.size(), unread, percentile(delays, 0.5) * 1000, percentile(delays, 0.95) * 1000,
                percentile(delays, 1.0) * 1000, longestGap * 1000);
    std::printf("[figures] %s viewer: received %.1f fps, decoded %.1f fps (worst 10 s: %.1f), %.0f ms a decode, "
                "%.0f ms in the jitter buffer, %d key-frame requests and %d NACKs sent; engine encoded %.1f fps (%.0f "
                "ms a frame)\n",
                GetParam().name, receivedFps, decodedFps, worstTenSeconds, decodeMs, jitterBufferMs, requests, nacks,
                encodedFps,
                encoder.framesOut > 0 ? encoder.totalProcessingTime / double(encoder.framesOut) * 1000.0 : 0.0);
    std::printf("[figures] %s viewer: engine's lowest frame cap %.0f fps, lowest target %lld bit/s, lowest estimate "
                "%lld bit/s; at the end %.0f fps, target %lld, estimate %lld, receiver estimate %lld bit/s\n",
                GetParam().name, lowest([](const Sample& s) { return s.fps; }),
                static_cast<long long>(lowest([](const Sample& s) { return s.target; })),
                static_cast<long long>(lowest([](const Sample& s) { return s.estimate; })), last.fps,
                static_cast<long long>(last.target), static_cast<long long>(last.estimate),
                static_cast<long long>(last.receiverEstimate));
    // At least a picture a second, or there is nothing to judge the delay by.
    ASSERT_GE(delays.size(), std::size_t(seconds)) << browser.diagnostics().toStdString();
    EXPECT_LT(percentile(delays, 0.95), 1.0) << browser.diagnostics().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Interop, BrowserViewer, ::testing::Values(kFirefox), peerName);

} // namespace

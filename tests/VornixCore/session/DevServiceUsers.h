#pragma once
// Two session controllers signed in as the two demo accounts of the development service, on
// loopback, with recording windows and sounds and a clipboard in memory each. Time-outs run on one
// virtual clock shared by both; the waits only let messages travel through the service.
#include "ControllerParts.h"

#include "Platform/UserDefaults.h"

#include "VornixCore/api/ApiRequests.h"
#include "VornixCore/api/Outcomes.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/events/TestModeConfig.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/WebRTCClient.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/media/webcam/WebcamManager.h"
#include "VornixCore/session/ConnectionEvents.h"
#include "VornixCore/session/HostOverlays.h"
#include "VornixCore/session/RingtonePlayer.h"
#include "VornixCore/session/ServerConnectionStatus.h"
#include "VornixCore/session/ServiceAdapters.h"
#include "VornixCore/session/SessionController.h"
#include "support/DevServerFixture.h"
#include "support/ManualClock.h"
#include "support/MediaTeardowns.h"
#include "support/MemoryClipboard.h"
#include "support/TestUtil.h"
#include "tools/devserver/lib/SignalingEndpoint.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace vornix::session::test {

using vornix::callflow::CallState;
using vornix::callflow::Friend;
using vornix::test::waitUntil;

// The account service of one signed-in user, over its own token (the app's client keeps one token
// per process, and this test signs in two users).
class TokenAccount final : public AccountService, public SessionMetricsUploader {
public:
    TokenAccount(QString baseURL, QString token) : m_base(std::move(baseURL)), m_token(std::move(token)) {}
    // A request still waiting is ended here: its reply would otherwise go with the network manager
    // without finishing, and the coroutine waiting on it would never resume or be freed.
    ~TokenAccount() override
    {
        const auto waiting = m_waiting;
        for (QNetworkReply* reply : waiting) {
            reply->abort();
        }
    }
    TokenAccount(const TokenAccount&) = delete;
    TokenAccount& operator=(const TokenAccount&) = delete;

    std::optional<QString> token() const override { return m_token; }
    bool isAuthenticated() const override { return m_token.has_value(); }
    QString cableURL() const override
    {
        QString url = m_base;
        return url.replace(QStringLiteral("http://"), QStringLiteral("ws://")) + QStringLiteral("/cable");
    }
    std::optional<vornix::api::VornixUser> currentUser() const override { return m_user; }
    std::optional<QString> currentUserId() const override
    {
        if (!m_user) {
            return std::nullopt;
        }
        return m_user->id;
    }
    std::optional<QString> currentUserName() const override
    {
        if (!m_user) {
            return std::nullopt;
        }
        return m_user->name;
    }

    // Every co_return names a local: QCoro moves from the object co_return names, so returning
    // the stored user itself would empty it.
    QCoro::Task<vornix::api::Result<vornix::api::VornixUser>> fetchMe() override
    {
        const QByteArray method = "GET";
        const QString path = QStringLiteral("/api/v1/me");
        const std::pair<int, QByteArray> answer = co_await request(method, path);
        vornix::api::Result<vornix::api::VornixUser> result(
            vornix::api::VornixAPIError::of(vornix::api::VornixAPIError::Kind::unauthorized));
        if (answer.first == 401) {
            m_token.reset();
            co_return result;
        }
        const auto me = vornix::api::readMe(answer.first, answer.second);
        if (me.ok()) {
            m_user = me.value().user;
            result = vornix::api::Result<vornix::api::VornixUser>(*m_user);
        } else {
            result = vornix::api::Result<vornix::api::VornixUser>(me.error());
        }
        co_return result;
    }
    QCoro::Task<vornix::api::Result<std::vector<vornix::api::Friend>>> fetchFriends() override
    {
        const QByteArray method = "GET";
        const QString path = QStringLiteral("/api/v1/friends");
        const std::pair<int, QByteArray> answer = co_await request(method, path);
        auto result = vornix::api::readFriends(answer.first, answer.second);
        co_return result;
    }
    QCoro::Task<vornix::api::Result<vornix::api::TurnCredentials>> fetchTurnCredentials() override
    {
        const QByteArray method = "POST";
        const QString path = QStringLiteral("/api/v1/turn_credentials");
        const std::pair<int, QByteArray> answer = co_await request(method, path);
        auto result = vornix::api::readTurnCredentials(answer.first, answer.second);
        co_return result;
    }
    QCoro::Task<void> logout() override
    {
        m_token.reset();
        m_user.reset();
        co_return;
    }
    // Posted as the account client posts it; the outcome is not waited for.
    void reportSessionMetrics(const vornix::stats::SessionMetrics& metrics, const std::optional<QString>& peerId,
                              const std::optional<QString>& callId, qint64 peerCount) override
    {
        const auto body =
            vornix::api::sessionMetricsBody(metrics, peerId, callId, peerCount, QDateTime::currentDateTimeUtc());
        post(QStringLiteral("/api/v1/session_metrics"), QByteArray::fromStdString(body.dump()));
    }

    int requestsInFlight() const { return m_inFlight; }

private:
    void post(const QString& path, const QByteArray& body)
    {
        QNetworkRequest req(QUrl(m_base + path));
        req.setRawHeader("Authorization", "Bearer " + m_token.value_or(QString()).toUtf8());
        req.setRawHeader("Content-Type", "application/json");
        QNetworkReply* reply = m_nam.post(req, body);
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    }

    QCoro::Task<std::pair<int, QByteArray>> request(QByteArray method, QString path)
    {
        QNetworkRequest req(QUrl(m_base + path));
        req.setRawHeader("Authorization", "Bearer " + m_token.value_or(QString()).toUtf8());
        req.setRawHeader("Content-Type", "application/json");
        QNetworkReply* reply = m_nam.sendCustomRequest(req, method, QByteArray("{}"));
        ++m_inFlight;
        m_waiting.insert(reply);
        co_await qCoro(reply).waitForFinished();
        m_waiting.remove(reply);
        --m_inFlight;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        std::pair<int, QByteArray> answer(status, reply->readAll());
        reply->deleteLater();
        co_return answer;
    }

    QString m_base;
    std::optional<QString> m_token;
    std::optional<vornix::api::VornixUser> m_user;
    QNetworkAccessManager m_nam;
    QSet<QNetworkReply*> m_waiting;
    int m_inFlight = 0;
};

// The viewer windows of one user: each peer's window is open; records phases and notices.
class RecordingViewerWindows final : public ViewerControlWindows {
public:
    QStringList notices;
    bool hasViewer(const QString&) const override { return true; }
    void applyControlPhase(const QString&, vornix::callflow::ViewerControlPhase) override {}
    void showNotice(const QString&, const QString& text, double) override { notices << text; }
};

// The toasts shown on every one of a user's viewer windows, with their seconds.
class ViewerToasts final : public ConnectionWindows {
public:
    QStringList shown;
    void showToastOnEveryViewer(const QString& text, double seconds) override
    {
        shown << QStringLiteral("%1 %2s").arg(text).arg(seconds);
    }
};

// The join-request cards of one user: what arrived, was resolved, refused or cleared.
class RecordingKnocks final : public KnockQueue {
public:
    QStringList events;
    void add(const Knock& knock) override
    {
        events << QStringLiteral("add %1 %2%3")
                      .arg(knock.joinRequestId, knock.name, knock.isGuest ? QStringLiteral(" guest") : QString());
    }
    void refused(const QString& id, const std::optional<QString>& code, const QString&) override
    {
        events << QStringLiteral("refused %1 %2").arg(id, code.value_or(QStringLiteral("nil")));
    }
    void resolve(const QString& id, const QString& status, const std::optional<QString>& byName) override
    {
        events << QStringLiteral("resolve %1 %2 by %3").arg(id, status, byName.value_or(QStringLiteral("nil")));
    }
    void clearAll() override { events << QStringLiteral("clear"); }
};

// Counts the decoded frames that reach a viewer window, their size, and keeps the last one.
class FrameCounter final : public vornix::media::VideoRenderer {
public:
    std::atomic<int> frames{0};
    std::atomic<int> width{0};
    std::atomic<int> height{0};
    void setSize(int w, int h) override
    {
        width = w;
        height = h;
    }
    void renderFrame(const vornix::media::PixelBuffer& frame) override
    {
        {
            std::lock_guard guard(m_lock);
            m_last = frame;
        }
        ++frames;
    }
    // The last frame's luma and red-difference values at a point given in fractions of its size;
    // none before an I420 frame arrived.
    std::optional<std::pair<int, int>> lumaAndRed(double x, double y) const
    {
        std::lock_guard guard(m_lock);
        if (!m_last.data || m_last.format != vornix::media::PixelFormat::I420) {
            return std::nullopt;
        }
        const int px = std::clamp(int(x * m_last.width), 0, m_last.width - 1);
        const int py = std::clamp(int(y * m_last.height), 0, m_last.height - 1);
        const auto& bytes = *m_last.data;
        const int luma = bytes[m_last.offsets[0] + std::size_t(py) * m_last.strides[0] + px];
        const int red = bytes[m_last.offsets[2] + std::size_t(py / 2) * m_last.strides[2] + px / 2];
        return std::pair(luma, red);
    }

private:
    mutable std::mutex m_lock;
    vornix::media::PixelBuffer m_last;
};

// The windows that show a host's screen: an open one counts the frames of its connection.
class CountingScreens final : public SharedScreenWindows {
public:
    QStringList log;
    std::map<QString, std::shared_ptr<FrameCounter>> open;

    bool hasViewer(const QString& peerId) const override { return open.count(peerId) > 0; }
    ViewerOpening openViewer(const QString& peerId, const QString& label, const vornix::media::WebRTCClientPtr& client,
                             const vornix::media::VideoTrackPtr& track) override
    {
        auto counter = std::make_shared<FrameCounter>();
        client->addRenderer(counter, track);
        open[peerId] = counter;
        log << QStringLiteral("open %1 %2").arg(peerId, label);
        return ViewerOpening::built;
    }
    void closeViewer(const QString& peerId, const QString& name) override
    {
        open.erase(peerId);
        log << QStringLiteral("close %1 %2").arg(peerId, name);
    }
    int openViewerCount() const override { return int(open.size()); }
    QStringList mutes; // "<peer> muted" or "<peer> unmuted", as shown
    void showRemoteMuted(const QString& peerId, bool muted) override
    {
        mutes << peerId + (muted ? QStringLiteral(" muted") : QStringLiteral(" unmuted"));
    }
    void applyControlPhase(const QString&, vornix::callflow::ViewerControlPhase) override {}
    void closeAllViewers() override
    {
        open.clear();
        log << QStringLiteral("closeAll");
    }
    // Frames shown so far in the window of `peerId`; -1 without one.
    int frames(const QString& peerId) const
    {
        const auto it = open.find(peerId);
        return it == open.end() ? -1 : it->second->frames.load();
    }
};

// A capture whose display the test may move or unplug: it answers for its display from the
// test's script once one is set, and otherwise passes everything to the real capture.
class ScriptedDisplayCapture final : public CaptureControl {
public:
    using Script = std::optional<std::optional<vornix::capture::CapturedDisplayInfo>>;
    ScriptedDisplayCapture(std::unique_ptr<CaptureControl> inner, std::shared_ptr<Script> script)
        : m_inner(std::move(inner))
        , m_script(std::move(script))
    {
    }
    std::optional<vornix::capture::CapturedDisplayInfo> capturedDisplay() const override
    {
        return *m_script ? **m_script : m_inner->capturedDisplay();
    }
    std::optional<vornix::capture::CapturedDisplayInfo> refreshDisplayInfo() override
    {
        return *m_script ? **m_script : m_inner->refreshDisplayInfo();
    }
    bool restartCapture(int width, int height, QString* error) override
    {
        return m_inner->restartCapture(width, height, error);
    }
    void detachDelegate() override { m_inner->detachDelegate(); }
    bool hasDelegate() const override { return m_inner->hasDelegate(); }
    void stopCapture() override { m_inner->stopCapture(); }
    void updateCaptureFps(int fps) override { m_inner->updateCaptureFps(fps); }
    void applyProtectedWindows(const std::set<uint32_t>& ids, std::uint64_t request, PanelProtection& outcomes) override
    {
        m_inner->applyProtectedWindows(ids, request, outcomes);
    }

private:
    std::unique_ptr<CaptureControl> m_inner;
    std::shared_ptr<Script> m_script;
};

// The host's screen as the capture's own synthetic source draws it: 1280x720 at 30 frames a
// second, through the real capture manager and the share's frame path.
class SyntheticShareSource final : public ShareSource {
public:
    // Set: the display the share reports from then on (none: unplugged).
    std::shared_ptr<ScriptedDisplayCapture::Script> display = std::make_shared<ScriptedDisplayCapture::Script>();

    Started start(std::optional<uint32_t>, ShareCaptureClient& delegate) override
    {
        auto manager = std::make_unique<vornix::capture::ScreenCaptureManager>();
        manager->setDelegate(&delegate);
        manager->startSyntheticCapture(1280, 720, 30);
        Started started;
        started.control = std::make_unique<ScriptedDisplayCapture>(
            std::make_unique<ManagerCaptureControl>(std::move(manager)), display);
        started.synthetic = true;
        return started;
    }
};

// The host's overlays over its shared display, as far as these tests look at them.
class RecordingHostOverlays final : public HostOverlays {
public:
    QStringList calls;
    // The pointer drawn over the shared display; none while hidden.
    std::shared_ptr<vornix::collaboration::RemotePointerMarker> pointer;
    void showInkOverlay(const vornix::capture::CapturedDisplayInfo&, vornix::collaboration::InkManager&) override {}
    void hideInkOverlay() override {}
    void redrawInk() override {}
    void showSharingOverlay(const vornix::capture::CapturedDisplayInfo&) override {}
    void hideSharingOverlay() override {}
    void showRemoteCursor(const vornix::capture::CapturedDisplayInfo&,
                          std::shared_ptr<vornix::collaboration::RemotePointerMarker> marker) override
    {
        pointer = std::move(marker);
        calls << QStringLiteral("showPointer");
    }
    void hideRemoteCursor() override
    {
        pointer.reset();
        calls << QStringLiteral("hidePointer");
    }
    void displayChanged(const vornix::capture::CapturedDisplayInfo& display) override
    {
        const QRect& f = display.rootFrame;
        calls << QStringLiteral("display %1x%2+%3+%4").arg(f.width()).arg(f.height()).arg(f.x()).arg(f.y());
    }
    void showAccessibilityWarningIfNeeded() override {}
    std::set<uint32_t> windowIds() const override { return {}; }
};

// The webcam panel at its seam: what the session showed in it.
class CameraPanel final : public WebcamPanel {
public:
    QStringList calls;
    std::vector<vornix::media::VideoTrackPtr> remoteTracks;
    bool shown = false;
    void setOnClose(std::function<void()>) override {}
    void setOnActivate(std::function<void()>) override {}
    bool hasPanel() const override { return shown; }
    bool hasRemote() const override { return shown; }
    void showLocalOnly() override { shown = true; }
    void close() override { shown = false; }
    void setLocalTrack(const vornix::media::VideoTrackPtr&) override {}
    void showLocalCamera() override {}
    void hideLocalCamera() override {}
    void showLocalPlaceholder() override {}
    void updateCameraState(bool) override {}
    void enterPreviewMode() override { calls << "preview"; }
    void exitPreviewMode() override {}
    void showRemotePlaceholder(const std::optional<QString>&, const std::optional<QUrl>&,
                               const std::optional<QString>&) override
    {
    }
    void setRemoteTrack(const vornix::media::VideoTrackPtr& track, bool cameraOn) override
    {
        remoteTracks.push_back(track);
        calls << QStringLiteral("setRemoteTrack %1").arg(cameraOn);
    }
    void removeRemote() override { calls << "removeRemote"; }
    void setRemoteMuted(bool) override {}
    std::optional<int> addPeerTile(const QString&, const QString&, const std::optional<QUrl>&) override { return 2; }
    void setRemoteTrackForPeer(const QString&, const vornix::media::VideoTrackPtr&, const QString&,
                               const std::optional<QUrl>&, bool) override
    {
    }
    void removePeerTile(const QString&) override {}
};

// Counts the frames a track hands it.
struct CountingRenderer final : vornix::media::VideoRenderer {
    std::atomic<int> frames{0};
    void renderFrame(const vornix::media::PixelBuffer&) override { ++frames; }
};

// What a test may put in place of a user's own parts.
struct UserParts {
    ShareSource* shareSource = nullptr;          // none: the synthetic source
    vornix::capture::AppMask* appMask = nullptr; // none: nothing is hidden
};

// One signed-in user's controller with recording windows, negotiation and sounds.
struct User {
    // automation none: this process's own switches. A virtual clock drives the call flow only.
    // realPeers: the controller's own negotiation with real peer connections.
    User(const QString& baseURL, const QString& token, vornix::platform::Clock& clock,
         std::optional<CallDesk::Automation> automation, bool realPeers = false, UserParts parts = {})
        : account(baseURL, token)
    {
        auto deps = rest.dependencies();
        deps.account = &account;
        deps.ringtone = &ringtone;
        deps.windows = &windows;
        if (!realPeers) {
            deps.negotiation = &negotiation;
        }
        deps.metricsUploader = &account;
        deps.eventSink = std::make_shared<SilentSink>();
        deps.clock = &clock;
        // No keep-alive or reconnection while the call clock jumps.
        deps.signalingClock = &clock != &vornix::platform::Clock::system() ? &signalingClock : &clock;
        signalingClients = std::make_unique<WebSocketSignalingClients>(deps.eventSink, *deps.signalingClock);
        deps.makeSignalingClient = signalingClients.get();
        deps.center = &center;
        deps.automation = automation.value_or(CallDesk::Automation::from(vornix::events::TestModeConfig::shared()));
        deps.clipboard = clipboard;
        deps.viewerWindows = &viewers;
        deps.sharedScreenWindows = &screens;
        deps.shareSource = parts.shareSource ? parts.shareSource : &shareSource;
        if (parts.appMask) {
            deps.appMask = parts.appMask;
        }
        deps.knockQueue = &knocks;
        deps.hostOverlays = &overlays;
        deps.hostNotices = &notices;
        deps.connectionWindows = &viewerToasts;
        deps.injectionTrust = &trust;
        deps.webcam = &localCamera;
        deps.webcamPanels = &cameraPanels;
        controller = std::make_unique<SessionController>(std::move(deps));
    }

    // What the app's restore loop does at launch: the stored token confirmed, the session restored.
    QCoro::Task<void> restoreSession()
    {
        const auto me = co_await account.fetchMe();
        if (me.ok())
            controller->sessionRestored();
    }

    QString id() const { return account.currentUserId().value_or(QString()); }
    const CallState& state() const { return controller->callFlow().callState(); }
    bool sees(const QString& userId, Friend::Status status) const
    {
        for (const auto& f : controller->presence().allFriends()) {
            if (f.id == userId) {
                return f.status == status;
            }
        }
        return false;
    }
    QString describePresence() const
    {
        QStringList out{id()};
        for (const auto& f : controller->presence().allFriends()) {
            out << QStringLiteral("%1=%2").arg(f.id).arg(static_cast<int>(f.status));
        }
        return out.join(QLatin1Char(' '));
    }
    bool connected() const
    {
        // As the panel reads it: signed in and the signalling client subscribed.
        const auto* signaling = controller->signaling();
        return deriveServerConnectionStatus(account.isAuthenticated(),
                                            signaling ? std::optional(signaling->isSubscribed()) : std::nullopt)
               == ServerConnectionStatus::connected;
    }

    TokenAccount account;
    RecordingViewerWindows viewers;
    CountingScreens screens;
    SyntheticShareSource shareSource;
    RecordingKnocks knocks;
    RecordingHostOverlays overlays;
    QStringList toasts;
    struct Notices final : HostNotices {
        QStringList& shown;
        explicit Notices(QStringList& list) : shown(list) {}
        void showNotice(const QString& text) override { shown << text; }
    } notices{toasts};
    ViewerToasts viewerToasts;
    bool injectionWorks = false; // whether this user's display takes injected input
    struct Trust final : InjectionTrust {
        bool& works;
        explicit Trust(bool& w) : works(w) {}
        bool isTrusted() override { return works; }
    } trust{injectionWorks};
    vornix::platform::ManualClock signalingClock;
    vornix::platform::NotificationCenter center;
    RecordingWindows windows;
    RecordingNegotiation negotiation;
    RecordingSoundOutput sounds;
    std::shared_ptr<vornix::test::MemoryClipboard> clipboard = std::make_shared<vornix::test::MemoryClipboard>();
    FixedSoundFiles soundFiles{QStringLiteral("/s/vornix-ring.wav")};
    RingtonePlayer ringtone{sounds, soundFiles};
    vornix::media::WebcamManager webcam{std::make_shared<vornix::media::TestPatternCameraBackend>(1, 320, 180),
                                        &cameraDefaults()};
    struct TheCamera final : LocalCamera {
        vornix::media::WebcamManager& made;
        explicit TheCamera(vornix::media::WebcamManager& m) : made(m) {}
        vornix::media::WebcamManager& camera() override { return made; }
    } localCamera{webcam};
    std::vector<CameraPanel*> panels; // every panel made, the newest last
    struct CameraPanels final : WebcamPanelFactory {
        std::vector<CameraPanel*>& made;
        explicit CameraPanels(std::vector<CameraPanel*>& m) : made(m) {}
        std::unique_ptr<WebcamPanel> makePanel() override
        {
            auto panel = std::make_unique<CameraPanel>();
            made.push_back(panel.get());
            return panel;
        }
    } cameraPanels{panels};
    std::unique_ptr<WebSocketSignalingClients> signalingClients; // made with the controller, outlives it
    CameraPanel* panel() const { return dynamic_cast<CameraPanel*>(controller->webcamDesk().window()); }
    ControllerParts rest; // what these tests do not look at
    std::unique_ptr<SessionController> controller;

private:
    vornix::platform::UserDefaults& cameraDefaults()
    {
        auto& defaults =
            vornix::platform::UserDefaults::suite(QStringLiteral("DevServiceCalls.camera.%1").arg(quintptr(this)));
        defaults.removeAll();
        return defaults;
    }
};

class DevServiceCalls : public vornix::test::DevServerTest {
protected:
    void SetUp() override
    {
        server = std::make_unique<vornix::devserver::DevServer>();
        server->setEchoMail(false);
        vornix::devserver::registerSignalingEndpoint(*server);
        QString error;
        ASSERT_TRUE(server->store().loadSeedFile(seedPath(), &error)) << error.toStdString();
        ASSERT_NE(server->listenLoopback(0), 0);
    }

    // Both demo accounts signed in, connected, and each seeing the other online.
    void signInBoth(CallDesk::Automation adaRun = {}, CallDesk::Automation benRun = {}, bool realPeers = false)
    {
        const QString adaToken = signIn(QStringLiteral("ada@vornix.test"), QStringLiteral("ada-dev-password"));
        const QString benToken = signIn(QStringLiteral("ben@vornix.test"), QStringLiteral("ben-dev-password"));
        ada = std::make_unique<User>(server->baseURL(), adaToken, clock, adaRun, realPeers, adaParts);
        ben = std::make_unique<User>(server->baseURL(), benToken, clock, benRun, realPeers);
        ada->restoreSession();
        ben->restoreSession();
        ASSERT_TRUE(waitUntil([&] { return ada->connected() && ben->connected(); }, 60000));
        ASSERT_TRUE(waitUntil(
            [&] {
                // Online by presence, and a contact by the fetched friend list, which may answer later.
                return ada->sees(ben->id(), Friend::Status::online) && ben->sees(ada->id(), Friend::Status::online)
                       && ada->controller->contactName(ben->id()) && ben->controller->contactName(ada->id());
            },
            60000))
            << ada->describePresence().toStdString() << " / " << ben->describePresence().toStdString();
    }

    // Ada calls Ben and his app rings.
    void adaCallsBen()
    {
        ada->controller->inviteUser(ben->id());
        ASSERT_TRUE(waitUntil([&] { return ben->state().isRinging(); }, 60000));
    }

    // Ada calls Ben over real peer connections on loopback; both connected, every channel open.
    void connectRealCall()
    {
        vornix::media::WebRTCClient::installAsDefaultMaker();
        ASSERT_NO_FATAL_FAILURE(signInBoth({}, {}, true));
        ASSERT_NO_FATAL_FAILURE(adaCallsBen());
        ben->controller->acceptIncomingCall();
        ASSERT_TRUE(waitUntil(
            [&] {
                clock.runDue(); // the connected sequence runs on a later turn of the call clock
                return ada->state().kind() == CallState::Kind::connected
                       && ben->state().kind() == CallState::Kind::connected;
            },
            60000))
            << ada->state().description().toStdString() << " / " << ben->state().description().toStdString();
        ASSERT_NO_FATAL_FAILURE(waitForChannels());
    }

    void waitForChannels()
    {
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const auto& [user, peer] : {std::pair(ada.get(), ben.get()), std::pair(ben.get(), ada.get())}) {
                    const auto session = user->controller->peerStore().session(peer->id());
                    if (!session || !session->client()->controlChannelReady()
                        || !session->client()->latencyChannelReady()) {
                        return false;
                    }
                }
                return true;
            },
            60000));
    }

    // Whether Ben's session with Ada came to hold another client than `before` (Ada, the host, made
    // the connection again and Ben answered its fresh offer), the call clock running meanwhile.
    bool benTookAFreshConnection(const vornix::media::WebRTCClientPtr& before)
    {
        return waitUntil(
            [&] {
                clock.runDue();
                const auto session = ben->controller->peerStore().session(ada->id());
                return session && session->client() != before;
            },
            60000);
    }

    // On a connection made again: every channel opens, and both are still in the call once the
    // grace a closed connection gets is over.
    void expectTheCallGoesOn()
    {
        ASSERT_NO_FATAL_FAILURE(waitForChannels());
        clock.advance(ConnectionEvents::peerClosedGrace);
        EXPECT_EQ(ada->state().kind(), CallState::Kind::connected);
        EXPECT_EQ(ben->state().kind(), CallState::Kind::connected);
    }

    void TearDown() override
    {
        settle({ada.get(), ben.get()});
        const bool realPeers = static_cast<bool>(vornix::media::WebRTCClientFactory::maker());
        ada.reset();
        ben.reset();
        DevServerTest::TearDown();
        vornix::media::WebRTCClientFactory::setMaker({}); // real peer connections end with the test
        if (realPeers) {
            // Their pipelines stop on the media engine's worker: the process must not end (and the
            // clock their streaming threads read go) while one still runs.
            EXPECT_TRUE(vornix::test::waitForMediaTeardowns(15000));
        }
    }

    // Lets the users' requests still under way finish: the tasks awaiting a request whose client
    // goes first would stay suspended for good.
    static void settle(std::initializer_list<User*> users)
    {
        waitUntil(
            [&] {
                return std::all_of(users.begin(), users.end(),
                                   [](User* u) { return !u || u->account.requestsInFlight() == 0; });
            },
            10000);
    }

    vornix::platform::ManualClock clock;
    UserParts adaParts;
    std::unique_ptr<User> ada;
    std::unique_ptr<User> ben;
};

} // namespace vornix::session::test

/*
 * Fills a SessionController::Dependencies from one struct that holds the fakes. dependencies()
 * passes out the addresses of the struct's fields, with shared pointers for the event sink, the
 * clipboard and the transfer views, so what the controller does lands in those fields and a test
 * reads it there afterwards. One nested object serves nine small interfaces and writes back into
 * the struct through a reference. Several fields are built from fields declared above them, so
 * their order counts. The struct must stay at one address while a controller made from it lives.
 */
#pragma once
// A complete set of the session controller's dependencies made of named silent or recording fakes,
// so a test states only the parts it changes: build the parts, take dependencies(), replace what
// the test looks at, and make the controller. Every fake outlives the controller made from it
// when the controller is declared after the parts.
#include "SessionFakes.h"

#include "Platform/UserDefaults.h"
#include "VornixCore/capture/mask/AppMask.h"
#include "VornixCore/media/webcam/CameraBackend.h"
#include "VornixCore/media/webcam/WebcamManager.h"
#include "VornixCore/session/RingtonePlayer.h"
#include "VornixCore/session/SessionController.h"
#include "VornixCore/transfer/TossletSurfaces.h"
#include "support/ManualClock.h"
#include "support/MemoryClipboard.h"

#include <cstdint>
#include <map>

namespace vornix::session::test {

// The connection-lost and unreachable cards go to the call's windows; nothing else is shown.
class CallPanelsConnectionWindows final : public ConnectionWindows {
public:
    // Keeps only a reference, so the windows given here must be built earlier and live longer than
    // this object.
    explicit CallPanelsConnectionWindows(CallWindows& windows) : m_windows(windows) {}
    void showConnectionLost(const QString& name, const QString& friendId) override
    {
        // Passing the card on means that a recording CallWindows sees it among its other calls,
        // and a test has one place to look.
        m_windows.showConnectionLost(name, friendId);
    }
    void showPeerUnreachable(const QString& name, const QString& friendId) override
    {
        m_windows.showPeerUnreachable(name, friendId);
    }

private:
    CallWindows& m_windows;
};

class NoCrashNotes final : public CrashNotes {
public:
    void breadcrumb(const QString&, const QString&, const QString&) override {}
    void reportEvent(const QString&, const QVariantMap&) override {}
    void captureMessage(const QString&) override {}
};

// No viewer window opens.
class NoSharedScreens final : public SharedScreenWindows {
public:
    bool hasViewer(const QString&) const override { return false; }
    ViewerOpening openViewer(const QString&, const QString&, const media::WebRTCClientPtr&,
                             const media::VideoTrackPtr&) override
    {
        // Reports success although nothing opens: hasViewer() stays false and openViewerCount()
        // stays 0 afterwards. A test that follows open viewers needs a fake that remembers them.
        return ViewerOpening::built;
    }
    void closeViewer(const QString&, const QString&) override {}
    int openViewerCount() const override { return 0; }
    void showRemoteMuted(const QString&, bool) override {}
    void applyControlPhase(const QString&, callflow::ViewerControlPhase) override {}
};

class NoViewerControlWindows final : public ViewerControlWindows {
public:
    bool hasViewer(const QString&) const override { return false; }
    void applyControlPhase(const QString&, callflow::ViewerControlPhase) override {}
    void showNotice(const QString&, const QString&, double) override {}
};

// Records "add <id>" per knock.
class KnockNames final : public KnockQueue {
public:
    QStringList calls;
    // Keeps the join request's id alone. Refusals, resolutions and clearAll() leave no trace, so
    // the list says which knocks arrived and not which are still waiting.
    void add(const Knock& knock) override { calls << QStringLiteral("add ") + knock.joinRequestId; }
    void refused(const QString&, const std::optional<QString>&, const QString&) override {}
    void resolve(const QString&, const QString&, const std::optional<QString>&) override {}
    void clearAll() override {}
};

// Records "present <peer>" per consent card, and counts the times every card went; none is ever
// answered.
class ConsentCards final : public ControlConsent {
public:
    QStringList calls;
    int dismissals = 0;
    void present(const collaboration::ControlConsentTicket& ticket, const QString&, const QStringList&) override
    {
        // One entry per card, in the order presented; the name and the other details of the card
        // are not kept.
        calls << QStringLiteral("present ") + ticket.peerId;
    }
    // Answers false even for a peer whose card was recorded by present(), so a caller never learns
    // from this fake that a card was there.
    bool removeModel(const QString&) override { return false; }
    void dismissAll() override { ++dismissals; }
};

class NoticeTexts final : public HostNotices {
public:
    QStringList shown;
    void showNotice(const QString& text) override { shown << text; }
};

class NoHostOverlays final : public HostOverlays {
public:
    void showInkOverlay(const capture::CapturedDisplayInfo&, collaboration::InkManager&) override {}
    void hideInkOverlay() override {}
    void redrawInk() override {}
    void showSharingOverlay(const capture::CapturedDisplayInfo&) override {}
    void hideSharingOverlay() override {}
    void showRemoteCursor(const capture::CapturedDisplayInfo&,
                          std::shared_ptr<collaboration::RemotePointerMarker>) override
    {
    }
    void hideRemoteCursor() override {}
    void displayChanged(const capture::CapturedDisplayInfo&) override {}
    void showAccessibilityWarningIfNeeded() override {}
    // With no overlays there are no window ids to report, so the set is empty whatever was asked
    // to show before.
    std::set<uint32_t> windowIds() const override { return {}; }
};

// No panels of their own; the install requests' outcomes are kept by number.
class NoPanelProtection final : public PanelProtection {
public:
    std::map<std::uint64_t, vornix::capture::CaptureFilterInstall> outcomes;

    void filterInstalled(const std::set<uint32_t>&) override {}
    void captureEnded() override {}
    void protectionApplied(std::uint64_t request, const vornix::capture::CaptureFilterInstall& outcome) override
    {
        // A later outcome for the same request number replaces the earlier one. If request 3 is
        // reported twice, the map holds one entry for 3, with the second outcome.
        outcomes.insert_or_assign(request, outcome);
    }
};

class NoCelebration final : public FirstCallCelebration {
public:
    void show(const std::optional<QString>&, bool, std::uint64_t) override {}
    // Stays false after show() as well, so code that asks first will find no celebration in its
    // way.
    bool isShowing() const override { return false; }
    void tearDown() override {}
};

// Every capture is refused.
class NoShareSource final : public ShareSource {
public:
    Started start(std::optional<uint32_t>, ShareCaptureClient&) override
    {
        Started started;
        // Only the refusal text is filled in; the control member keeps its default. A source that
        // lets a share begin does the reverse and sets control.
        started.refusal = QStringLiteral("no display in this test");
        return started;
    }
};

class SessionLogLines final : public SessionLogs {
public:
    QStringList ended;
    // Reasons are appended, so a session ended twice shows as two entries.
    void endSession(const QString& reason) override { ended << reason; }
    void setCanUpload(bool) override {}
    void uploadPendingLogs() override {}
};

// Records "start" and "cancel".
class RestoreLoopCalls final : public RestoreLoop {
public:
    QStringList calls;
    void start() override { calls << QStringLiteral("start"); }
    // Every cancel is recorded, also when nothing was started, so a test comparing the whole list
    // sees repeated cancels.
    void cancel() override { calls << QStringLiteral("cancel"); }
};

// Offers get a prompt nobody answers.
class UnansweredTransfers final : public transfer::TossletViewFactory {
public:
    std::shared_ptr<transfer::TossletPromptSurface> makePrompt() override { return std::make_shared<Prompt>(); }
    // There is no strip at all, unlike the prompt, which is an object that ignores what it is
    // told.
    std::shared_ptr<transfer::TossletStripSurface> makeStrip() override { return nullptr; }
    void playSound(const QString&) override {}
    void revealFile(const QString&) override {}

private:
    class Prompt final : public transfer::TossletPromptSurface {
    public:
        void configure(const transfer::TossletMessage::Request&, const transfer::TossletSender&) override {}
        void show() override {}
        void transitionToProgress() override {}
        void update(const transfer::TossletProgress&) override {}
        void setSavedFilePath(const QString&) override {}
        void showSuccess() override {}
        void showFailure(const QString&) override {}
        void showCancelled() override {}
        void dismiss() override {}
    };
};

// The parts, each a field a test may look at or replace in the dependencies it takes.
struct ControllerParts {
    // Members are built in the order they are declared and destroyed in reverse. The clock and the
    // center come first because the app mask below keeps hold of them; moving them under it would
    // hand it objects not yet constructed.
    platform::ManualClock clock;
    platform::NotificationCenter center;
    FakeAccount account;
    RecordingUploader uploader;
    std::shared_ptr<events::SessionEventSink> eventSink = std::make_shared<SilentSink>();
    SessionLogLines sessionLogs;
    RestoreLoopCalls restoreLoop;
    // Holds the latest prefetch only, since each call assigns the whole list, while copied below
    // grows by one entry per text.
    QList<QUrl> prefetched;
    QStringList copied;
    RecordingSoundOutput sounds;
    FixedSoundFiles soundFiles; // none installed
    // Built from the two fields above, which must stay above it.
    RingtonePlayer ringtone{sounds, soundFiles};
    std::shared_ptr<vornix::test::MemoryClipboard> clipboard = std::make_shared<vornix::test::MemoryClipboard>();
    // The lambda empties the named store before the reference is bound, so the webcam manager and
    // the app mask below start without settings left by an earlier instance. The store itself is
    // not owned by this struct; another instance uses the same name and empties it again.
    platform::UserDefaults& defaults = []() -> platform::UserDefaults& {
        auto& d = platform::UserDefaults::suite(QStringLiteral("ControllerParts"));
        d.removeAll();
        return d;
    }();
    // Draws on a test pattern in place of a real camera, and receives the address of the store, so
    // it has to follow defaults.
    media::WebcamManager webcam{std::make_shared<media::TestPatternCameraBackend>(1, 320, 180), &defaults};
    FakeDisplaySleep displaySleep;
    NoShareSource shareSource;
    capture::AppMask appMask{defaults, clock, capture::AppMask::Sources{}, center};
    NoCrashNotes crashNotes;
    struct InjectionWorks final : InjectionTrust {
        // Input injection counts as working from the start, so a grant of control needs no
        // permission prompt. A test of the prompt replaces this part.
        bool isTrusted() override { return true; }
    } injectionTrust;
    RecordingWindows windows;
    // Wraps the recording windows above, so the connection cards appear in that same recording. A
    // test that replaces windows has to replace this too, or the cards go to the old one.
    CallPanelsConnectionWindows connectionWindows{windows};
    NoSharedScreens screens;
    NoViewerControlWindows viewerWindows;
    KnockNames knocks;
    ConsentCards consent;
    NoticeTexts notices;
    NoHostOverlays overlays;
    NoPanelProtection panelProtection;
    struct NoPrompts final : PermissionPrompts {
        void presentPrompt(const PermissionModelPtr&) override {}
        void dismissPrompt() override {}
    } prompts;
    NoCelebration celebration;
    std::shared_ptr<UnansweredTransfers> transfers = std::make_shared<UnansweredTransfers>();
    NoViewerTransfers noViewerTransfers;

    // The application's own parts: avatars and copied text recorded above, no invitation link, never
    // a first call, full motion, the camera above, no rating panel, FakeSignalingClients, no webcam
    // panel.
    struct Application final : AvatarPrefetch,
                               CallLinkMaker,
                               Pasteboard,
                               callflow::FirstCallClaim,
                               MotionPreference,
                               LocalCamera,
                               RatingPanel,
                               SignalingClientMaker,
                               WebcamPanelFactory {
        // Points back at the owner. It is bound to *this when application is initialised, and a
        // copied Application would still write into the first owner.
        ControllerParts& parts;
        explicit Application(ControllerParts& p) : parts(p) {}
        void prefetch(const QList<QUrl>& urls) override { parts.prefetched = urls; }
        QCoro::Task<CallLinkResult> createCallLink() override
        {
            CallLinkResult refused; // a named local: QCoro moves from what co_return names
            co_return refused;
        }
        void writeText(const QString& text) override { parts.copied << text; }
        // Finishes without waiting on anything, because QCoro runs a Task eagerly up to its first
        // suspension.
        QCoro::Task<bool> claimFirstCall() override { co_return false; }
        bool reduceMotion() const override { return false; }
        media::WebcamManager& camera() override { return parts.webcam; }
        void showRatingPanel(const RatingContext&) override {}
        std::unique_ptr<SignalingClient> makeClient(const QString&, signaling::WebSocketSignalingDelegate&,
                                                    const callflow::ActiveSessionSource&) override
        {
            // Each call makes a new client and keeps no handle to it. A test that wants to read
            // what was sent replaces the maker with one that remembers the client's link.
            return std::make_unique<FakeSignalingClient>();
        }
        std::unique_ptr<WebcamPanel> makePanel() override { return nullptr; }
    } application{*this};

    // Everything, wired to the fields above; the signalling clients are FakeSignalingClients and
    // the controller negotiates with its peers itself.
    SessionController::Dependencies dependencies()
    {
        // Each call fills a new struct that refers to the same fields. Replacing a member of the
        // returned struct changes nothing in the parts, and members not assigned here keep the
        // defaults of Dependencies.
        SessionController::Dependencies deps;
        deps.account = &account;
        deps.metricsUploader = &uploader;
        deps.eventSink = eventSink;
        deps.sessionLogs = &sessionLogs;
        // The same object is assigned to nine members; each assignment converts the pointer to the
        // base that member asks for.
        deps.makeSignalingClient = &application;
        // One clock serves both the controller and its signalling, so a single advance moves their
        // timers together.
        deps.clock = &clock;
        deps.signalingClock = &clock;
        deps.center = &center;
        deps.automation = CallDesk::Automation{};
        // Selects the controller's own negotiation. A test can assign a PeerNegotiation pointer to
        // this member to take that work over.
        deps.negotiation = SessionController::Dependencies::OwnPeerRack{};
        deps.restoreLoop = &restoreLoop;
        deps.avatars = &application;
        deps.callLinkCreator = &application;
        deps.pasteboardWriter = &application;
        deps.firstCallClaim = &application;
        deps.reduceMotion = &application;
        deps.ringtone = &ringtone;
        deps.clipboard = clipboard;
        deps.webcam = &application;
        deps.displaySleep = &displaySleep;
        deps.shareSource = &shareSource;
        deps.appMask = &appMask;
        deps.crashNotes = &crashNotes;
        deps.injectionTrust = &injectionTrust;
        deps.windows = &windows;
        deps.connectionWindows = &connectionWindows;
        deps.sharedScreenWindows = &screens;
        deps.viewerWindows = &viewerWindows;
        deps.knockQueue = &knocks;
        deps.controlConsent = &consent;
        deps.hostNotices = &notices;
        deps.hostOverlays = &overlays;
        deps.panelProtection = &panelProtection;
        deps.permissionPrompts = &prompts;
        deps.firstCallCelebration = &celebration;
        deps.tossletViews = transfers;
        deps.viewerTransfers = &noViewerTransfers;
        deps.webcamPanels = &application;
        deps.ratingPanel = &application;
        return deps;
    }
};

} // namespace vornix::session::test

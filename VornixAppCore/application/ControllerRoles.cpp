/*
 * Puts one session controller behind the role interfaces that the windows call. Simple requests
 * pass straight through; others are answered by combining what the controller's call flow, peer
 * store, webcam manager or capture report, with an empty optional or null where there is nothing
 * to tell. The signed-in user comes from the account service instead. Nothing is cached here, so
 * an answer holds for the moment of the call and has to be asked for again after a change.
 */
#include "VornixAppCore/application/ControllerRoles.h"

#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/capture/CaptureFilter.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/capture/mask/AppMask.h"
#include "VornixCore/media/webcam/WebcamManager.h"
#include "VornixCore/session/SessionController.h"
#include "VornixCore/session/ShareCapture.h"

namespace vornix::application {

// The initialisers run in the order the members are declared: the account reference is set, then
// makeInterface() runs with this object while m_controller is still null. The parts made there may
// keep the reference, but a role call that goes through controller() has to wait until this
// constructor is done.
ControllerRoles::ControllerRoles(InterfaceMaker& interface, const session::AccountService& account)
    : m_account(account)
    , m_controller(std::make_unique<session::SessionController>(interface.makeInterface(*this)))
{
}

ControllerRoles::~ControllerRoles() = default;

callflow::CallState ControllerRoles::callState() const
{
    return controller().callFlow().callState();
}

bool ControllerRoles::isMuted() const
{
    return controller().isMuted();
}

void ControllerRoles::toggleMute()
{
    controller().toggleMute();
}

void ControllerRoles::toggleWebcam()
{
    controller().toggleWebcam();
}

void ControllerRoles::endSession(const QString& reason)
{
    controller().endSession(reason);
}

media::WebcamManager& ControllerRoles::camera() const
{
    return controller().webcamManager();
}

// Compares the kind alone, so a call in a state of any other kind counts as not connected.
bool ControllerRoles::isCallConnected() const
{
    return callState().kind() == callflow::CallState::Kind::connected;
}

// Empty when the camera is off, and the setting is then left as it was; otherwise the state after
// the switch. toggleBackgroundBlur() differs: it switches with the camera off too, and logs the
// change.
std::optional<bool> ControllerRoles::toggleBlur()
{
    auto& webcam = camera();
    if (!webcam.isActive())
        return std::nullopt;
    return webcam.toggleBlur();
}

// Empty means the peer store has no session under this id, which callers can tell apart from a
// session in some phase.
std::optional<callflow::ViewerControlPhase> ControllerRoles::controlPhase(const QString& peerId) const
{
    if (const auto session = controller().peerStore().session(peerId))
        return session->viewerControl;
    return std::nullopt;
}

void ControllerRoles::applyViewerControl(const collaboration::ViewerControlEvent& event, const QString& peerId)
{
    controller().applyViewerControl(event, peerId);
}

// Null for an unknown peer, and possibly for a known one: firstPeerAudio() also checks a stored
// session's client before using it.
media::WebRTCClientPtr ControllerRoles::sessionClient(const QString& peerId) const
{
    if (const auto session = controller().peerStore().session(peerId))
        return session->client();
    return nullptr;
}

void ControllerRoles::sendClick(const collaboration::ClickMessage& click, const QString& peerId)
{
    controller().sendClick(click, peerId);
}

void ControllerRoles::sendViewerClipboardToHost(const QString& peerId)
{
    controller().sendViewerClipboardToHost(peerId);
}

void ControllerRoles::requestHostClipboard(const QString& peerId)
{
    controller().requestHostClipboard(peerId);
}

std::optional<QString> ControllerRoles::contactName(const QString& peerId) const
{
    return controller().contactName(peerId);
}

void ControllerRoles::markFeature(int bit)
{
    controller().markFeature(bit);
}

std::optional<QString> ControllerRoles::currentUserName() const
{
    return controller().currentUserName();
}

std::shared_ptr<stats::LatencyMeasurement> ControllerRoles::latencyMeasurement() const
{
    return controller().latencyMeasurement();
}

// Reads the account, not the controller, so the answer does not depend on a call being up.
std::optional<roles::CallPerson> ControllerRoles::signedInUser() const
{
    const auto user = m_account.currentUser();
    if (!user)
        return std::nullopt;
    return roles::CallPerson{user->name, user->avatarURL, user->id};
}

// The call flow names the primary peer and the webcam desk supplies the label and picture for that
// id. Without a primary peer the desk is not asked.
std::optional<roles::CallPerson> ControllerRoles::primaryPeer() const
{
    const auto primary = controller().callFlow().primaryPeerId();
    if (!primary)
        return std::nullopt;
    auto& desk = controller().webcamDesk();
    return roles::CallPerson{desk.label(*primary), desk.avatarURL(*primary), *primary};
}

bool ControllerRoles::switchPreviewCamera()
{
    return camera().switchRunning();
}

roles::CameraChoices ControllerRoles::cameraChoices() const
{
    const auto& webcam = camera();
    roles::CameraChoices choices;
    for (const auto& device : webcam.availableCameras())
        choices.cameras.push_back({device.uniqueID, device.localizedName});
    // With no current device, currentID keeps its initial value and no listed camera is marked
    // through it.
    if (const auto current = webcam.currentDevice())
        choices.currentID = current->uniqueID;
    choices.blurred = webcam.isBlurEnabled();
    return choices;
}

// Takes an id that cameraChoices() gave out and looks it up in a freshly read list, because
// switchCamera() wants the device itself. An id that is no longer listed, such as that of a camera
// unplugged meanwhile, changes nothing.
void ControllerRoles::chooseCamera(const QString& uniqueID)
{
    auto& webcam = camera();
    for (const auto& device : webcam.availableCameras()) {
        if (device.uniqueID == uniqueID) {
            webcam.switchCamera(device);
            return;
        }
    }
}

void ControllerRoles::toggleBackgroundBlur()
{
    auto& webcam = camera();
    // Switched before logging, so the event carries the new blur state along with whether the
    // camera is running.
    const bool blur = webcam.toggleBlur();
    if (const auto& sink = controller().eventSink())
        sink->log(events::kinds::WebcamChange{webcam.isActive(), blur});
}

std::vector<callflow::Friend> ControllerRoles::friends() const
{
    return controller().presence().allFriends();
}

QStringList ControllerRoles::pendingCallParticipants() const
{
    return controller().callFlow().pendingCallParticipants();
}

void ControllerRoles::recordMissedCall(const QString& id, const QString& name)
{
    controller().recordMissedCall(id, name);
}

void ControllerRoles::acceptIncomingCall()
{
    controller().acceptIncomingCall();
}

void ControllerRoles::rejectIncomingCall(const std::optional<QString>& message)
{
    controller().rejectIncomingCall(message);
}

bool ControllerRoles::enterMeetingRoom(const api::MeetingRoom& room)
{
    return controller().enterMeetingRoom(room);
}

bool ControllerRoles::sendAnswerKnock(const QString& joinRequestId, bool admit)
{
    return controller().sendAnswerKnock(joinRequestId, admit);
}

qint64 ControllerRoles::signalingConnectionGeneration() const
{
    return controller().signalingConnectionGeneration();
}

void ControllerRoles::applyProtectedWindows(const std::set<uint32_t>& ids, std::uint64_t request)
{
    controller().applyProtectedWindows(ids, request);
}

void ControllerRoles::stopScreenShareForPrivacy(const QString& reason)
{
    controller().stopScreenShareForPrivacy(reason);
}

void ControllerRoles::fetchLiveStats(std::function<void(const stats::LiveStats&)> completion)
{
    controller().fetchLiveStats(std::move(completion));
}

// Not a coroutine itself: the controller's task goes to the caller, who awaits it.
QCoro::Task<void> ControllerRoles::refreshFriendsList()
{
    return controller().refreshFriendsList();
}

// Asks the peer store, while isCallConnected() asks the call flow, so the two need not agree.
bool ControllerRoles::hasPeer() const
{
    return !controller().peerStore().all().empty();
}

std::optional<events::AudioSnapshotData> ControllerRoles::firstPeerAudio() const
{
    const auto peers = controller().peerStore().all();
    // The emptiness test comes first because front() on an empty list is undefined.
    if (peers.empty() || !peers.front()->client())
        return std::nullopt;
    std::optional<events::AudioSnapshotData> out;
    // The callback writes into a local that is returned straight after, so this relies on
    // fetchAudioStats() calling back before it returns. Null stats leave the result empty.
    peers.front()->client()->fetchAudioStats([&out](const events::AudioSnapshotData* stats) {
        if (stats)
            out = *stats;
    });
    return out;
}

bool ControllerRoles::isSharing() const
{
    return controller().isSharing();
}

void ControllerRoles::reloadMask()
{
    if (capture::AppMask* mask = controller().appMask())
        mask->reloadPreferences();
}

void ControllerRoles::setNotificationsHidden(bool hide)
{
    // The cast gives null both when there is no capture and when the capture is of another kind.
    auto* control = dynamic_cast<session::ManagerCaptureControl*>(controller().shareCapture().capture());
    if (!control)
        return; // the next share reads the stored choice
    capture::ScreenCaptureManager& manager = control->manager();
    // Edits the current set instead of building a new one, so other excluded applications stay
    // excluded. Repeating a choice is harmless: hiding twice still leaves one entry, and erasing
    // an absent id does nothing.
    std::set<QString> ids = manager.excludedBundleIDs();
    if (hide)
        ids.insert(capture::kNotificationCenterBundleID);
    else
        ids.erase(capture::kNotificationCenterBundleID);
    // The set is stored before the filter is applied, so that the filter takes in the new choice.
    manager.setExcludedBundleIDs(ids);
    manager.applyFilter();
}

} // namespace vornix::application

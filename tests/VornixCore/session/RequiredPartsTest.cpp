// The controller's collaborators take what they call at construction: each one made with every part
// but one refuses to exist and names itself and the part that is missing, so a wiring line left out
// stops the assembly instead of leaving its feature silently dead.
#include "SessionPieces.h"

#include "VornixCore/collaboration/ClipboardExchange.h"
#include "VornixCore/session/ControlDesk.h"
#include "VornixCore/session/InkDesk.h"
#include "VornixCore/session/PresenceWatch.h"
#include "VornixCore/session/RemotePointerDesk.h"
#include "VornixCore/session/ShareCapture.h"
#include "support/MemoryClipboard.h"

#include <functional>
#include <stdexcept>

using namespace vornix::session;
using namespace vornix::session::test;

namespace {

class NoConsentCards final : public ControlConsent {
public:
    void present(const vornix::collaboration::ControlConsentTicket&, const QString&, const QStringList&) override {}
    bool removeModel(const QString&) override { return false; }
    void dismissAll() override {}
};

InkDesk::Parts inkParts()
{
    InkDesk::Parts parts;
    parts.hostInkManager = [] { return static_cast<vornix::collaboration::InkManager*>(nullptr); };
    parts.viewerInk = [](const QString&) { return static_cast<vornix::collaboration::InkManager*>(nullptr); };
    parts.showClick = [](const QString&, const vornix::collaboration::ClickMessage&) {};
    parts.myId = [] { return std::optional<QString>(); };
    parts.isHosting = [] { return false; };
    return parts;
}

ControlDesk::Parts controlParts()
{
    ControlDesk::Parts parts;
    parts.isSharing = [] { return false; };
    parts.isContact = [](const QString&) { return false; };
    parts.peerName = [](const QString&) { return std::optional<QString>(); };
    parts.releaseHeldInput = [](const QString&) {};
    parts.injectionAvailable = [] { return false; };
    parts.controlGranted = [](const std::optional<QString>&) { return false; };
    parts.controlEnded = [] {};
    parts.changed = [] {};
    return parts;
}

PresenceWatch::Parts presenceParts()
{
    PresenceWatch::Parts parts;
    parts.endSession = [](const QString&) {};
    parts.refreshFriends = [] {};
    parts.contactName = [](const QString&) { return std::optional<QString>(); };
    return parts;
}

ShareCapture::Parts shareParts()
{
    ShareCapture::Parts parts;
    parts.isSharing = [] { return false; };
    parts.stopScreenShare = [] {};
    parts.protectsAnyWindow = [] { return false; };
    parts.captureEnded = [] {};
    parts.captureStopped = [] {};
    parts.showToast = [](const QString&, double) {};
    return parts;
}

vornix::collaboration::ClipboardExchange::Parts clipboardParts()
{
    vornix::collaboration::ClipboardExchange::Parts parts;
    parts.isSharing = [] { return false; };
    parts.markFeature = [](int) {};
    parts.mayLogNotControlling = [](const QString&) { return true; };
    return parts;
}

class RequiredPartsTest : public SessionPieces {
public:
    void makeInk(InkDesk::Parts parts) { InkDesk desk(*peerStore, std::move(parts)); }
    void makeControl(ControlDesk::Parts parts) { ControlDesk desk(*peerStore, consent, std::move(parts), clock); }
    void makePresence(PresenceWatch::Parts parts)
    {
        PresenceWatch watch(callFlow, *peerStore, presence, ringtone, windows, std::move(parts), clock);
    }
    void makeShare(ShareCapture::Parts parts) { ShareCapture share(*peerStore, std::move(parts)); }
    void makeClipboard(vornix::collaboration::ClipboardExchange::Parts parts)
    {
        vornix::collaboration::ClipboardExchange exchange(
            std::make_shared<vornix::collaboration::ClipboardSync>(std::make_shared<vornix::test::MemoryClipboard>()),
            *peerStore, std::make_shared<SilentSink>(), std::move(parts), clock);
    }
    void makePointer(RemotePointerDesk::Parts parts)
    {
        RemotePointerDesk desk(*peerStore, nullptr, std::move(parts), clock);
    }

    NoConsentCards consent;
};

// One collaborator made with one part taken out (or, with `part` empty, with all of them).
struct Case {
    const char* owner;
    const char* part;
    std::function<void(RequiredPartsTest&)> make;
};

template <class Parts, class Field>
std::function<void(RequiredPartsTest&)> without(Parts (*complete)(), Field Parts::*field,
                                                void (RequiredPartsTest::*make)(Parts))
{
    return [complete, field, make](RequiredPartsTest& test) {
        auto parts = complete();
        if (field) {
            parts.*field = nullptr;
        }
        (test.*make)(std::move(parts));
    };
}

} // namespace

TEST_F(RequiredPartsTest, EachCollaboratorRefusesToBeMadeWithoutAPartAndNamesIt)
{
    using Clip = vornix::collaboration::ClipboardExchange::Parts;
    const std::vector<Case> cases = {
        {"InkDesk", "", without(inkParts, decltype(&InkDesk::Parts::myId){}, &RequiredPartsTest::makeInk)},
        {"InkDesk", "hostInkManager", without(inkParts, &InkDesk::Parts::hostInkManager, &RequiredPartsTest::makeInk)},
        {"InkDesk", "viewerInk", without(inkParts, &InkDesk::Parts::viewerInk, &RequiredPartsTest::makeInk)},
        {"InkDesk", "showClick", without(inkParts, &InkDesk::Parts::showClick, &RequiredPartsTest::makeInk)},
        {"InkDesk", "myId", without(inkParts, &InkDesk::Parts::myId, &RequiredPartsTest::makeInk)},
        {"InkDesk", "isHosting", without(inkParts, &InkDesk::Parts::isHosting, &RequiredPartsTest::makeInk)},
        {"ControlDesk", "",
         without(controlParts, decltype(&ControlDesk::Parts::changed){}, &RequiredPartsTest::makeControl)},
        {"ControlDesk", "isContact",
         without(controlParts, &ControlDesk::Parts::isContact, &RequiredPartsTest::makeControl)},
        {"ControlDesk", "releaseHeldInput",
         without(controlParts, &ControlDesk::Parts::releaseHeldInput, &RequiredPartsTest::makeControl)},
        {"ControlDesk", "controlGranted",
         without(controlParts, &ControlDesk::Parts::controlGranted, &RequiredPartsTest::makeControl)},
        {"ControlDesk", "changed",
         without(controlParts, &ControlDesk::Parts::changed, &RequiredPartsTest::makeControl)},
        {"PresenceWatch", "",
         without(presenceParts, decltype(&PresenceWatch::Parts::endSession){}, &RequiredPartsTest::makePresence)},
        {"PresenceWatch", "endSession",
         without(presenceParts, &PresenceWatch::Parts::endSession, &RequiredPartsTest::makePresence)},
        {"PresenceWatch", "contactName",
         without(presenceParts, &PresenceWatch::Parts::contactName, &RequiredPartsTest::makePresence)},
        {"ShareCapture", "",
         without(shareParts, decltype(&ShareCapture::Parts::isSharing){}, &RequiredPartsTest::makeShare)},
        {"ShareCapture", "stopScreenShare",
         without(shareParts, &ShareCapture::Parts::stopScreenShare, &RequiredPartsTest::makeShare)},
        {"ShareCapture", "showToast",
         without(shareParts, &ShareCapture::Parts::showToast, &RequiredPartsTest::makeShare)},
        {"ClipboardExchange", "",
         without(clipboardParts, decltype(&Clip::isSharing){}, &RequiredPartsTest::makeClipboard)},
        {"ClipboardExchange", "mayLogNotControlling",
         without(clipboardParts, &Clip::mayLogNotControlling, &RequiredPartsTest::makeClipboard)},
        {"RemotePointerDesk", "primaryPeerId",
         [](RequiredPartsTest& t) {
             t.makePointer(
                 {.primaryPeerId = nullptr, .contactName = [](const QString&) { return std::optional<QString>(); }});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.owner) + " without '" + c.part + "'");
        if (std::string(c.part).empty()) {
            EXPECT_NO_THROW(c.make(*this));
            continue;
        }
        try {
            c.make(*this);
            ADD_FAILURE() << "made without its part";
        } catch (const std::invalid_argument& error) {
            const std::string what = error.what();
            EXPECT_NE(what.find(c.owner), std::string::npos) << what;
            EXPECT_NE(what.find(std::string("'") + c.part + "'"), std::string::npos) << what;
        }
    }
}

// The controller's collaborators take what they call at construction: each one made with every part
// but one refuses to exist and names itself and the part that is missing, so a wiring line left out
// stops the assembly instead of leaving its feature silently dead.
#include "SessionPieces.h"

#include "VornixCore/collaboration/ClipboardExchange.h"
#include "VornixCore/session/ShareCapture.h"
#include "support/MemoryClipboard.h"

#include <functional>
#include <stdexcept>

using namespace vornix::session;
using namespace vornix::session::test;

namespace {

// A complete set of callbacks that do nothing. It is built afresh on each call, so a part taken
// out for one case is back for the next.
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

// The same for the clipboard: a full set in which every callback is filled, from which a case
// removes one.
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
    // The object is built and dropped at once, as the test is about the constructor alone. These
    // two functions are public so that pointers to them can be taken outside the fixture.
    void makeShare(ShareCapture::Parts parts) { ShareCapture share(*peerStore, std::move(parts)); }
    void makeClipboard(vornix::collaboration::ClipboardExchange::Parts parts)
    {
        vornix::collaboration::ClipboardExchange exchange(
            std::make_shared<vornix::collaboration::ClipboardSync>(std::make_shared<vornix::test::MemoryClipboard>()),
            *peerStore, std::make_shared<SilentSink>(), std::move(parts), clock);
    }
};

// One collaborator made with one part taken out (or, with `part` empty, with all of them).
struct Case {
    // The owner and the part are searched for in the exception's text, so they must be spelled as
    // the constructors spell them.
    const char* owner;
    const char* part;
    std::function<void(RequiredPartsTest&)> make;
};

// Ties together a function that makes complete parts, the member to clear and the fixture function
// that builds the owner. The template lets both kinds of parts share one table although their
// types differ.
template <class Parts, class Field>
std::function<void(RequiredPartsTest&)> without(Parts (*complete)(), Field Parts::*field,
                                                void (RequiredPartsTest::*make)(Parts))
{
    // The three pointers are captured by value, so the returned function stays valid after this
    // call ends.
    return [complete, field, make](RequiredPartsTest& test) {
        auto parts = complete();
        // A null member pointer means that nothing is taken out, which gives the control cases.
        if (field) {
            // Assigning nullptr empties the callback, just as if its wiring line had been
            // forgotten.
            parts.*field = nullptr;
        }
        (test.*make)(std::move(parts));
    };
}

} // namespace

TEST_F(RequiredPartsTest, EachCollaboratorRefusesToBeMadeWithoutAPartAndNamesIt)
{
    using Clip = vornix::collaboration::ClipboardExchange::Parts;
    // The rows with an empty part are controls: the complete set must be accepted, or a refusal in
    // the other rows would prove nothing. Their decltype(...){} is a null pointer to member of the
    // right type, which a plain nullptr could not give because the field's type would not be
    // deduced.
    const std::vector<Case> cases = {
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.owner) + " without '" + c.part + "'");
        if (std::string(c.part).empty()) {
            EXPECT_NO_THROW(c.make(*this));
            continue;
        }
        try {
            c.make(*this);
            // Reached when the constructor did not throw. Other exception types are not caught
            // here and fail the test through GoogleTest.
            ADD_FAILURE() << "made without its part";
        } catch (const std::invalid_argument& error) {
            const std::string what = error.what();
            EXPECT_NE(what.find(c.owner), std::string::npos) << what;
            // The quotes are part of the search, so a longer name that merely contains this one
            // does not match.
            EXPECT_NE(what.find(std::string("'") + c.part + "'"), std::string::npos) << what;
        }
    }
}

// Remote descriptions that webrtcbin would abort the process on, handed to real clients over real
// webrtcbins: each is refused with its reason in the failure line, the connection stays as it was,
// and the same two clients then negotiate, connect and talk.
#include "WebRTCClientFixture.h"

#include "VornixCore/media/SdpDocument.h"
#include "support/LogCapture.h"

#include <optional>
#include <string>
#include <vector>

using namespace vornix::media;
using namespace vornix::media::test;
using vornix::test::waitUntil;

namespace {

constexpr auto kRefusedLine = "[WebRTC] Failed to set remote description: refused before webrtcbin";

std::vector<std::string> midsOf(const std::string& sdp)
{
    std::vector<std::string> out;
    for (const auto& s : SdpDocument::parse(sdp).sections) {
        out.push_back(s.mid().value_or(std::string()));
    }
    return out;
}

// The description with section `i`'s a=mid line set to `mid`, or left out without one.
std::string withMid(const std::string& sdp, std::size_t i, const std::optional<std::string>& mid)
{
    SdpDocument doc = SdpDocument::parse(sdp);
    auto& lines = doc.sections.at(i).lines;
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (it->rfind("a=mid:", 0) == 0) {
            if (mid) {
                *it = "a=mid:" + *mid;
            } else {
                lines.erase(it);
            }
            break;
        }
    }
    return doc.text();
}

// The description with its a=group line replaced by `lines` (several joined by "\r\n").
std::string withGroup(const std::string& sdp, const std::string& lines)
{
    SdpDocument doc = SdpDocument::parse(sdp);
    for (auto& line : doc.session) {
        if (line.rfind("a=group:", 0) == 0) {
            line = lines;
        }
    }
    return doc.text();
}

std::string joined(const std::vector<std::string>& mids)
{
    std::string out;
    for (const auto& m : mids) {
        out += " " + m;
    }
    return out;
}

struct Hostile {
    const char* name;
    std::string sdp;
};

// Every section under the first one's mid, the bundle naming it once for each: the offer that
// aborted the answering process inside webrtcbin. Then the other ways a bundle can miss its lines.
std::vector<Hostile> hostileVersionsOf(const std::string& sdp)
{
    const auto mids = midsOf(sdp);
    std::string oneMid = sdp;
    for (std::size_t i = 1; i < mids.size(); ++i) {
        oneMid = withMid(oneMid, i, mids[0]);
    }
    const std::vector<std::string> firstTwice{mids[0], mids[0]};
    std::vector<std::string> missing = mids;
    missing.push_back("nowhere");
    std::vector<std::string> twice = mids;
    twice.push_back(mids[1]);
    std::vector<std::string> swapped = mids;
    std::swap(swapped[1], swapped[2]);
    std::string swappedMids = withMid(withMid(sdp, 1, std::string("swap")), 2, mids[1]);
    swappedMids = withMid(swappedMids, 1, mids[2]);
    std::string hidden = sdp;
    hidden.replace(hidden.find("a=mid:" + mids[2]), 6 + mids[2].size(), "a=mid:" + mids[2] + "\na=mid:" + mids[0]);
    return {
        {"every section under one mid",
         withGroup(oneMid, "a=group:BUNDLE" + joined(std::vector<std::string>(mids.size(), mids[0])))},
        {"two sections under one mid", withMid(sdp, 2, mids[1])},
        {"the bundle names a mid no section has", withGroup(sdp, "a=group:BUNDLE" + joined(missing))},
        {"the bundle names a mid twice", withGroup(sdp, "a=group:BUNDLE" + joined(twice))},
        {"a bundled section without a mid", withMid(sdp, 1, std::nullopt)},
        {"two bundle groups", withGroup(sdp, "a=group:BUNDLE " + mids[0] + "\r\na=group:BUNDLE" + joined(mids))},
        {"a duplicate mid behind a bare line feed", hidden},
        {"two sections' mids swapped", withGroup(swappedMids, "a=group:BUNDLE" + joined(swapped))},
    };
}

} // namespace

TEST_F(ClientPairTest, DescriptionsThatWouldAbortWebrtcbinAreRefusedAndTheClientsStillConnect)
{
    vornix::platform::LogCapture log;
    setupBoth();
    const auto offer = QCoro::waitFor(host->createOffer());
    ASSERT_TRUE(offer);
    const std::string offerText = offer->sdp.toStdString();
    ASSERT_GE(midsOf(offerText).size(), 3u) << offerText;

    // The answering side: every hostile offer is refused and leaves the connection untouched.
    for (const auto& hostile : hostileVersionsOf(offerText)) {
        SCOPED_TRACE(hostile.name);
        if (std::string_view(hostile.name) == "two sections' mids swapped") {
            continue; // a first offer names its lines as it likes
        }
        log.clear();
        EXPECT_FALSE(
            QCoro::waitFor(viewer->setRemoteDescription({SdpType::offer, QString::fromStdString(hostile.sdp)})));
        EXPECT_TRUE(log.contains(QString::fromLatin1(kRefusedLine))) << log.dump().toStdString();
        EXPECT_EQ(viewer->peerConnection()->signalingState(), SignalingState::Stable);
        EXPECT_FALSE(viewer->peerConnection()->remoteDescription());
        EXPECT_TRUE(viewer->peerConnection()->transceivers().empty()); // nothing adopted from it
    }
    ASSERT_TRUE(QCoro::waitFor(viewer->setRemoteDescription(*offer)));
    const auto answer = QCoro::waitFor(viewer->createAnswer());
    ASSERT_TRUE(answer);

    // The offering side: an answer that moves or doubles the offer's lines is refused too.
    for (const auto& hostile : hostileVersionsOf(answer->sdp.toStdString())) {
        SCOPED_TRACE(hostile.name);
        log.clear();
        EXPECT_FALSE(
            QCoro::waitFor(host->setRemoteDescription({SdpType::answer, QString::fromStdString(hostile.sdp)})));
        EXPECT_TRUE(log.contains(QString::fromLatin1(kRefusedLine))) << log.dump().toStdString();
        EXPECT_EQ(host->peerConnection()->signalingState(), SignalingState::HaveLocalOffer);
    }
    ASSERT_TRUE(QCoro::waitFor(host->setRemoteDescription(*answer)));
    waitConnected();

    // A participant's later offer on the connection the host holds: refused, not set, and the
    // connection carries on.
    for (const auto& hostile : hostileVersionsOf(answer->sdp.toStdString())) {
        SCOPED_TRACE(hostile.name);
        log.clear();
        EXPECT_EQ(QCoro::waitFor(host->handleRemoteOffer({SdpType::offer, QString::fromStdString(hostile.sdp)})),
                  RemoteOfferOutcome::failed);
        EXPECT_TRUE(log.contains(QString::fromLatin1(kRefusedLine))) << log.dump().toStdString();
        EXPECT_EQ(host->peerConnection()->signalingState(), SignalingState::Stable);
    }
    host->sendData("after the hostile descriptions");
    ASSERT_TRUE(waitUntil([&] { return !viewerDelegate->received["control"].empty(); }, 10000));
    EXPECT_EQ(viewerDelegate->received["control"].back(), "after the hostile descriptions");
}

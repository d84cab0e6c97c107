// A session description from a peer, split at the first NUL into a local description and the
// peer's offer: the rewrite chain as offer and as answer, and the read-only diagnostics.
#include "FuzzSupport.h"

#include "VornixCore/media/SDPOptimizer.h"
#include "support/SdpTextRewrites.h"

#include <string>

namespace SDPOptimizer = vornix::media::SDPOptimizer;

// Results are discarded rather than compared, so an input fails only when a call crashes, throws,
// trips a sanitizer or runs too long. The local text goes through the rewrites and readers on its
// own; the offer joins in for the answer rewrite and the bundle diagnosis.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    // Without a NUL, find gives npos and the whole input is the local description. "a\0b" splits
    // into "a" and "b", while "a\0" gives an offer that is present but empty.
    const std::string sdp = input.substr(0, nul);
    const std::optional<std::string> offer =
        nul == std::string::npos ? std::nullopt : std::optional<std::string>(input.substr(nul + 1));

    (void)vornix::test::sdp::optimize(sdp, false, std::nullopt);
    (void)vornix::test::sdp::optimize(sdp, true, offer);
    (void)vornix::test::sdp::optimize(sdp, false, std::nullopt, 1);
    (void)SDPOptimizer::maxMessageSize(sdp);
    (void)vornix::test::sdp::maxExtmapId(sdp);
    (void)vornix::test::sdp::firstVideoCodecPerSection(sdp);
    (void)vornix::test::sdp::summarizeVideoSections(sdp);
    (void)SDPOptimizer::extractIceUfrag(sdp);
    const auto localBundle = vornix::test::sdp::parseBundleGroup(sdp);
    const auto localMids = SDPOptimizer::parseMSectionMids(sdp);
    if (offer) {
        (void)SDPOptimizer::diagnoseBundleFailure(localBundle, vornix::test::sdp::parseBundleGroup(*offer), localMids,
                                                  SDPOptimizer::parseMSectionMids(*offer));
    }
    // Every line is passed, candidate or not, so both extractors also meet arbitrary text.
    for (const std::string& line : vornix::test::sdp::splitLines(sdp)) {
        (void)SDPOptimizer::extractCandidateType(line);
        (void)SDPOptimizer::extractCandidateProtocol(line);
    }
    return 0;
}

#pragma once
// The line-level steps of the rewrite passes that the rewrite chain runs on a section of its own
// choosing. Internal to media/; the text forms are in SDPOptimizer.h.
#include <cstdint>
#include <string>
#include <vector>

namespace vornix::media::SDPOptimizer::passes {

using Lines = std::vector<std::string>;

// Inserts the playout-delay extension with `id` after the first run of extmap lines of the first
// video section; a video section without extmap lines gets it after its mid line.
void insertPlayoutDelayLine(Lines& lines, std::int64_t id);
// Every profile-level-id keeps its profile and gets the screen's level.
void upgradeH264ProfileLines(Lines& lines);
// An answer's H264 format without a profile-level-id takes the one its offer gave that payload
// type: a peer matches H264 by profile, and an answer without one claims the default (baseline).
void completeH264ProfileLines(Lines& lines, const Lines& offerSectionLines);
// Raises the level to 5.1 on the payload types the offer's section allows asymmetry for.
void raiseH264LevelLines(Lines& lines, const Lines& offerSectionLines);
void addScreenContentLines(Lines& lines);
void addVideoBandwidthHintLines(Lines& lines, int startBitrateKbps, int maxBitrateKbps);

} // namespace vornix::media::SDPOptimizer::passes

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
// Every profile-level-id becomes 640c33.
void upgradeH264ProfileLines(Lines& lines);
// Raises the level to 3.3 on the payload types the offer's section allows asymmetry for.
void raiseH264LevelLines(Lines& lines, const Lines& offerSectionLines);
void addScreenContentLines(Lines& lines);
void addVideoBandwidthHintLines(Lines& lines, int startBitrateKbps, int maxBitrateKbps);

} // namespace vornix::media::SDPOptimizer::passes

#pragma once
// Which screen codec a new peer client prefers: a pure rule over the power reading, and the
// machine's current reading for the app.
#include "VornixCore/stats/VideoQuality.h"

#include <optional>

namespace vornix::stats {

struct PowerReading {
    bool powerSaver = false;     // the desktop's power-saver profile is active
    std::optional<bool> onMains; // none: the supply could not be read
};

// H264 in power-saver mode or off the mains (an unreadable supply counts as off the mains);
// AV1 on the mains.
PreferredCodec resolvedCodec(const PowerReading& power);

// The resolved codec as it will be sent: AV1 cannot be sent here, so it becomes VP9 (the screen's
// base order without it), and an unsendable H264 likewise falls back.
PreferredCodec codecForNewClients(const PowerReading& power, const CodecAvailability& available);

// This machine's reading now (main thread). The power-saver profile is read asynchronously: a
// call sees the answer to the previous call's question, and asks again.
PowerReading currentPowerReading();
PreferredCodec codecForNewClients();

} // namespace vornix::stats

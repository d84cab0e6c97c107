#include "VornixCore/stats/CodecRule.h"

#include "Platform/PowerSupply.h"

namespace vornix::stats {

PreferredCodec resolvedCodec(const PowerReading& power)
{
    if (power.powerSaver) {
        return PreferredCodec::h264;
    }
    return power.onMains.value_or(false) ? PreferredCodec::av1 : PreferredCodec::h264;
}

PreferredCodec codecForNewClients(const PowerReading& power, const CodecAvailability& available)
{
    return sendableCodec(resolvedCodec(power), available);
}

PowerReading currentPowerReading()
{
    // Lives for the process: a reply may come in at any later turn, and the bus connection must not
    // be torn down after the application object is gone.
    static auto* powerSaver = [] {
        auto* mode = new platform::PowerSaverMode();
        mode->refresh();
        return mode;
    }();
    PowerReading reading{powerSaver->isOn(), platform::onMainsPower()};
    powerSaver->refresh();
    return reading;
}

PreferredCodec codecForNewClients()
{
    return codecForNewClients(currentPowerReading(), canSendCodec);
}

} // namespace vornix::stats

#include "VornixCore/media/CallAccounting.h"

#include "Platform/ProcessStats.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/audio/VoiceProcessingAudioDevice.h"
#include "VornixCore/media/gst/LiveElements.h"

#include <chrono>
#include <thread>

namespace vornix::media::CallAccounting {

namespace {

// A pipeline's last reference may still be let go on one of its own threads just after the
// teardown: the line waits this long at most for the call's elements to go.
constexpr auto kSettleLimit = std::chrono::seconds(3);
constexpr int kStillSamples = 4; // 100 ms apart

} // namespace

bool enabled()
{
    return gst::callAccountingSwitch();
}

void callEnded(std::uint64_t generation)
{
    if (!MediaEngine::isStarted()) {
        return; // no media was made
    }
    // The teardowns of the call's connections were handed to the worker before this, in order.
    MediaEngine::shared().runTeardown([generation] {
        VoiceProcessingAudioDevice::waitForDisposals();
        const bool accounting = enabled() && gst::countingLiveElements();
        const auto started = std::chrono::steady_clock::now();
        if (accounting) {
            while (std::chrono::steady_clock::now() - started < kSettleLimit) {
                const auto live = gst::liveElements();
                if (live.webrtcbins == 0 && !live.pipelineNames.contains(QStringLiteral("vornix-voice"))) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        const auto before = accounting ? platform::ProcessStats().sample() : std::nullopt;
        platform::ProcessStats::releaseFreedMemory();
        if (!accounting) {
            return;
        }
        // The streaming threads of the call's pipelines end just after them: the count is taken
        // once it has held still a while (or at the limit).
        platform::ProcessStats stats;
        int threads = -1;
        int still = 0;
        const auto settling = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - settling < kSettleLimit && still < kStillSamples) {
            const auto sample = stats.sample();
            const int count = sample ? sample->threadCount : 0;
            still = count == threads ? still + 1 : 0;
            threads = count;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const auto settledMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        const auto live = gst::liveElements();
        const auto now = stats.sample();
        if (!now) {
            VUru::log(QStringLiteral("[Accounting] call %1 ended: the process figures cannot be read").arg(generation));
            return;
        }
        VUru::log(QStringLiteral("[Accounting] call %1 ended: pipelines=%2 webrtcbins=%3 elements=%4 threads=%5 "
                                 "descriptors=%6 rssKB=%7 rssBeforeTrimKB=%8 heapKB=%9 settledMs=%10 live=[%11] "
                                 "loose=[%12] threadNames=[%13]")
                      .arg(generation)
                      .arg(live.pipelines)
                      .arg(live.webrtcbins)
                      .arg(live.elements)
                      .arg(now->threadCount)
                      .arg(now->descriptorCount)
                      .arg(now->memoryBytes / 1024)
                      .arg(before ? before->memoryBytes / 1024 : 0)
                      .arg(platform::ProcessStats::heapBytesInUse() / 1024)
                      .arg(settledMs)
                      .arg(live.pipelineNames.join(QLatin1Char(',')))
                      .arg(live.looseNames.join(QLatin1Char(',')))
                      .arg(stats.threadNames().join(QLatin1Char(','))));
    });
}

} // namespace vornix::media::CallAccounting

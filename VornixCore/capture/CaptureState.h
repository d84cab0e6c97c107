#pragma once
// What a capture is doing: the live grab loop, the display being captured, the configuration,
// and the generation that orders starts, resizes and filter installs against stops. A stop
// changes the generation and takes the live loop in one locked step; a start checks the
// generation and stores its loop in one locked step too, so a stop can never fall between
// the two and leave a loop running after the stop returned.
#include "VornixCore/capture/CaptureTypes.h"

#include <QSize>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace vornix::capture {

class GrabLoop;

class CaptureState {
public:
    struct Snapshot {
        uint64_t generation = 0;
        std::shared_ptr<GrabLoop> loop;
        std::optional<DisplayInfo> monitor;
        double scaleFactor = 1.0;
        int maxFps = 60;
    };

    uint64_t generation() const { return m_generation.load(); }
    Snapshot snapshot() const;
    std::shared_ptr<GrabLoop> liveLoop() const;

    // A start reached its display: remembered for resizes, installs and the owner.
    void beginStart(const DisplayInfo& monitor, const CapturedDisplayInfo& info, double scaleFactor, int maxFps);
    // A start that ends without a loop forgets its display, unless something newer happened.
    void abandonStart(uint64_t generation);
    // Stores `loop` as the live one when no stop came since `generation`; `replaced` gets the
    // loop it replaces.
    bool storeLoopIfCurrent(uint64_t generation, std::shared_ptr<GrabLoop> loop,
                            std::shared_ptr<GrabLoop>* replaced = nullptr);
    // A stop: a new generation, no loop, no display. Returns the loop that was live.
    std::shared_ptr<GrabLoop> stop();
    // The loop ended by itself: a stop, when it is still the live one.
    bool stopIfLive(const std::shared_ptr<GrabLoop>& loop);

    void setActiveConfig(const StreamConfig& config);
    // Changes the frame rate of the live configuration; the live loop, or nothing when none runs.
    std::shared_ptr<GrabLoop> setLiveFps(int fps);
    // Changes the size of the live configuration when no stop came since `generation`; the live
    // loop, or nothing when none runs or (with `unchanged` set) the configuration has that size.
    std::shared_ptr<GrabLoop> setLiveOutput(uint64_t generation, QSize output, bool* unchanged = nullptr);

    std::optional<CapturedDisplayInfo> capturedDisplay() const;
    void setCapturedDisplay(const CapturedDisplayInfo& info);

private:
    mutable std::mutex m_lock;             // a leaf lock: guards everything below
    std::atomic<uint64_t> m_generation{0}; // read freely; changed under m_lock
    std::shared_ptr<GrabLoop> m_liveLoop;
    std::optional<DisplayInfo> m_monitor; // set early in a start, before the loop
    std::optional<StreamConfig> m_activeConfig;
    double m_scaleFactor = 1.0;
    int m_maxFps = 60;
    std::optional<CapturedDisplayInfo> m_capturedDisplay;
};

} // namespace vornix::capture

#pragma once
// Watches the primary peer's camera picture: a picture that has started and then brings no new
// frame for three checks (about 1.5 s at one check per 0.5 s) is covered by the person's
// placeholder, and uncovered after two checks in a row with new frames. A track that never
// delivered a frame is never called stalled. Pure counting; the webcam panel runs the checks.
#include <QString>

#include <cstdint>

namespace vornix::webcam {

class RemoteFrameMonitor {
public:
    static constexpr double interval = 0.5;
    static constexpr int stalledChecksToCover = 3;
    static constexpr int resumedChecksToUncover = 2;

    struct Check {
        bool logFrames = false; // the frame line is written (not while a flowing count repeats)
        bool cover = false;     // show the placeholder (the panel's remove-remote)
        bool uncover = false;   // take the placeholder away and show the video
        int stalledChecks = 0;
    };

    // A new track: counting starts over.
    void restart()
    {
        m_stalled = 0;
        m_resumed = 0;
        stoppedShown = false;
    }
    // One check with the tile's frame count and whether it shows a placeholder now.
    Check check(std::uint64_t count, bool showsPlaceholder);

    // The panel covered the picture (also set by its own remove-remote, with the count then).
    bool stoppedShown = false;
    std::uint64_t lastCount = 0;

private:
    int m_stalled = 0;
    int m_resumed = 0;
};

} // namespace vornix::webcam

#pragma once
// How many threads a screen's VP9 encoder runs: by the cost of the pictures it encodes, not by the
// processors there are. Each thread costs its own buffers at the encoder's start and a share of
// every picture's hand-offs, which a small picture does not repay: a 640-pixel picture is encoded
// faster by one thread than by eight. Tile columns go with the threads (one per thread, as far as
// the width allows a tile of at least 256 pixels), so that row-based multithreading has a column
// for each.
//
// fitVp9ThreadsToPictures() installs a probe on the encoder's sink pad that sets both before each
// new picture size reaches it (the encoder starts anew at each size and takes them then); it runs
// on the branch's streaming thread.
#include <string>

typedef struct _GstElement GstElement;

namespace vornix::media {

struct Vp9Threads {
    int threads = 1;
    int tileColumnsLog2 = 0;
    bool operator==(const Vp9Threads&) const = default;
};

// For pictures of `width` x `height` on `usableProcessors` processors: one thread below 640 pixels
// wide, two up to 1280x720, four up to 1920x1080, eight above; never more than the processors.
Vp9Threads vp9ThreadsFor(int width, int height, unsigned usableProcessors);

// Logs "[WebRTC] <label> encoder threads N, tile columns M for WxH" when a size changes them.
void fitVp9ThreadsToPictures(GstElement* encoder, const std::string& label);

} // namespace vornix::media

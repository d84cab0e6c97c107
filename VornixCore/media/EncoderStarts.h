#pragma once
// An encoder's starts as its pads see them: a caps event that gives it a new input format starts it
// anew (libvpx makes its buffers and threads at the picture after), and the blank picture a branch
// sends to ready it before the first share is dropped where it leaves the encoder. The probes run on
// the branch's encoding thread and only count, print and hand a waiting warm-up to the main thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

typedef struct _GstBuffer GstBuffer;
typedef struct _GstCaps GstCaps;
typedef struct _GstElement GstElement;

namespace vornix::media {

class VideoSendBranch;

class EncoderStarts {
public:
    // The blank picture's time stamp: one frame in (libvpx takes a first picture at 0 for one that
    // goes back in time), where real pictures carry the pipeline's running time, long past it by
    // the time a call shares.
    static constexpr std::uint64_t kWarmUpPts = 1'000'000'000 / 30;

    // `branch` gets the waiting blank picture once its encoder took the caps for it.
    EncoderStarts(std::string label, bool screen, std::weak_ptr<VideoSendBranch> branch);
    ~EncoderStarts();
    EncoderStarts(const EncoderStarts&) = delete;
    EncoderStarts& operator=(const EncoderStarts&) = delete;

    // Puts the probes on `encoder`'s pads; each holds `starts`.
    static void watch(GstElement* encoder, const std::shared_ptr<EncoderStarts>& starts);
    // A black picture in video range of `width`×`height`, stamped kWarmUpPts; null when it cannot
    // be made.
    static GstBuffer* blankPicture(int width, int height);

    const std::string label;
    const bool screen; // the shared screen's branch, whose steps the frame trace marks
    std::atomic<std::uint64_t> starts{0};
    std::atomic<int> width{0}; // the encoder's input size now
    std::atomic<int> height{0};
    std::atomic<bool> warmUpPending{false};
    // A blank picture of this source size waits for the encoder to take caps of the encoded size:
    // pushed right behind new caps, a picture can be lost on a busy machine.
    std::atomic<int> waitingWidth{0};
    std::atomic<int> waitingHeight{0};
    std::atomic<int> waitingEncodedWidth{0};
    std::atomic<int> waitingEncodedHeight{0};

private:
    struct Probes;

    const std::weak_ptr<VideoSendBranch> m_branch;
    GstCaps* m_lastCaps = nullptr; // encoding thread only
};

} // namespace vornix::media

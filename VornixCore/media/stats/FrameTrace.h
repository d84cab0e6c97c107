#pragma once
// An opt-in trace of the shared screen's frames through the media path, for measuring where the
// time of the remote-control loop goes. With VORNIX_FRAME_TRACE=1 in the environment at start,
// each stage a screen frame passes prints one line on standard output:
//
//   [FrameTrace] <stage> at=<monotonic ns> pts=<ns> [rtp=<RTP time stamp> ssrc=<SSRC>]
//
//   captured  host: the grabber's frame leaves the send branch's source (its time stamp is set)
//   sent      host: the frame's last RTP packet leaves the payloader for the connection
//   received  viewer: the frame's last RTP packet reaches the depayloader (after the jitter buffer)
//   decoded   viewer: the decoder hands the picture on
//   drawn     viewer: a video view draws the picture
//
// A frame is followed through a process by its time stamp (pts) and from host to viewer by its
// RTP time stamp and SSRC. `at` is CLOCK_MONOTONIC, which every process on a machine shares.
// Off (the default), nothing is attached and the view's draw costs one branch on a cached flag.
// The probes run on streaming threads and only print. The test support reads the lines back.
#include <cstdint>
#include <initializer_list>
#include <utility>

typedef struct _GstElement GstElement;

namespace vornix::media::frametrace {

enum class Stage { captured, sent, received, decoded, drawn };
inline constexpr int kStageCount = 5;

// What each kind of line starts with, and each stage's word on it.
inline constexpr char kFrameTag[] = "[FrameTrace] ";
inline constexpr char kShareTag[] = "[ShareTrace] ";
inline constexpr char kInputTag[] = "[InputTrace] ";
const char* stageName(Stage stage);

// Whether the trace is on; the environment is read once, at the first call.
bool enabled();

// Prints one line for `stage` now. For the callers that see frames outside a pad (the view).
void note(Stage stage, std::int64_t pts);

// When the trace is on: one line per buffer leaving (or entering, for a sink pad) `element`'s
// static pad `padName`, with the buffer's time stamp (captured, decoded).
void watchFrames(GstElement* element, const char* padName, Stage stage);
// When the trace is on: one line per RTP packet with the marker bit (a frame's last packet) through
// `element`'s static pad `padName` (sent, received).
void watchPackets(GstElement* element, const char* padName, Stage stage);

// When the trace is on: one line for a step of a share's start, which has no frame yet (the share
// asked for, its tracks added, its capture started, the viewer told):
//
//   [ShareTrace] <step> at=<monotonic ns>
//
// `step` is one word. Any thread.
void mark(const char* step);

// When the trace is on: one line for a step of the viewer's input toward the host, or of the
// viewer's drawing beside it, with whole-number values that belong to it:
//
//   [InputTrace] <step> at=<monotonic ns> [<key>=<integer> ...]
//
//   viewerPress      viewer: the view has the press (server= the display server's time of it, ms)
//   viewerPressSent  viewer: the press was handed to the control channel
//   hostPressReceived host: the press arrived on the control channel's thread
//   hostPressInjected host: the press was posted to the display server
//   viewerDraw       viewer: a video view drew (at= its start; took= its wall time, cpu= its
//                    processor time, queued= its time waiting for a processor, -1 unknown;
//                    between= the main thread's processor time since the draw before it ended; ns)
//
// `step` is one word. Any thread.
void inputMark(const char* step, std::initializer_list<std::pair<const char*, std::int64_t>> values = {});

} // namespace vornix::media::frametrace

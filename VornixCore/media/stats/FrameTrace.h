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
// The probes run on streaming threads and only print.
#include <QString>
#include <QStringView>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

typedef struct _GstElement GstElement;

namespace vornix::media::frametrace {

enum class Stage { captured, sent, received, decoded, drawn };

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

// --- reading the trace back -------------------------------------------------------------------

struct InputMark {
    QString step;
    std::int64_t at = 0;
    std::vector<std::pair<QString, std::int64_t>> values;

    std::optional<std::int64_t> value(QStringView key) const;
    bool operator==(const InputMark&) const = default;
};

// Every input step in a process's output, in order; malformed lines are passed over.
std::vector<InputMark> parseInputMarks(QStringView output);

struct Mark {
    QString step;
    std::int64_t at = 0;

    bool operator==(const Mark&) const = default;
};

// Every share-start step in a process's output, in order; malformed lines are passed over.
std::vector<Mark> parseMarks(QStringView output);

struct Record {
    Stage stage = Stage::captured;
    std::int64_t at = 0;
    std::optional<std::int64_t> pts;
    std::optional<std::uint32_t> rtp;
    std::optional<std::uint32_t> ssrc;

    bool operator==(const Record&) const = default;
};

// The record on one line of a process's output; nothing for any other line or a malformed one.
std::optional<Record> parseLine(QStringView line);
// Every record in a process's output, in order.
std::vector<Record> parseOutput(QStringView output);

// When one frame passed each stage (monotonic ns); a stage the trace lost the frame at is empty,
// and so is every later one that needs it.
struct FramePath {
    std::optional<std::int64_t> captured;
    std::optional<std::int64_t> sent;
    std::optional<std::int64_t> received;
    std::optional<std::int64_t> decoded;
    std::optional<std::int64_t> drawn;

    bool operator==(const FramePath&) const = default;
};

// Follows frames from the host's records to the viewer's. An encoder may shift time stamps by a
// constant (x264 does, by its minimum); the shift is learned as the most frequent difference
// between a sent frame's time stamp and the time stamps of the frames captured just before it.
class Join {
public:
    Join(std::vector<Record> host, std::vector<Record> viewer);

    // The path of the first frame captured at or after `changedAt` that went out (frames dropped
    // before the encoder are passed over). Drawn is the first draw of that picture or a later one
    // (the view draws only the newest picture it has).
    FramePath firstAfter(std::int64_t changedAt) const;

    std::int64_t hostShift() const { return m_hostShift; }
    std::int64_t viewerShift() const { return m_viewerShift; }

private:
    std::vector<Record> m_host;
    std::vector<Record> m_viewer;
    std::int64_t m_hostShift = 0;   // sent pts minus captured pts
    std::int64_t m_viewerShift = 0; // decoded pts minus received pts
};

} // namespace vornix::media::frametrace

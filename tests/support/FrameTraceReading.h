#pragma once
// Reads the frame, share and input trace back out of an app process's output (benches and tests):
// the records of each line, and one frame followed from the host's records to the viewer's.
#include "VornixCore/media/stats/FrameTrace.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vornix::test::frametrace {

using media::frametrace::Stage;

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

} // namespace vornix::test::frametrace

#pragma once
// Where the receiving engine puts the bytes of received files, one file of a transfer at a time:
// chunks go on to disk as they come, so memory per transfer is bounded whatever the file's size.
// Main thread only.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vornix::transfer {

class TossletFileSink {
public:
    virtual ~TossletFileSink() = default;
    // Free bytes where received files go; nothing when that cannot be told.
    virtual std::optional<std::int64_t> availableBytes() const = 0;
    // Starts the next file of a transfer (any unfinished one of it is dropped first); false when
    // it cannot be created.
    virtual bool begin(const QString& transferId, const QString& fileName) = 0;
    // Appends to the transfer's current file; false on a write error (a full disk among others), which
    // a sink that writes behind may report at a later write or at the finish.
    virtual bool write(const QString& transferId, const char* data, std::size_t size) = 0;
    // Gives the whole current file its final name; its path, or nothing when it could not be saved
    // (nothing is then left behind).
    virtual std::optional<QString> finish(const QString& transferId) = 0;
    // Removes the transfer's unfinished file, if any.
    virtual void abort(const QString& transferId) = 0;
};

} // namespace vornix::transfer

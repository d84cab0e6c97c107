#pragma once
// The sizes, counts and times file transfers keep to, on both sides of a call.
#include "VornixCore/transfer/TossletMessage.h"

#include <cstdint>

namespace vornix::transfer {

struct TossletLimits {
    static constexpr std::int64_t chunkSize = 16384;
    static constexpr std::uint64_t bufferHighWater = 1048576;
    static constexpr std::int64_t maxFileSize = 1073741824;
    static constexpr std::int64_t largeFileWarning = 104857600;
    static constexpr double requestTimeout = 30.0;
    static constexpr std::int64_t maxFilesPerTransfer = 256;
    static constexpr std::int64_t maxThumbnailBase64Length = 15000;
    // Offers waiting for the local user's answer; a further one is declined without a prompt.
    static constexpr int kMaxPendingOffers = 8;
    // How long an ended transfer stays findable (a late message about it finds it ended).
    static constexpr double kEndedTransferRetention = 5.0;
    // While the channel is full, the send loop also looks again on its own this often, in case
    // no buffered-amount change arrives.
    static constexpr double kPausedRetryInterval = 0.1;
    // One wake-up of the send loop sends at most this many chunks (while the channel has room): a
    // work item, a lock and a look at the channel's fill per chunk cost more than the chunk.
    static constexpr std::uint32_t kChunksPerWake = 64;
    // Progress messages to the peer: one after every this many chunks of a file.
    static constexpr std::uint32_t kProgressMessageEvery = 64;

    static_assert(maxFileSize / chunkSize <= 65536, "a file's chunk sequence fits 32 bits");
    static_assert(std::int64_t(kChunksPerWake) * chunkSize <= std::int64_t(bufferHighWater),
                  "a wake-up's batch fits what the channel may hold");
    static_assert(std::int64_t(kMaxControlMessageBytes) > maxThumbnailBase64Length, "one thumbnail fits a message");

    enum class FileSizeValidation { ok, large, tooLarge };

    static FileSizeValidation validateFileSize(std::int64_t size)
    {
        if (size <= largeFileWarning) {
            return FileSizeValidation::ok;
        }
        return size <= maxFileSize ? FileSizeValidation::large : FileSizeValidation::tooLarge;
    }
};

} // namespace vornix::transfer

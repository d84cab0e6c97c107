#pragma once
// Storage of converted pictures: a picture's bytes come back here when the last holder (the
// encoder's buffer, on a streaming thread) lets go, and the next push of the same size takes them.
// A few are kept: one being converted, one queued, one in the encoder, one spare.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vornix::media {

class PictureBufferPool {
public:
    static constexpr std::size_t kKept = 4;
    static std::shared_ptr<std::vector<std::uint8_t>> take(const std::shared_ptr<PictureBufferPool>& pool,
                                                           std::size_t size)
    {
        std::unique_ptr<std::vector<std::uint8_t>> bytes;
        {
            std::lock_guard lock(pool->mutex);
            while (!pool->free.empty() && !bytes) {
                bytes = std::move(pool->free.back());
                pool->free.pop_back();
                if (bytes->size() != size) {
                    bytes.reset(); // a size of before; dropped
                }
            }
        }
        if (!bytes) {
            bytes = std::make_unique<std::vector<std::uint8_t>>(size);
        }
        std::weak_ptr<PictureBufferPool> weak = pool;
        return {bytes.release(), [weak](std::vector<std::uint8_t>* returned) {
                    std::unique_ptr<std::vector<std::uint8_t>> owned(returned);
                    if (auto p = weak.lock()) {
                        std::lock_guard lock(p->mutex);
                        if (p->free.size() < kKept) {
                            p->free.push_back(std::move(owned));
                        }
                    }
                }};
    }

private:
    std::mutex mutex;
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> free;
};

} // namespace vornix::media

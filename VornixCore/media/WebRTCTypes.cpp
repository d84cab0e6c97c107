/*
 * Turns raw state numbers into log text, lays out a picture's planes in one shared block, and
 * passes a track's pictures to its renderers. allocate() writes the strides and offsets that
 * plane() reads back, so both depend on planeCount() matching the layout. A track guards its weak
 * renderer list with a mutex and keeps the last size in atomics outside it.
 */
#include "VornixCore/media/WebRTCTypes.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vornix::media {

std::string iceConnectionStateText(int state)
{
    // The state number is the index, so order matters and the bound below must follow the table's
    // length: 7 gives "count", 8 gives "unknown(8)".
    static const char* const names[] = {"new",    "checking",     "connected", "completed",
                                        "failed", "disconnected", "closed",    "count"};
    if (state >= 0 && state <= 7) {
        return names[state];
    }
    return "unknown(" + std::to_string(state) + ")";
}

const char* dataChannelStateName(int state)
{
    switch (state) {
    case 0: return "connecting";
    case 1: return "open";
    case 2: return "closing";
    case 3: return "closed";
    default: return "unknown";
    }
}

int PixelBuffer::planeCount() const
{
    switch (format) {
    case PixelFormat::I420: return 3;
    case PixelFormat::NV12: return 2;
    default: return 1;
    }
}

PixelBuffer PixelBuffer::allocate(PixelFormat format, int width, int height)
{
    PixelBuffer f;
    f.format = format;
    f.width = width;
    f.height = height;
    // Chroma halves round up so an odd last column or row keeps a sample. A 5x3 I420 picture has
    // cw = 3 and ch = 2, hence offsets 15 and 21 and 27 bytes in total.
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    std::size_t total = 0;
    switch (format) {
    case PixelFormat::I420:
        f.strides[0] = width;
        f.strides[1] = cw;
        f.strides[2] = cw;
        f.offsets[1] = static_cast<std::size_t>(width) * height;
        f.offsets[2] = f.offsets[1] + static_cast<std::size_t>(cw) * ch;
        total = f.offsets[2] + static_cast<std::size_t>(cw) * ch;
        break;
    case PixelFormat::NV12:
        f.strides[0] = width;
        // U and V alternate in one plane, so a row holds cw pairs: 6 bytes for a width of 5.
        f.strides[1] = cw * 2;
        f.offsets[1] = static_cast<std::size_t>(width) * height;
        total = f.offsets[1] + static_cast<std::size_t>(cw) * 2 * ch;
        break;
    default:
        f.strides[0] = width * 4;
        total = static_cast<std::size_t>(width) * 4 * height;
        break;
    }
    f.data = std::make_shared<const std::vector<std::uint8_t>>(total, 0);
    return f;
}

std::uint8_t* PixelBuffer::mutablePlane(int index)
{
    return const_cast<std::uint8_t*>(plane(index));
}

const std::uint8_t* PixelBuffer::plane(int index) const
{
    // Borrowed bytes count only while `data` is unset, and only as a single packed plane; another
    // index or a planar format yields null.
    if (borrowed && !data) {
        return index == 0 && planeCount() == 1 ? borrowed + offsets[0] : nullptr;
    }
    if (!data || index < 0 || index >= planeCount()) {
        return nullptr;
    }
    return data->data() + offsets[index];
}

void FrameVideoTrack::addRenderer(const std::shared_ptr<VideoRenderer>& renderer)
{
    if (!renderer) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // Dropping the same renderer along with expired ones keeps a repeated add from drawing
        // each frame twice.
        m_renderers.erase(std::remove_if(m_renderers.begin(), m_renderers.end(),
                                         [&](const auto& w) {
                                             auto s = w.lock();
                                             return !s || s == renderer;
                                         }),
                          m_renderers.end());
        m_renderers.push_back(renderer);
    }
    // A renderer added while frames already flow learns the size now: deliver() tells renderers
    // only when the size changes.
    const int width = m_lastWidth.load();
    const int height = m_lastHeight.load();
    if (width > 0 && height > 0) {
        renderer->setSize(width, height);
    }
}

void FrameVideoTrack::removeRenderer(const std::shared_ptr<VideoRenderer>& renderer)
{
    std::lock_guard lock(m_mutex);
    m_renderers.erase(std::remove_if(m_renderers.begin(), m_renderers.end(),
                                     [&](const auto& w) {
                                         auto s = w.lock();
                                         return !s || s == renderer;
                                     }),
                      m_renderers.end());
}

void FrameVideoTrack::deliver(const PixelBuffer& frame)
{
    if (!isEnabled() || readyState() == TrackReadyState::Ended) {
        return;
    }
    // Must be computed before the stores below overwrite the previous size.
    const bool sizeChanged = frame.width != m_lastWidth.load() || frame.height != m_lastHeight.load();
    m_lastWidth.store(frame.width);
    m_lastHeight.store(frame.height);
    // Strong references keep renderers alive through their calls, made after unlocking so that one
    // may add or remove renderers without deadlock. One removed meanwhile can still get this
    // frame.
    std::vector<std::shared_ptr<VideoRenderer>> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& w : m_renderers) {
            if (auto s = w.lock()) {
                targets.push_back(std::move(s));
            }
        }
    }
    for (const auto& r : targets) {
        if (sizeChanged) {
            r->setSize(frame.width, frame.height);
        }
        r->renderFrame(frame);
    }
}

} // namespace vornix::media

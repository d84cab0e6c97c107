#pragma once
// One webrtcbin data channel. Sends and reads may come from any thread (webrtcbin locks inside);
// events are handed to the owner on the main thread only, and never after detach().
#include "VornixCore/media/WebRTCTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace vornix::media {

class DataChannel : public std::enable_shared_from_this<DataChannel> {
public:
    struct Events {
        std::function<void(DataChannelState)> onStateChange;
        std::function<void(std::vector<std::uint8_t> data, bool isBinary)> onMessage;
        std::function<void(std::uint64_t amount)> onBufferedAmountChange;
    };

    // Takes a reference of `channel`.
    static std::shared_ptr<DataChannel> wrap(GstWebRTCDataChannel* channel);
    ~DataChannel();

    // Main thread: where events go from now on (replaces earlier ones).
    void setEvents(Events events);
    // Main thread: stops all events (before close or when the owner goes).
    void detach();
    std::optional<Events> currentEvents() const; // none once detached

    std::string label() const { return m_label; }
    int channelId() const;
    bool ordered() const;
    int maxRetransmits() const; // -1 when not set
    DataChannelState state() const;
    std::uint64_t bufferedAmount() const;

    // Drops the message unless the channel is open; returns whether it was handed to the channel.
    bool send(const std::uint8_t* data, std::size_t size, bool binary);
    bool send(const std::vector<std::uint8_t>& data, bool binary) { return send(data.data(), data.size(), binary); }
    void close();

private:
    DataChannel() = default;
    void connectSignals();
    struct Guard;

    GstWebRTCDataChannel* m_channel = nullptr;
    std::string m_label;
    std::shared_ptr<Guard> m_guard;
    std::vector<unsigned long> m_handlers; // signal handler ids, disconnected in the destructor
};

} // namespace vornix::media

#pragma once
// One webrtcbin data channel. Sends and reads may come from any thread (webrtcbin locks inside);
// events are handed to the owner on the main thread, and never after detach(). The one exception is
// `onMessageOnChannelThread`: the owner's first look at an arriving message, on the channel's own
// thread, for messages that must not wait for the main thread (a latency ping is answered there).
//
// Inbound messages wait for the main thread in a bounded queue: at most kMaxInboundMessages
// messages and kMaxInboundBytes bytes. While it is full, arriving messages are dropped
// (the newest go; what is queued is delivered in order), with one log line per overflow. The main
// thread takes them a slice at a time (at most kMessagesPerTurn messages or kTurnBudget of its
// time a turn), so a peer's burst shares the main thread with input and paints instead of holding it.
// The sender hears of its buffered amount only when it falls below the low threshold the owner set
// (webrtcbin's "on-buffered-amount-low"), not at every message sent and put on the wire; those
// reports are coalesced too: while one is on its way to the main thread, later ones ride on it.
#include "VornixCore/media/WebRTCTypes.h"

#include <QByteArray>

#include <chrono>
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
    static constexpr std::size_t kMaxInboundMessages = 4096;
    static constexpr std::size_t kMaxInboundBytes = 32 * 1024 * 1024;
    static constexpr std::size_t kMessagesPerTurn = 64;
    static constexpr std::chrono::microseconds kTurnBudget{4000};
    struct Guard; // the state the signal handlers share with the channel (DataChannel.cpp)

    struct Events {
        std::function<void(DataChannelState)> onStateChange;
        std::function<void(QByteArray data, bool isBinary)> onMessage;
        // The buffered amount fell below the low threshold; `amount` is the amount when it runs.
        std::function<void(std::uint64_t amount)> onBufferedAmountLow;
        // Channel thread, before the queue: true when the message was taken there (it then never
        // reaches onMessage). Must return quickly and never wait for the main thread.
        std::function<bool(const QByteArray& data, bool isBinary)> onMessageOnChannelThread;
        // The look is skipped while an earlier message of the channel waits for the main thread or
        // is being delivered there, so what it takes never overtakes them.
        bool channelThreadLookKeepsOrder = false;
    };

    // Takes a reference of `channel`.
    static std::shared_ptr<DataChannel> wrap(GstWebRTCDataChannel* channel);
    ~DataChannel();

    // Main thread: where events go from now on (replaces earlier ones).
    void setEvents(Events events);
    // Main thread: stops all events (before close or when the owner goes). Returns once no
    // channel-thread look is running any more, so the owner may go right after it.
    void detach();
    // Shared, not copied: the main thread looks at them for every message.
    std::shared_ptr<const Events> currentEvents() const; // null once detached

    std::string label() const { return m_label; }
    int channelId() const;
    bool ordered() const;
    int maxRetransmits() const; // -1 when not set
    DataChannelState state() const;
    std::uint64_t bufferedAmount() const;
    // Any thread: onBufferedAmountLow comes when the buffered amount falls from at or above `bytes`
    // to below it. 0 (the default) never.
    void setBufferedAmountLowThreshold(std::uint64_t bytes);

    // Drops the message unless the channel is open; returns whether it was handed to the channel.
    bool send(const std::uint8_t* data, std::size_t size, bool binary);
    bool send(const std::vector<std::uint8_t>& data, bool binary) { return send(data.data(), data.size(), binary); }
    // The same without a copy: the channel holds `data` (shared, never changed) until it went out.
    bool send(const QByteArray& data, bool binary);
    void close();

private:
    DataChannel() = default;
    void connectSignals();

    GstWebRTCDataChannel* m_channel = nullptr;
    std::string m_label;
    std::shared_ptr<Guard> m_guard;
    std::vector<unsigned long> m_handlers; // signal handler ids, disconnected in the destructor
};

} // namespace vornix::media

#include "VornixCore/media/gst/GstSupport.h"

#include "VornixCore/media/DataChannel.h"

#include "Platform/CallbackSlot.h"
#include "Platform/MainQueue.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <utility>

namespace vornix::media {

// Lives on the main thread; signal handlers only post to it.
struct DataChannel::Guard {
    std::mutex mutex;                                  // guards events; never held across a callback
    std::shared_ptr<const DataChannel::Events> events; // null once detached
    // The owner's first look at a message, on the channel thread; `taken` says it took it. Clearing
    // it (detach, new events) waits for a look under way, unless called from inside that look.
    platform::CallbackSlot<const QByteArray&, bool, bool&> look;
    std::atomic<bool> lookKeepsOrder{false};

    // Channel thread: true when the owner's look took the message.
    bool takenOnChannelThread(const QByteArray& bytes, bool binary)
    {
        if (lookKeepsOrder.load() && undelivered.load() > 0) {
            return false;
        }
        bool taken = false;
        look(bytes, binary, taken);
        return taken;
    }

    // The inbound queue (messages waiting for the main thread), its fill and its bound.
    std::mutex inboundMutex; // guards the fields below; never held with `mutex`
    std::deque<std::pair<QByteArray, bool>> inbound;
    bool drainPosted = false; // a drain is on its way to the main thread
    std::size_t queuedMessages = 0;
    std::size_t queuedBytes = 0;
    bool overflowing = false;
    // Queued messages not yet delivered: counted from their queueing on the channel thread (the
    // only one that adds) until their delivery on the main thread has returned.
    std::atomic<std::size_t> undelivered{0};
    // A report that the buffered amount fell below the low threshold is on its way to the main
    // thread: later ones ride on it (it reads the amount when it runs).
    std::atomic<bool> amountPosted{false};

    // Streaming thread: takes room for one message, or drops it.
    bool admit(std::size_t size, const std::string& label)
    {
        bool logOverflow = false;
        {
            std::lock_guard lock(inboundMutex);
            if (queuedMessages >= DataChannel::kMaxInboundMessages
                || queuedBytes + size > DataChannel::kMaxInboundBytes) {
                logOverflow = !std::exchange(overflowing, true);
            } else {
                ++queuedMessages;
                queuedBytes += size;
                return true;
            }
        }
        if (logOverflow) {
            VUru::log(QStringLiteral("[WebRTC] Data channel %1: inbound queue full; arriving messages are dropped")
                          .arg(QString::fromStdString(label)));
        }
        return false;
    }
    // Streaming thread: queues an admitted message; true when a drain must be posted for it.
    bool enqueue(QByteArray bytes, bool binary)
    {
        std::lock_guard lock(inboundMutex);
        undelivered.fetch_add(1);
        inbound.emplace_back(std::move(bytes), binary);
        return !std::exchange(drainPosted, true);
    }
    // Main thread: the next queued message, or none (and the next arrival posts a drain anew).
    std::optional<std::pair<QByteArray, bool>> take()
    {
        std::lock_guard lock(inboundMutex);
        if (inbound.empty()) {
            drainPosted = false;
            return std::nullopt;
        }
        auto message = std::move(inbound.front());
        inbound.pop_front();
        --queuedMessages;
        queuedBytes -= std::size_t(message.first.size());
        if (queuedMessages == 0) {
            overflowing = false;
        }
        return message;
    }
};

namespace {

DataChannelState mapState(GstWebRTCDataChannelState s)
{
    switch (s) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return DataChannelState::Open;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return DataChannelState::Closing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED: return DataChannelState::Closed;
    default: return DataChannelState::Connecting;
    }
}

struct SignalData;

// Hops to the main thread; runs `fn` with the channel's current events unless it is gone or detached.
template <typename Fn>
void post(const std::weak_ptr<DataChannel>& weakChannel, Fn fn)
{
    platform::MainQueue::async([weakChannel, fn = std::move(fn)]() mutable {
        auto channel = weakChannel.lock();
        if (!channel) {
            return;
        }
        const auto events = channel->currentEvents();
        if (events) {
            fn(*events);
        }
    });
}

struct SignalData {
    std::weak_ptr<DataChannel> channel;
    std::shared_ptr<DataChannel::Guard> guard;
    std::string label;
};

// Main thread: delivers queued messages in order, for at most one turn's share of the main
// thread; the rest go on a later turn, behind whatever else waits (input, paints, timers), so a
// burst at the channel's rate never holds the main thread for more than a slice at a time.
void drain(const std::weak_ptr<DataChannel>& weakChannel, const std::shared_ptr<DataChannel::Guard>& guard)
{
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t delivered = 0;; ++delivered) {
        if (delivered >= DataChannel::kMessagesPerTurn
            || std::chrono::steady_clock::now() - started >= DataChannel::kTurnBudget) {
            platform::MainQueue::async([weakChannel, guard] { drain(weakChannel, guard); });
            return;
        }
        auto message = guard->take();
        if (!message) {
            return;
        }
        auto channel = weakChannel.lock();
        if (channel) {
            if (const auto events = channel->currentEvents(); events && events->onMessage) {
                events->onMessage(std::move(message->first), message->second);
            }
        } // else emptied so that the queue's fill stays true
        guard->undelivered.fetch_sub(1);
    }
}

// Streaming thread: one message into the bounded queue towards the main thread.
void postMessage(SignalData* d, QByteArray bytes, bool binary)
{
    if (d->guard->takenOnChannelThread(bytes, binary)) {
        return;
    }
    if (!d->guard->admit(std::size_t(bytes.size()), d->label)) {
        return;
    }
    if (d->guard->enqueue(std::move(bytes), binary)) {
        platform::MainQueue::async([weakChannel = d->channel, guard = d->guard] { drain(weakChannel, guard); });
    }
}

} // namespace

std::shared_ptr<DataChannel> DataChannel::wrap(GstWebRTCDataChannel* channel)
{
    auto dc = std::shared_ptr<DataChannel>(new DataChannel());
    dc->m_channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel));
    gchar* label = nullptr;
    g_object_get(channel, "label", &label, nullptr);
    dc->m_label = label ? label : "";
    g_free(label);
    dc->m_guard = std::make_shared<Guard>();
    dc->connectSignals();
    return dc;
}

DataChannel::~DataChannel()
{
    if (m_channel) {
        for (gulong id : m_handlers) {
            g_signal_handler_disconnect(m_channel, id);
        }
        gst_object_unref(m_channel);
    }
}

void DataChannel::setEvents(Events events)
{
    using Look = std::function<bool(const QByteArray&, bool)>;
    Look look = events.onMessageOnChannelThread;
    m_guard->lookKeepsOrder = events.channelThreadLookKeepsOrder;
    m_guard->look.set(look ? [look](const QByteArray& bytes, bool binary, bool& taken) { taken = look(bytes, binary); }
                           : decltype(m_guard->look)::Callback{});
    auto current = std::make_shared<const Events>(std::move(events));
    std::shared_ptr<const Events> former;
    {
        std::lock_guard lock(m_guard->mutex);
        former = std::exchange(m_guard->events, std::move(current));
    }
    // `former` (and what its functions hold) goes here, outside the lock, unless a delivery under
    // way on this (the main) thread still holds it.
}

std::shared_ptr<const DataChannel::Events> DataChannel::currentEvents() const
{
    std::lock_guard lock(m_guard->mutex);
    return m_guard->events;
}

void DataChannel::detach()
{
    m_guard->look.reset();
    std::shared_ptr<const Events> dropped;
    {
        std::lock_guard lock(m_guard->mutex);
        dropped = std::exchange(m_guard->events, nullptr);
    }
    // `dropped` (and what its functions hold) goes here, outside the lock.
}

void DataChannel::connectSignals()
{
    std::weak_ptr<DataChannel> weak = shared_from_this();
    m_handlers.push_back(gst::connect(m_channel, "on-message-string",
                                      gst::callback(+[](GstWebRTCDataChannel*, gchar* text, SignalData* d) {
                                          QByteArray bytes;
                                          if (text) {
                                              bytes = QByteArray(text);
                                          }
                                          postMessage(d, std::move(bytes), false);
                                      }),
                                      new SignalData{weak, m_guard, m_label}));
    m_handlers.push_back(gst::connect(m_channel, "on-message-data",
                                      gst::callback(+[](GstWebRTCDataChannel*, GBytes* data, SignalData* d) {
                                          QByteArray bytes;
                                          if (data) {
                                              gsize size = 0;
                                              const auto* p = static_cast<const char*>(g_bytes_get_data(data, &size));
                                              bytes = QByteArray(p, qsizetype(size));
                                          }
                                          postMessage(d, std::move(bytes), true);
                                      }),
                                      new SignalData{weak, m_guard, m_label}));
    m_handlers.push_back(gst::connect(m_channel, "notify::ready-state",
                                      gst::callback(+[](GstWebRTCDataChannel* ch, GParamSpec*, SignalData* d) {
                                          GstWebRTCDataChannelState s = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
                                          g_object_get(ch, "ready-state", &s, nullptr);
                                          const DataChannelState state = mapState(s);
                                          post(d->channel, [state](const Events& e) {
                                              if (e.onStateChange) {
                                                  e.onStateChange(state);
                                              }
                                          });
                                      }),
                                      new SignalData{weak, m_guard, m_label}));
    m_handlers.push_back(
        gst::connect(m_channel, "on-buffered-amount-low", gst::callback(+[](GstWebRTCDataChannel*, SignalData* d) {
                         if (d->guard->amountPosted.exchange(true)) {
                             return;
                         }
                         platform::MainQueue::async([weakChannel = d->channel, guard = d->guard] {
                             guard->amountPosted.store(false);
                             auto channel = weakChannel.lock();
                             if (!channel) {
                                 return;
                             }
                             if (const auto events = channel->currentEvents(); events && events->onBufferedAmountLow) {
                                 events->onBufferedAmountLow(channel->bufferedAmount());
                             }
                         });
                     }),
                     new SignalData{weak, m_guard, m_label}));
}

int DataChannel::channelId() const
{
    gint id = -1;
    g_object_get(m_channel, "id", &id, nullptr);
    return id;
}

bool DataChannel::ordered() const
{
    gboolean ordered = TRUE;
    g_object_get(m_channel, "ordered", &ordered, nullptr);
    return ordered;
}

int DataChannel::maxRetransmits() const
{
    gint n = -1;
    g_object_get(m_channel, "max-retransmits", &n, nullptr);
    return n;
}

DataChannelState DataChannel::state() const
{
    GstWebRTCDataChannelState s = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(m_channel, "ready-state", &s, nullptr);
    return mapState(s);
}

std::uint64_t DataChannel::bufferedAmount() const
{
    guint64 amount = 0;
    g_object_get(m_channel, "buffered-amount", &amount, nullptr);
    return amount;
}

void DataChannel::setBufferedAmountLowThreshold(std::uint64_t bytes)
{
    g_object_set(m_channel, "buffered-amount-low-threshold", guint64(bytes), nullptr);
}

bool DataChannel::send(const std::uint8_t* data, std::size_t size, bool binary)
{
    if (state() != DataChannelState::Open) {
        return false;
    }
    GError* error = nullptr;
    gboolean ok = FALSE;
    if (binary) {
        GBytes* bytes = g_bytes_new(data, size);
        ok = gst_webrtc_data_channel_send_data_full(m_channel, bytes, &error);
        g_bytes_unref(bytes);
    } else {
        std::string text(reinterpret_cast<const char*>(data), size);
        ok = gst_webrtc_data_channel_send_string_full(m_channel, text.c_str(), &error);
    }
    if (error) {
        VUru::log(QStringLiteral("[WebRTC] Data channel %1 send failed: %2")
                      .arg(QString::fromStdString(m_label), QString::fromUtf8(error->message)));
        g_error_free(error);
    }
    return ok;
}

bool DataChannel::send(const QByteArray& data, bool binary)
{
    if (!binary) {
        return send(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size()), false);
    }
    if (state() != DataChannelState::Open) {
        return false;
    }
    // The bytes stay in the caller's buffer, shared by the copy the channel holds until it let go.
    auto* held = new QByteArray(data);
    GBytes* bytes = g_bytes_new_with_free_func(
        held->constData(), gsize(held->size()), +[](gpointer p) { delete static_cast<QByteArray*>(p); }, held);
    GError* error = nullptr;
    const gboolean ok = gst_webrtc_data_channel_send_data_full(m_channel, bytes, &error);
    g_bytes_unref(bytes);
    if (error) {
        VUru::log(QStringLiteral("[WebRTC] Data channel %1 send failed: %2")
                      .arg(QString::fromStdString(m_label), QString::fromUtf8(error->message)));
        g_error_free(error);
    }
    return ok;
}

void DataChannel::close()
{
    gst_webrtc_data_channel_close(m_channel);
}

} // namespace vornix::media

#pragma once
// The six data channels of a call in one table: label, reliability, and where an arriving message
// goes. Everything that creates, adopts, finds, sends on or routes a channel reads this table.
#include "VornixCore/media/WebRTCClientProtocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vornix::media {

enum class ChannelKind { control = 0, latency, clipboard, ink, click, tosslet };

// Hands one arriving message to the delegate operation that takes it.
using ChannelDelivery = void (WebRTCClientDelegate::*)(WebRTCClientProtocol&, const QByteArray&);

struct ChannelEntry {
    ChannelKind kind;
    std::string_view label;
    bool ordered;
    std::optional<int> maxRetransmits; // none: fully reliable
    // Where text and binary messages go; null for the clipboard, whose envelopes the
    // collaboration layer decodes.
    ChannelDelivery onText;
    ChannelDelivery onBinary;
};

inline constexpr std::size_t kChannelCount = 6;

// The file-transfer channel tells its sender when what it holds falls below this many bytes: a
// sender that pauses at a higher mark resumes while half a mark still waits to go out, so the
// channel does not run dry while the news reaches it.
inline constexpr std::uint64_t kTossletBufferedAmountLowThreshold = 512 * 1024;

// In creation order (the offerer creates them in this order, so their stream ids follow it).
inline constexpr std::array<ChannelEntry, kChannelCount> kChannelTable{{
    {ChannelKind::control, "control", true, std::nullopt, &WebRTCClientDelegate::webRTCClientDidReceiveData,
     &WebRTCClientDelegate::webRTCClientDidReceiveData},
    {ChannelKind::latency, "latency", false, 1, &WebRTCClientDelegate::webRTCClientDidReceiveLatencyData,
     &WebRTCClientDelegate::webRTCClientDidReceiveLatencyData},
    {ChannelKind::clipboard, "clipboard", true, std::nullopt, nullptr, nullptr},
    {ChannelKind::ink, "ink", false, 1, &WebRTCClientDelegate::webRTCClientDidReceiveInkData,
     &WebRTCClientDelegate::webRTCClientDidReceiveInkData},
    {ChannelKind::click, "click", false, 1, &WebRTCClientDelegate::webRTCClientDidReceiveClickData,
     &WebRTCClientDelegate::webRTCClientDidReceiveClickData},
    {ChannelKind::tosslet, "tosslet", true, std::nullopt, &WebRTCClientDelegate::webRTCClientDidReceiveTossletControl,
     &WebRTCClientDelegate::webRTCClientDidReceiveTossletBinary},
}};

constexpr const ChannelEntry& channelEntry(ChannelKind kind)
{
    return kChannelTable[static_cast<std::size_t>(kind)];
}

// The channel a label names; none for a label outside the table.
constexpr std::optional<ChannelKind> channelKindForLabel(std::string_view label)
{
    for (const auto& channel : kChannelTable) {
        if (channel.label == label) {
            return channel.kind;
        }
    }
    return std::nullopt;
}

// Where a channel the peer opened is kept: its own slot, and an unknown label in the control
// slot (an older peer names its one channel differently).
constexpr ChannelKind slotForRemoteLabel(std::string_view label)
{
    return channelKindForLabel(label).value_or(ChannelKind::control);
}

static_assert(
    [] {
        for (std::size_t i = 0; i < kChannelTable.size(); ++i) {
            if (static_cast<std::size_t>(kChannelTable[i].kind) != i) {
                return false;
            }
        }
        return true;
    }(),
    "the table is indexed by ChannelKind");

} // namespace vornix::media

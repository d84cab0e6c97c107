#pragma once
// What a client's connections meet outside the client: the machine's addresses they gather on, how
// long a silent peer is waited for, where their audio comes from and goes, and the network their
// packets cross. Fixed when the client is made; the product's are the defaults (every address, 10 s,
// the voice path's microphone and speakers, the wire as it is). Tests and tools give their own: a
// loopback-only address, a shorter wait, a tone and a counting sink, a lossy network.
#include "VornixCore/media/audio/AudioEndpoints.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vornix::media {

// A network between the connection and the wire: sees every packet a connection is about to put on
// the wire, or has just taken from it (STUN, DTLS, SRTP with its RTP header in clear, SRTCP), and
// says which ones the network loses. Called on streaming threads, also while a closed connection's
// pipeline stops: the connection holds it until then.
class PacketFilter {
public:
    virtual ~PacketFilter() = default;
    virtual bool passes(const std::uint8_t* data, std::size_t size) = 0;
};

// How one peer connection meets the network.
struct NetworkOptions {
    // When not empty, only these local addresses are gathered.
    std::vector<std::string> localAddresses;
    // How long a connected peer may stay silent (no RTP, RTCP or data) before it counts as gone.
    int livenessTimeoutMs = 10000;
    std::shared_ptr<PacketFilter> outgoing; // null: nothing is lost on the way out
    std::shared_ptr<PacketFilter> incoming; // null: nothing is lost on the way in
};

// What a client is made with.
struct ConnectionOptions {
    NetworkOptions network;
    // Null, or an end it has none for: the voice path's microphone and speakers.
    std::shared_ptr<AudioEndpoints> audio;
};

} // namespace vornix::media

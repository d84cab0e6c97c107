#pragma once
// Where one client's audio comes from and goes: the shared voice path's ends for the peer (the
// client's `AudioManager`), or a client's own ends it was made with (a tone, a counting sink).
#include <string>

typedef struct _GstElement GstElement;

namespace vornix::media {

// Asked on the main thread each time a connection is built, with the client's peer id; each
// returns a new element (a floating reference is fine), or null when it has none for that end.
class AudioEndpoints {
public:
    virtual ~AudioEndpoints() = default;
    // Produces the outgoing audio (any raw audio; the branch converts to 48 kHz mono before Opus).
    virtual GstElement* makeSource(const std::string& peerId) = 0;
    // Takes the decoded received audio (raw audio).
    virtual GstElement* makeSink(const std::string& peerId) = 0;
};

} // namespace vornix::media

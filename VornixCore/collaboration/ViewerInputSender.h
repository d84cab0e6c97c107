#pragma once
// The viewer window's input toward the host it shows: each event the input surface captures is
// encoded and sent on the "control" channel while that channel is ready; a pointer event is
// preceded by a cursor packet on the "latency" channel, so the host's marker follows even while
// input cannot go out. When input cannot go out (no client, or its control channel closed) the
// window is told once, with the text of its banner. The first three events and every hundredth are
// printed by case; typed text never is, only its length.
//
// Main thread only, like the window that owns it.
#include "Platform/Clock.h"
#include "VornixCore/collaboration/InputEvent.h"
#include "VornixCore/media/WebRTCClientProtocol.h"

#include <cstdint>
#include <functional>

namespace vornix::collaboration {

class ViewerInputSender {
public:
    // The window's current client of its peer; null when it has none.
    using ClientLookup = std::function<std::shared_ptr<media::ChannelsRole>()>;

    explicit ViewerInputSender(ClientLookup client, platform::Clock& clock = platform::Clock::system());

    // The banner's text, at most once for the sender's life.
    std::function<void(const QString& text)> onDiagnostic;

    void send(const InputEvent& event);
    // One cursor packet: the position normalised to the shared screen, drawing flag in `flags`.
    void sendCursorPacket(double x, double y, uint8_t flags);

    uint64_t sentEventCount() const { return m_sentEventCount; }

    // The printed description: the case, and for typed text its length only.
    static QString describe(const InputEvent& event);

private:
    void diagnose(const QString& text);

    ClientLookup m_client;
    platform::Clock& m_clock;
    uint64_t m_sentEventCount = 0;
    uint16_t m_cursorSeq = 0;
    bool m_didShowDiagnostic = false;
};

} // namespace vornix::collaboration

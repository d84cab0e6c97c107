#pragma once
// The peer connection of one client as a thing that is built, replaced and dropped: its audio
// source and sink from the client's own endpoints or the shared voice path, the network the
// client was made for, the host's three pre-negotiated lines with their
// codec policies and the six channels, the viewer's audio waiting for the offer's line, and the
// lines read back once a remote description names them. Main thread only.
#include "VornixCore/media/ConnectionOptions.h"
#include "VornixCore/media/PeerConnection.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/media/audio/AudioManager.h"
#include "VornixCore/media/client/ClientChannels.h"
#include "VornixCore/media/client/ClientLines.h"
#include "VornixCore/media/client/SendProfiles.h"

#include <functional>
#include <string>
#include <vector>

namespace vornix::media {

class ClientConnection {
public:
    // The events of the connection being built, bound to the lines' current generation.
    using MakeEvents = std::function<PeerConnection::Events()>;

    // `options` outlives this (the client's own).
    ClientConnection(const ConnectionOptions& options, ClientLines& lines, ClientChannels& channels,
                     SendProfiles& profiles, AudioManager& audio, MakeEvents makeEvents);
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // Set-up's choices, kept for every connection built after.
    void configure(bool isHost, std::vector<IceServer> iceServers, bool forceRelay, std::string peerId);
    bool isHost() const { return m_isHost; }

    // A new connection in the lines (a new generation); false when none could be made.
    bool build();
    // Detaches the channels and lines of the current connection and closes it.
    void drop();
    // The microphone's branch on the audio line, or (viewer) a note to put it there once the
    // offer's audio line is adopted.
    void setupAudioSource();
    // Reads the three lines from the connection's transceivers (after a remote description).
    void readLines();
    // The answering side sends on every line it adopted.
    void setLinesToSendRecv();
    // More servers for the current connection (one built later starts from set-up's).
    void addIceServers(const std::vector<IceServer>& iceServers);

private:
    const ConnectionOptions& m_options;
    ClientLines& m_lines;
    ClientChannels& m_channels;
    SendProfiles& m_profiles;
    AudioManager& m_audio;
    MakeEvents m_makeEvents;

    bool m_isHost = false;
    std::vector<IceServer> m_iceServers;
    bool m_forceRelay = false;
    std::string m_peerId;
    bool m_wantsAudioOnLine = false;
};

} // namespace vornix::media

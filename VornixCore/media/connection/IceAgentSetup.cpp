/*
 * Hands webrtcbin its network settings through GObject properties and action signals, all on the
 * element passed in; no state is kept here between calls. At set-up the ICE agent object is
 * adjusted first, then the STUN and TURN URIs made by planIceServers go to webrtcbin itself. Later
 * calls can add TURN servers, or follow the transport chain from SCTP to ICE to ask for a larger
 * receive buffer.
 */
#include "VornixCore/media/connection/IceAgentSetup.h"

#include "VornixCore/events/VUru.h"
#include "VornixCore/media/connection/IceServerUris.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <gst/webrtc/webrtc.h>

namespace vornix::media {

void setUpIceAgent(GstElement* webrtc, const std::vector<IceServer>& servers,
                   const std::vector<std::string>& localAddresses)
{
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        // Properties are looked up before use because GObject warns about a name the class does
        // not have, and the agent class behind webrtcbin may differ.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
            GObject* agent = nullptr;
            g_object_get(ice, "agent", &agent, nullptr);
            if (agent) {
                // No UPnP multicast while gathering.
                if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp")) {
                    g_object_set(agent, "upnp", FALSE, nullptr);
                }
                g_object_unref(agent);
            }
        }
        for (const auto& address : localAddresses) {
            gboolean ok = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &ok);
        }
        gst_object_unref(ice);
    }
    // The plan has at most one STUN URI because "stun-server" is a single property, while
    // "add-turn-server" is emitted once per TURN URI.
    const IceServerPlan plan = planIceServers(servers);
    if (plan.stun) {
        g_object_set(webrtc, "stun-server", plan.stun->c_str(), nullptr);
    }
    for (const auto& turn : plan.turns) {
        gboolean ok = FALSE;
        g_signal_emit_by_name(webrtc, "add-turn-server", turn.c_str(), &ok);
        if (!ok) {
            VUru::log(QStringLiteral("[WebRTC] TURN server refused by the ICE agent"));
        }
    }
}

void widenIceReceiveBuffer(GstElement* webrtc)
{
    // Every line of the call is bundled on one transport: the data channels' is the media's too.
    GObject* sctp = nullptr;
    // Each g_object_get returns a new reference, so every object in the chain is released as soon
    // as the next one has been read. A null at any step means the transport is not there yet, and
    // the function leaves with nothing held.
    g_object_get(webrtc, "sctp-transport", &sctp, nullptr);
    if (!sctp) {
        return;
    }
    GObject* dtls = nullptr;
    g_object_get(sctp, "transport", &dtls, nullptr);
    g_object_unref(sctp);
    if (!dtls) {
        return;
    }
    GObject* ice = nullptr;
    g_object_get(dtls, "transport", &ice, nullptr);
    g_object_unref(dtls);
    if (!ice) {
        return;
    }
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "receive-buffer-size")) {
        gint size = 0;
        g_object_get(ice, "receive-buffer-size", &size, nullptr);
        // A repeated call finds 4194304 already set and neither writes nor logs again.
        if (size != kIceReceiveBufferBytes) {
            g_object_set(ice, "receive-buffer-size", gint(kIceReceiveBufferBytes), nullptr);
            VUru::log(QStringLiteral("[WebRTC] Asked for a receive buffer of %1 bytes on the connection's transport")
                          .arg(kIceReceiveBufferBytes));
        }
    }
    g_object_unref(ice);
}

void addTurnServers(GstElement* webrtc, const std::vector<IceServer>& servers)
{
    for (const auto& server : servers) {
        for (const auto& url : server.urls) {
            // turnURI returns none for STUN URLs, so a mixed server list can be passed as it is. A
            // missing user name or password becomes an empty string.
            if (auto turn = turnURI(url.toStdString(), server.username.value_or(QString()).toStdString(),
                                    server.credential.value_or(QString()).toStdString())) {
                gboolean ok = FALSE;
                g_signal_emit_by_name(webrtc, "add-turn-server", turn->c_str(), &ok);
            }
        }
    }
}

} // namespace vornix::media

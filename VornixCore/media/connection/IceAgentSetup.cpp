#include "VornixCore/media/connection/IceAgentSetup.h"

#include "VornixCore/events/VUru.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/connection/IceServerUris.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <gst/webrtc/webrtc.h>

namespace vornix::media {

void setUpIceAgent(GstElement* webrtc, const std::vector<IceServer>& servers)
{
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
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
        for (const auto& address : MediaEngine::shared().localAddresses()) {
            gboolean ok = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &ok);
        }
        gst_object_unref(ice);
    }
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

void addTurnServers(GstElement* webrtc, const std::vector<IceServer>& servers)
{
    for (const auto& server : servers) {
        for (const auto& url : server.urls) {
            if (auto turn = turnURI(url.toStdString(), server.username.value_or(QString()).toStdString(),
                                    server.credential.value_or(QString()).toStdString())) {
                gboolean ok = FALSE;
                g_signal_emit_by_name(webrtc, "add-turn-server", turn->c_str(), &ok);
            }
        }
    }
}

} // namespace vornix::media

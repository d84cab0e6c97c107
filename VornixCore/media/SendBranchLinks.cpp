/*
 * Joins a finished send branch to webrtcbin and equips its payloader with RTP header extensions.
 * Failures are returned as false, and a failed extension call leaves the payloader as it was.
 */
#include "VornixCore/media/SendBranchLinks.h"

#include "VornixCore/events/VUru.h"
#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <gst/rtp/gstrtphdrext.h>

namespace vornix::media {

bool linkSrcTo(GstElement* last, GstPad* sinkPad, const char* what)
{
    // The static pad comes with its own reference, so it is held by an ObjectPtr instead of a bare
    // pointer.
    gst::ObjectPtr<GstPad> src(gst_element_get_static_pad(last, "src"));
    const GstPadLinkReturn r = gst_pad_link(src.get(), sinkPad);
    if (r != GST_PAD_LINK_OK) {
        VUru::log(QStringLiteral("[WebRTC] %1 branch: link to webrtcbin failed (%2)")
                      .arg(QString::fromUtf8(what))
                      .arg(int(r)));
        return false;
    }
    return true;
}

bool addMidExtensionTo(GstElement* payloader, int id, const std::string& mid)
{
    // Ids 0 and 256 stop here, before an extension exists that would need releasing.
    if (!payloader || id < 1 || id > 255 || mid.empty()) {
        return false;
    }
    GstRTPHeaderExtension* ext = gst_rtp_header_extension_create_from_uri(SDPOptimizer::kMidExtensionURI);
    if (!ext) {
        VUru::log(
            QStringLiteral("[WebRTC] No RTP header extension here for the mid; the peer maps streams without it"));
        return false;
    }
    // The id goes in before the signal: the payloader refuses an extension whose id is still 0.
    gst_rtp_header_extension_set_id(ext, guint(id));
    g_object_set(ext, "mid", mid.c_str(), nullptr);
    g_signal_emit_by_name(payloader, "add-extension", ext);
    // The payloader took its own reference during the signal, so this drops only the one from
    // creation.
    gst_object_unref(ext);
    return true;
}

bool addTransportCcExtensionTo(GstElement* payloader, int id)
{
    if (!payloader || id < 1 || id > 255) {
        return false;
    }
    GstRTPHeaderExtension* ext = gst_rtp_header_extension_create_from_uri(SDPOptimizer::kTransportCcURI);
    if (!ext) {
        VUru::log(QStringLiteral("[WebRTC] No RTP header extension here for transport-wide sequence numbers; the "
                                 "peer sends no transport-wide feedback"));
        return false;
    }
    gst_rtp_header_extension_set_id(ext, guint(id));
    g_signal_emit_by_name(payloader, "add-extension", ext);
    gst_object_unref(ext);
    return true;
}

} // namespace vornix::media

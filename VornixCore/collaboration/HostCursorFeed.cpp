#include "VornixCore/collaboration/HostCursorFeed.h"

#include "VornixCore/collaboration/CursorImage.h"
#include "VornixCore/events/VUru.h"

#include <algorithm>
#include <cmath>

namespace vornix::collaboration {

void HostCursorFeed::apply(const CursorPositionPacket& p)
{
    if (!std::isfinite(p.t) || !std::isfinite(p.x) || !std::isfinite(p.y)) {
        ++m_droppedPackets;
        if (m_droppedPackets <= 10 || m_droppedPackets % 100 == 0) {
            VUru::log(
                QStringLiteral("[Cursor] dropped a host cursor packet with a value that is not finite [%1 dropped]")
                    .arg(m_droppedPackets));
        }
        return;
    }
    m_interpolator.addSample(double(p.x), double(p.y), p.t);
}

void HostCursorFeed::apply(const CursorMessage& m)
{
    if (m.hidden == true) {
        m_interpolator.setHidden(true);
        return;
    }
    if (!m.image) {
        return; // neither a picture nor hidden: nothing to change
    }
    const auto image = CursorImage::decode(*m.image);
    if (!image) {
        VUru::log(
            QStringLiteral("[Cursor] dropped a cursor image: %1").arg(QString::fromStdString(image.refusal().reason)));
        return;
    }
    const double w = m.imgW.value_or(0);
    const double h = m.imgH.value_or(0);
    // Drawn at the stated size when both are given and positive, else at the picture's own. A
    // stated size over the picture's cap is no cursor any host draws: the image is dropped.
    const double cap = CursorImage::maxSide;
    if (!std::isfinite(w) || !std::isfinite(h) || w > cap || h > cap) {
        VUru::log(QStringLiteral("[Cursor] dropped a cursor image: stated size %1x%2 over the %3-pixel cap")
                      .arg(w)
                      .arg(h)
                      .arg(CursorImage::maxSide));
        return;
    }
    const QSizeF size = (w > 0 && h > 0) ? QSizeF(w, h) : QSizeF(image->size());
    m_interpolator.updateAppearance(*image, QPointF(m.hotX.value_or(0), m.hotY.value_or(0)), size);
}

} // namespace vornix::collaboration

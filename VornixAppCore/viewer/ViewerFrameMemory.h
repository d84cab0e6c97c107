#pragma once
// Where the viewer window was and how big, kept between calls: the next viewer opens there instead
// of fitting the video again, as long as that place is still on a screen. Stored in the defaults
// under "VornixViewerWindow" as "x y width height" (logical pixels, the window's inside).
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace vornix::platform {
class UserDefaults;
}

namespace vornix::viewer {

inline const QString kViewerFrameKey = QStringLiteral("VornixViewerWindow");

QString encodeViewerFrame(const QRect& frame);
// None for text that is not four whole numbers with a positive size.
std::optional<QRect> decodeViewerFrame(const QString& text);

// The saved frame placed on today's screens: on the available area it overlaps most, made no
// larger than that area and moved inside it. None when it overlaps no area or is smaller than
// `minimum`.
std::optional<QRect> placeViewerFrame(const QRect& saved, const QList<QRect>& availableAreas, const QSize& minimum);

class ViewerFrameMemory {
public:
    explicit ViewerFrameMemory(platform::UserDefaults& defaults) : m_defaults(defaults) {}

    std::optional<QRect> restore(const QList<QRect>& availableAreas, const QSize& minimum) const;
    void remember(const QRect& frame);

private:
    platform::UserDefaults& m_defaults;
};

} // namespace vornix::viewer

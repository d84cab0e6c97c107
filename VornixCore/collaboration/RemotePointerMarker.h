#pragma once
// The marker of a remote participant's pointer on the host's shared display, as the overlay that
// draws it reads it. Positions come from two sources: the host's input simulator, which in
// independent cursor mode reports a controlling viewer's pointer moves instead of moving the
// host's own pointer (stamped with the local clock), and the viewers' cursor packets (stamped with
// each viewer's clock, with its drawing flag). A sample gate follows one source at a time, the
// interpolator smooths it, and the label names the followed viewer.
//
// Threads: samples may come from any thread; placement() from the drawing thread. One lock guards
// the gate, label and flags; it is never held while a report runs. The reports run on the thread
// of the sample that caused them: the view hops to its own thread.
#include "Platform/Clock.h"
#include "VornixCore/collaboration/CursorInterpolator.h"
#include "VornixCore/collaboration/RemoteCursorSampleGate.h"

#include <QPointF>
#include <QPolygonF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace vornix::collaboration {

class RemotePointerMarker {
public:
    // A viewer's name: the contact's name when known, and the name to show otherwise.
    using Names = std::function<std::pair<std::optional<QString>, QString>(const QString& peerId)>;

    // The participant colour, opaque; the arrow fills with it at 0.9 and the tag at 0.85.
    static constexpr double red = 0.2;
    static constexpr double green = 0.5;
    static constexpr double blue = 1.0;
    // The arrow's canvas; its tip is the canvas's top-left corner.
    static constexpr QSizeF arrowSize{17, 24};
    // The pen's canvas and where its tip lies in it (fractions from the top left).
    static constexpr QSizeF penSize{30, 30};
    static constexpr QPointF penTip{0.1953846153846154, 1.0 - 0.19786666666666666};

    struct Placement {
        QPointF tip;       // where the pointer points
        QPointF tagCentre; // the centre of the name tag, right of and below the tip
        friend bool operator==(const Placement&, const Placement&) = default;
    };

    RemotePointerMarker(QString initialName, Names names, platform::Clock& clock = platform::Clock::system());

    // The host's pointer path: a controlling viewer's move, normalised, y from the top.
    void updatePosition(double x, double y);
    // A viewer's cursor packet: normalised position, the viewer's time stamp in seconds, whether
    // it draws. Samples with a non-finite value are ignored.
    void updatePosition(double x, double y, double hostTime, bool drawing, const QString& from);

    // The overlay was shown or taken down.
    void start();
    void stop();
    bool isVisible() const;

    // Where to draw now on a display of `display` size, y down, for a name tag of `tag` size;
    // none while no sample is buffered.
    std::optional<Placement> placement(const QSizeF& display, const QSizeF& tag);
    QString label() const;
    bool isDrawing() const;

    // The arrow's outline in its canvas (stroked white, filled with the colour).
    static QPolygonF arrowOutline();
    // The tag around a text of `text` size: whole points, 12 wider and 6 taller.
    static QSizeF tagSize(const QSizeF& text);

    // Reports for the view. An admitted sample arrived while the marker is not shown.
    std::function<void()> onShowRequested;
    std::function<void(bool drawing)> onModeChanged;
    std::function<void(const QString& label)> onLabelChanged;

private:
    bool admit(const RemoteCursorSampleGate::Source& source, double stamp);
    void follow(const QString& peerId);

    Names m_names;
    platform::Clock& m_clock;
    CursorInterpolator m_interpolator;

    mutable std::mutex m_lock; // guards the members below
    RemoteCursorSampleGate m_gate;
    RemoteCursorLabel m_label;
    bool m_visible = false;
    bool m_drawing = false;
};

} // namespace vornix::collaboration

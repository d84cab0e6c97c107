/*
 * Turns drags over the video into strokes and carries them to the peer's session. A drag feeds the
 * ink manager, which hands messages back on its own queue; these are serialised there, posted to
 * the main thread and queued until the control channel is ready. Mode changes from the draw button
 * or the modifier keys update the toolbar, and the button can also end a running stroke. The
 * stroke's start time is shared by drawing and mode switching, and the time of the last host
 * action feeds the undo decision. Call wire before drawing and detach before teardown.
 */
#include "VornixAppCore/viewer/ViewerInk.h"

#include "Platform/KeyPositions.h"
#include "VornixAppCore/viewer/CallControlsView.h"
#include "VornixAppCore/viewer/ViewerStage.h"
#include "VornixCore/collaboration/AbsoluteTime.h"
#include "VornixCore/collaboration/CursorPackets.h"
#include "VornixCore/events/VUru.h"

#include <QGuiApplication>
#include <QObject>

#include <utility>

namespace vornix::viewer {

namespace wf = platform::wireflag;

namespace {
QString yesNo(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

ViewerInk::ViewerInk(platform::Clock& clock, roles::ViewerCalls& calls, const ViewerSettings& settings,
                     const QString& peerId, const ViewerWidgets& widgets, QObject& context, std::weak_ptr<int> alive,
                     ViewerInkWindow& window)
    : m_clock(clock)
    , m_calls(calls)
    , m_settings(settings)
    , m_peerId(peerId)
    , m_widgets(widgets)
    , m_context(context)
    , m_alive(std::move(alive))
    , m_window(window)
    , m_ink(clock)
{
}

void ViewerInk::wire()
{
    const std::weak_ptr<int> alive = m_alive;
    // On the ink queue: hop to the main thread, where the peer's session is looked up.
    m_ink.setOnSend([this, alive](const collaboration::InkMessage& message) {
        // Serialised before the hop, so only the finished bytes cross threads. A message that
        // gives no JSON is dropped.
        const auto data = message.withScreen(m_peerId).toJSON();
        if (!data)
            return;
        QMetaObject::invokeMethod(
            &m_context,
            [this, alive, bytes = *data] {
                // The viewer may have gone between posting and running, so this must be checked
                // before any member is touched.
                if (alive.expired())
                    return;
                if (m_unsent.size() >= kMaxUnsent)
                    m_unsent.pop_front();
                // New bytes join the queue even when the channel is ready, so they cannot overtake
                // older ones still waiting.
                m_unsent.push_back(bytes);
                sendUnsent();
            },
            Qt::QueuedConnection);
    });
    m_ink.setOnStrokesChanged([this, alive] {
        if (alive.expired())
            return;
        // The ink manager does not see the connection itself, so each stroke change hands it the
        // channel's current backlog.
        if (const auto c = m_calls.sessionClient(m_peerId))
            m_ink.setChannelBufferedAmount(c->inkBufferedAmount());
        if (m_widgets.stage)
            m_widgets.stage->inkLayer()->update();
    });
    // Gives the ink layer the setting already held, in case it was chosen before there was a
    // stage.
    setPictureShowsInk(m_pictureShowsInk);
}

void ViewerInk::sendUnsent()
{
    // The session client is looked up on each attempt, because the connection may have been
    // replaced while ink waited.
    const auto c = m_calls.sessionClient(m_peerId);
    if (!c || !c->controlChannelReady()) {
        // One timer serves all waiting messages; without this check each new message would start
        // it over.
        if (!m_unsentRetry.isActive())
            m_unsentRetry = m_clock.repeating(
                std::chrono::milliseconds(50), [this] { sendUnsent(); }, &m_context);
        return;
    }
    m_unsentRetry.cancel();
    // The queue is emptied before the first send, so the loop runs over its own copy and the
    // member is free to take new messages.
    for (const auto& bytes : std::exchange(m_unsent, {}))
        c->sendInkData(bytes);
    m_calls.markFeature(inkFeature);
    if (m_settings.eventSink)
        m_settings.eventSink->log(events::kinds::FeatureUsed{QStringLiteral("ink")});
}

void ViewerInk::setPictureShowsInk(bool shows)
{
    m_pictureShowsInk = shows;
    // Only the echo of finished strokes goes. The stroke in progress stays drawn here, as does the
    // pointer (the system's own cursor, which follows the hand): the picture's copies of both trail
    // the hand by the picture's delay, and drawing or pointing by a copy that lags is unusable. The
    // window draws no marker of its own pointer besides that cursor, and click ripples only here
    // (the host draws none), so neither is drawn twice.
    if (m_widgets.stage)
        m_widgets.stage->inkLayer()->setFinishedLeftAfter(shows ? std::optional(pictureCatchUp) : std::nullopt);
}

void ViewerInk::detach()
{
    // Clearing the callbacks does not flush the queue: ink still waiting in m_unsent is not sent
    // from here.
    m_ink.setOnSend({});
    m_ink.setOnStrokesChanged({});
    m_unsentRetry.cancel();
}

void ViewerInk::toggleDrawingMode()
{
    // Alt is read at the moment of the toggle, since the button press itself brings no modifier
    // flags here.
    const uint64_t flags = (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier) ? wf::option : uint64_t{0};
    const bool inStroke = m_strokeStart.has_value();
    const auto change = m_modes.toggleLocked(flags, inStroke);
    if (m_widgets.stage)
        m_widgets.stage->input()->setInkModeLocked(m_modes.isLocked());
    if (auto* controls = m_widgets.controls) {
        controls->isDrawing = m_modes.isLocked();
        controls->isMomentaryDrawing = change.momentary;
        controls->updateDrawButtonImage();
    }
    // Switching modes can cut a stroke short. Clearing the start time makes the rest of that drag
    // draw nothing until a new phase 0.
    if (change.endStroke) {
        m_ink.endStroke();
        m_strokeStart.reset();
    }
    VUru::log(QStringLiteral("[E2E] scribbleToggled on=") + yesNo(m_modes.isLocked()) + QStringLiteral(" control=")
              + yesNo(m_window.controlling()));
}

void ViewerInk::handleFlagsChanged(uint64_t wireFlags)
{
    // Empty when the new flags alter nothing; the toolbar is then left alone.
    const auto change = m_modes.flagsChanged(wireFlags);
    if (!change)
        return;
    if (auto* controls = m_widgets.controls) {
        controls->isMomentaryDrawing = change->momentary;
        controls->updateDrawButtonImage();
    }
    if (change->showLaserToast)
        m_window.showToast(QStringLiteral("Laser"), 1.5);
}

void ViewerInk::handleInkDrag(int phase, const QPointF& viewPoint)
{
    if (!m_widgets.stage)
        return;
    auto* input = m_widgets.stage->input();
    const QRectF videoRect = input->videoRect();
    const QRectF bounds = input->rect();
    const double now = collaboration::absoluteTime(m_clock);
    // A point's time counts from the start of its stroke, not from the clock's origin.
    const auto point = [&](const QPointF& f) {
        collaboration::InkPoint p;
        p.x = f.x();
        p.y = f.y();
        p.t = m_strokeStart ? now - *m_strokeStart : 0;
        return p;
    };
    const uint64_t mods = [] {
        const auto q = QGuiApplication::queryKeyboardModifiers();
        uint64_t f = 0;
        // Super is the Command key, as on the wire.
        if (q & Qt::MetaModifier)
            f |= wf::command;
        if (q & Qt::ControlModifier)
            f |= wf::control;
        if (q & Qt::ShiftModifier)
            f |= wf::shift;
        return f;
    }();
    if (phase == 0) {
        const auto at = videoFraction(viewPoint, videoRect, bounds);
        if (!at)
            return; // outside the picture: no stroke, no packet
        // Set before point() runs, so the first point gets time 0 rather than a time measured from
        // an earlier stroke.
        m_strokeStart = now;
        m_ink.beginStroke(point(*at), mods & wf::command, mods & wf::control, mods & wf::shift);
        m_window.sendCursor(at->x(), at->y(), collaboration::ViewerCursorPacket::flagDrawing);
        return;
    }
    // A stroke that has begun goes on outside the picture: where there is no video fraction, the
    // clamped one is used instead.
    const QPointF at =
        videoFraction(viewPoint, videoRect, bounds).value_or(clampedFraction(viewPoint, videoRect, bounds));
    // Handled before the check for a running stroke, so the drawing flag is cleared toward the
    // host even if the drag began outside the picture or its stroke was already ended by a mode
    // change.
    if (phase == 2) {
        m_ink.endStroke();
        m_strokeStart.reset();
        m_window.sendCursor(at.x(), at.y(), 0);
        return;
    }
    // A drag that never began a stroke draws nothing when it later enters the picture, and moves
    // no cursor on the host.
    if (!m_strokeStart)
        return;
    m_ink.continueStroke(point(at));
    m_window.sendCursor(at.x(), at.y(), collaboration::ViewerCursorPacket::flagDrawing);
}

bool ViewerInk::undo()
{
    // The choice weighs control, drawing mode, the strokes with their remaining opacity, and the
    // last host action. A false result leaves the ink untouched, and the caller has to pass the
    // key on.
    const bool ink = undoGoesToInk(m_window.controlling(), m_modes.isDrawing(), m_ink.snapshot(), m_inkUndo,
                                   [this](const collaboration::StrokeSnapshot& s) { return m_ink.fadeOpacity(s); });
    VUru::log(QStringLiteral("[Input] ⌘Z → ") + (ink ? QStringLiteral("ink") : QStringLiteral("host")));
    if (ink)
        m_ink.undoLast();
    return ink;
}

void ViewerInk::noteHostInput(const collaboration::InputEvent& event)
{
    // Only events that count as host actions move this time; others leave the undo decision as it
    // was. It uses the same clock as the stroke times.
    if (InkUndoTarget::isHostAction(event))
        m_inkUndo.lastHostActionAt = collaboration::absoluteTime(m_clock);
}

void ViewerInk::selectColor(const collaboration::InkColor& color)
{
    m_ink.setDrawColor(color);
    m_window.showToast(QStringLiteral("Color changed"), 1.5);
}

} // namespace vornix::viewer

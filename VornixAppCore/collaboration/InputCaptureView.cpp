/*
 * Turns Qt mouse, wheel, key and input method events into InputEvents and hands them to the
 * delegate through deliver. Positions go through normalize, which yields nothing outside the
 * picture, or through clamp when an event must arrive anyway. Moves pass a throttle that holds
 * back the newest one, and presses and releases flush it first to keep the order. A left press is
 * sorted once, in leftPressed, into ink or host input, and m_leftPress carries that choice to its
 * drags and release. Held keys are remembered so that focusOutEvent can release them; held
 * modifiers also steer the cursor and the ink mode.
 */
#include "VornixAppCore/collaboration/InputCaptureView.h"

#include "VornixAppCore/collaboration/KeyCapture.h"
#include "VornixCore/collaboration/CursorInterpolator.h"
#include "VornixCore/media/stats/FrameTrace.h"

#include "Platform/KeyPositions.h"
#include "Platform/Log.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyleHints>
#include <QUrl>
#include <QWheelEvent>

#include <cmath>
#include <utility>

namespace vornix::appcore {

namespace CoordinateNormalizer = collaboration::CoordinateNormalizer;
using platform::Log;
namespace wk = platform::wirekey;
namespace wf = platform::wireflag;

InputCaptureView::InputCaptureView(QWidget* parent, platform::Clock& clock) : QWidget(parent), m_clock(clock)
{
    // Without tracking, Qt reports moves only while a button is down, and plain pointer movement
    // would not reach the host.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt sends inputMethodEvent only to widgets that carry this attribute.
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_TranslucentBackground);
}

InputCaptureView::~InputCaptureView() = default;

// Without a delegate the event is dropped, not queued.
void InputCaptureView::deliver(const InputEvent& event)
{
    if (m_delegate != nullptr) {
        m_delegate->inputCapture(*this, event);
    }
}

// ---- geometry ----

QRectF InputCaptureView::pictureRect() const
{
    return m_videoRect.isEmpty() ? QRectF(rect()) : m_videoRect;
}

// With a videoRect of (0, 50, 1600, 900), the point (400, 500) becomes (0.25, 0.5), while (400,
// 20) lies on the bar above the picture and gives no value.
std::optional<std::pair<double, double>> InputCaptureView::normalize(QPointF p) const
{
    return CoordinateNormalizer::normalize(p, pictureRect());
}

// For events that must reach the host even when the pointer has left the picture, such as the
// release that ends a drag.
std::pair<double, double> InputCaptureView::clamp(QPointF p) const
{
    return CoordinateNormalizer::clamp(p, pictureRect());
}

// Any one source is enough. The held keys count beside Qt's modifiers because modifierKey updates
// them before it reapplies the cursor, when Qt's own state may not show the key yet.
bool InputCaptureView::penModeHeld(Qt::KeyboardModifiers modifiers) const
{
    return m_inkModeLocked || (modifiers & Qt::AltModifier) || m_heldModifierKeys.contains(wk::option)
           || m_heldModifierKeys.contains(wk::rightOption);
}

uint64_t InputCaptureView::flagsOf(Qt::KeyboardModifiers modifiers) const
{
    return wireFlagsOf(modifiers, m_heldModifierKeys);
}

// Must run once per press, since it both reads and replaces the record of the last press. Releases
// reuse m_clickCount instead of calling it.
int64_t InputCaptureView::clickCountFor(Qt::MouseButton button, QPointF at, quint64 timestampMs)
{
    const auto* hints = QGuiApplication::styleHints();
    // Compared with the previous press, not the first, so the count can pass 2. With a 400 ms
    // interval, presses on one spot at 1000, 1200 and 1700 ms count 1, 2 and 1. A timestamp that
    // runs backwards wraps to a huge unsigned difference and starts again at 1.
    const bool continues = button == m_lastPressButton && m_clickCount > 0
                           && timestampMs - m_lastPressTime <= quint64(hints->mouseDoubleClickInterval())
                           && QLineF(at, m_lastPressPoint).length() <= hints->startDragDistance();
    m_clickCount = continues ? m_clickCount + 1 : 1;
    m_lastPressButton = button;
    m_lastPressPoint = at;
    m_lastPressTime = timestampMs;
    return m_clickCount;
}

// ---- throttling ----

void InputCaptureView::sendThrottledMove(const InputEvent& event)
{
    const double now = m_clock.monotonicSeconds();
    // The first move has no predecessor and counts as due, so it goes out at once.
    const double elapsed = m_lastMouseMoveTime ? now - *m_lastMouseMoveTime : mouseMoveInterval;
    if (elapsed >= mouseMoveInterval) {
        // This event is newer than the one held back. Left armed, the timer would deliver the old
        // position after the new one.
        cancelPendingMove();
        m_lastMouseMoveTime = now;
        deliver(event);
        return;
    }
    // Replaces an earlier held-back move. After a delivery at 0 ms, moves at 5 and 9 ms lead to
    // one delivery at about 16.7 ms, carrying the position from 9 ms.
    m_pendingMove = event;
    schedulePendingMove(mouseMoveInterval - elapsed);
}

void InputCaptureView::schedulePendingMove(double delay)
{
    if (m_pendingMoveTimer.isActive()) {
        return; // the armed timer delivers whatever is held when it fires
    }
    m_pendingMoveTimer = m_clock.singleShot(
        platform::fromSeconds(delay),
        [this] {
            if (!m_pendingMove) {
                return;
            }
            // Copied and cleared before delivery, so the throttle is already in order if the
            // delegate causes another move.
            const InputEvent event = *m_pendingMove;
            m_pendingMove.reset();
            m_lastMouseMoveTime = m_clock.monotonicSeconds();
            deliver(event);
        },
        this);
}

void InputCaptureView::cancelPendingMove()
{
    m_pendingMoveTimer.cancel();
    m_pendingMove.reset();
}

// Keeps the host's order of events: a button must go down or up where the pointer last was, not
// before the move that brought it there. The time is recorded as well, so the next move is
// throttled from this delivery.
void InputCaptureView::flushPendingMove()
{
    if (!m_pendingMove) {
        return;
    }
    // The copy has to come first, because cancelPendingMove empties m_pendingMove.
    const InputEvent event = *m_pendingMove;
    cancelPendingMove();
    m_lastMouseMoveTime = m_clock.monotonicSeconds();
    deliver(event);
}

// ---- pointer ----

void InputCaptureView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF p = event->position();
    const uint64_t flags = flagsOf(event->modifiers());
    // With both buttons down, the move counts as a left drag.
    if (event->buttons() & Qt::LeftButton) {
        leftDragged(p, flags, event->modifiers());
    } else if (event->buttons() & Qt::RightButton) {
        // A drag that leaves the picture keeps reporting, with the clamped position.
        const auto [x, y] = normalize(p).value_or(clamp(p));
        sendThrottledMove(InputEvent::MouseDrag{x, y, InputEvent::MouseButton::right, flags});
    } else {
        pointerMoved(p);
    }
}

void InputCaptureView::pointerMoved(QPointF p)
{
    const auto position = normalize(p);
    // Runs before the early return, so moving from the picture onto a bar turns the pen back into
    // the arrow.
    updateCursorVisibility(position.has_value(), false);
    if (!position) {
        return; // nothing over the bars or outside the picture
    }
    if (onLocalCursorMove) {
        onLocalCursorMove(p);
    }
    sendThrottledMove(
        InputEvent::MouseMove{position->first, position->second, flagsOf(QGuiApplication::keyboardModifiers())});
}

void InputCaptureView::mousePressEvent(QMouseEvent* event)
{
    // The display server's time of the press beside the time it reached the view: how long it
    // waited for the main thread.
    media::frametrace::inputMark("viewerPress", {{"server", std::int64_t(event->timestamp())}});
    const QPointF p = event->position();
    const uint64_t flags = flagsOf(event->modifiers());
    if (event->button() == Qt::LeftButton) {
        leftPressed(p, clickCountFor(Qt::LeftButton, p, event->timestamp()), flags, event->modifiers());
    } else if (event->button() == Qt::RightButton) {
        rightPressed(p, clickCountFor(Qt::RightButton, p, event->timestamp()), flags);
    }
    // Other buttons stay here.
}

void InputCaptureView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends the second press of a double click as this event; it is a press like any other.
    mousePressEvent(event);
}

void InputCaptureView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPointF p = event->position();
    const uint64_t flags = flagsOf(event->modifiers());
    if (event->button() == Qt::LeftButton) {
        // The release repeats the count of its press. If the other button was pressed in between,
        // m_clickCount belongs to that one, and 1 is used.
        leftReleased(p, m_lastPressButton == Qt::LeftButton ? m_clickCount : 1, flags, event->modifiers());
    } else if (event->button() == Qt::RightButton) {
        rightReleased(p, m_lastPressButton == Qt::RightButton ? m_clickCount : 1, flags);
    }
}

// Decides for the whole press whether it is ink or host input. Pressing or letting go of Option
// later does not move a running press to the other route.
void InputCaptureView::leftPressed(QPointF p, int64_t clickCount, uint64_t modifiers, Qt::KeyboardModifiers qtModifiers)
{
    flushPendingMove();
    if (penModeHeld(qtModifiers)) {
        // Nothing is sent yet, because the press may turn out to be a stroke or a click. The
        // normalized position is stored now so that a click lands where the button went down, and
        // it is empty when that was outside the picture.
        m_leftPress = PenPress{p, normalize(p), clickCount, modifiers, false, 0};
        return;
    }
    // Set before the position check, so that a press outside the picture is also on record as a
    // host press and its drags are not taken for ink.
    m_leftPress = HostPress{};
    const auto position = normalize(p);
    if (!position) {
        return;
    }
    // Tells leftReleased that the host has seen a button go down and is owed a release.
    m_isDragging = true;
    if (onClickHighlight) {
        onClickHighlight(position->first, position->second, false);
    }
    deliver(
        InputEvent::MouseDown{position->first, position->second, InputEvent::MouseButton::left, clickCount, modifiers});
}

void InputCaptureView::leftDragged(QPointF p, uint64_t modifiers, Qt::KeyboardModifiers qtModifiers)
{
    if (onLocalCursorMove) {
        onLocalCursorMove(p);
    }
    if (m_leftPress) {
        if (auto* pen = std::get_if<PenPress>(&*m_leftPress)) {
            if (!pen->isStroke) {
                // Keeps the greatest distance from the start, not the path length. Jitter of 3
                // points back and forth stays a click, while 6 points out and back is a stroke,
                // the threshold being 5.
                pen->travel = std::max(pen->travel, QLineF(p, pen->start).length());
                if (pen->travel >= inkStrokeThreshold) {
                    if (onInkDrag) {
                        // The stroke begins at the press point, not at the point where the
                        // threshold was crossed, so its first few points are not lost. The current
                        // point follows below as phase 1.
                        onInkDrag(0, pen->start);
                    }
                    Log::text(QStringLiteral("[Input] pen press → stroke travel=%1pt").arg(std::lround(pen->travel)));
                    pen->isStroke = true;
                }
            }
            if (pen->isStroke && onInkDrag) {
                onInkDrag(1, p);
            }
            return; // nothing reaches the host for an ink press
        }
    } else if (penModeHeld(qtModifiers)) {
        // No press is on record for this drag, so the current modifiers decide, and ink mode keeps
        // it from the host.
        return;
    }
    const auto [x, y] = normalize(p).value_or(clamp(p));
    sendThrottledMove(InputEvent::MouseDrag{x, y, InputEvent::MouseButton::left, modifiers});
}

void InputCaptureView::leftReleased(QPointF p, int64_t clickCount, uint64_t modifiers,
                                    Qt::KeyboardModifiers qtModifiers)
{
    flushPendingMove();
    // Copied before the reset, because pen points into this value while finishPenPress runs
    // callbacks.
    const auto press = m_leftPress;
    m_leftPress.reset();
    if (press) {
        if (const auto* pen = std::get_if<PenPress>(&*press)) {
            finishPenPress(*pen, p);
            return;
        }
    } else if (penModeHeld(qtModifiers)) {
        return;
    }
    const auto position = normalize(p);
    // The press went to the host but the pointer has since left the picture. Without a release at
    // the clamped position, the host's button would stay down.
    if (m_isDragging && !position) {
        m_isDragging = false;
        const auto [x, y] = clamp(p);
        deliver(InputEvent::MouseUp{x, y, InputEvent::MouseButton::left, clickCount, modifiers});
        return;
    }
    m_isDragging = false;
    if (!position) {
        return;
    }
    deliver(
        InputEvent::MouseUp{position->first, position->second, InputEvent::MouseButton::left, clickCount, modifiers});
}

// Ends an ink press in one of two ways: a stroke gets its closing phase, and a press that stayed
// below the threshold is replayed to the host as a click.
void InputCaptureView::finishPenPress(const PenPress& press, QPointF at)
{
    if (press.isStroke) {
        if (onInkDrag) {
            onInkDrag(2, at);
        }
        return;
    }
    Log::text(QStringLiteral("[Input] pen press → click count=%1").arg(press.clickCount));
    // The press began outside the picture, so there is no place on the host to click.
    if (!press.click) {
        return;
    }
    const auto [x, y] = *press.click;
    if (onClickHighlight) {
        onClickHighlight(x, y, false);
    }
    // Down and up go out together, at release time, but with the position, count and modifiers
    // recorded at the press.
    deliver(InputEvent::MouseDown{x, y, InputEvent::MouseButton::left, press.clickCount, press.modifiers});
    deliver(InputEvent::MouseUp{x, y, InputEvent::MouseButton::left, press.clickCount, press.modifiers});
}

// The right button has no ink route: inside the picture it goes straight to the host, even while
// the pen is shown.
void InputCaptureView::rightPressed(QPointF p, int64_t clickCount, uint64_t modifiers)
{
    flushPendingMove();
    const auto position = normalize(p);
    if (!position) {
        return;
    }
    if (onClickHighlight) {
        onClickHighlight(position->first, position->second, true);
    }
    deliver(InputEvent::MouseDown{position->first, position->second, InputEvent::MouseButton::right, clickCount,
                                  modifiers});
}

// Unlike the press, the release is delivered outside the picture too, clamped, so that a right
// drag ending there does not leave the host's button down.
void InputCaptureView::rightReleased(QPointF p, int64_t clickCount, uint64_t modifiers)
{
    flushPendingMove();
    const auto [x, y] = normalize(p).value_or(clamp(p));
    deliver(InputEvent::MouseUp{x, y, InputEvent::MouseButton::right, clickCount, modifiers});
}

void InputCaptureView::wheelEvent(QWheelEvent* event)
{
    const auto position = normalize(event->position());
    if (!position) {
        return;
    }
    // Precise devices report points; a stepped wheel reports eighths of a degree, 120 a line.
    const bool precise = !event->pixelDelta().isNull();
    // A stepped wheel turned by 240 gives 2 lines, and a finer step of 30 gives 0.25. The precise
    // flag sent along tells the receiver which unit it has.
    const QPointF delta = precise ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 120.0;
    using Phase = InputEvent::ScrollPhase;
    Phase phase = Phase::none;
    Phase momentum = Phase::none;
    // Momentum travels in a field of its own, with phase left at none, so the receiver can tell
    // coasting from fingers still moving.
    switch (event->phase()) {
    case Qt::ScrollBegin: phase = Phase::began; break;
    case Qt::ScrollUpdate: phase = Phase::changed; break;
    case Qt::ScrollEnd: phase = Phase::ended; break;
    case Qt::ScrollMomentum: momentum = Phase::changed; break;
    case Qt::NoScrollPhase: break;
    }
    ++m_scrollLogCount;
    // Logs scrolls 1, 2 and 3, then each 30th, so that a long scroll does not flood the log.
    if (m_scrollLogCount < 4 || m_scrollLogCount % 30 == 0) {
        Log::text(QStringLiteral("[Input] viewer scroll #%1 at=(%2,%3) dY=%4 phase=%5")
                      .arg(m_scrollLogCount)
                      .arg(position->first, 0, 'f', 4)
                      .arg(position->second, 0, 'f', 4)
                      .arg(delta.y(), 0, 'f', 1)
                      .arg(int(event->phase())));
    }
    deliver(InputEvent::Scroll{position->first, position->second, delta.x(), delta.y(), precise, phase, momentum,
                               flagsOf(event->modifiers())});
    event->accept();
}

// ---- keys ----

void InputCaptureView::keyPressEvent(QKeyEvent* event)
{
    const auto wireKey = wireKeyOf(event->key(), event->nativeScanCode());
    if (wireKey && platform::modifierFlagOfWireKey(*wireKey) != 0) {
        if (!event->isAutoRepeat()) {
            modifierKey(*wireKey, true);
        }
        return;
    }
    const uint64_t flags = flagsOf(event->modifiers());
    const QString text = event->text();
    if (!wireKey) {
        // A key the wire has no position for can still type text.
        if (!text.isEmpty() && text.front().isPrint() && (flags & (wf::control | wf::command)) == 0) {
            deliver(InputEvent::InsertText{text});
        }
        return;
    }
    // A shortcut taken here is neither sent nor entered in m_keysDown, so focusOutEvent has no
    // release to send for it.
    if (onLocalShortcut && onLocalShortcut(*wireKey, flags)) {
        return;
    }
    if (flags & (wf::command | wf::control)) {
        // Paste goes first so the host has the clipboard before it sees the key; copy goes after.
        if (*wireKey == wk::v && onPasteRequested) {
            onPasteRequested();
        }
        // Chords skip the text test further down, so the key goes by position even when the local
        // layout gives it a letter outside ASCII.
        m_keysDown.insert(*wireKey);
        deliver(InputEvent::KeyDown{*wireKey, flags});
        if ((*wireKey == wk::c || *wireKey == wk::x) && onCopyPerformed) {
            onCopyPerformed();
        }
        return;
    }
    if (isDeadKey(event->key())) {
        m_hasActiveMarkedText = true; // the composition stays here until it commits
        return;
    }
    m_hasActiveMarkedText = false;
    // A key that types plain ASCII (or nothing, like the arrows) goes to the host as that key, so
    // the host's layout decides; anything else travels as the text it typed.
    if (text.isEmpty() || (text.size() == 1 && text.front().unicode() < 128)) {
        // With "a" the host gets a key press; with "é" it gets InsertText, which has no release
        // and so is not entered in m_keysDown.
        m_keysDown.insert(*wireKey);
        deliver(InputEvent::KeyDown{*wireKey, flags});
    } else {
        deliver(InputEvent::InsertText{text});
    }
}

void InputCaptureView::keyReleaseEvent(QKeyEvent* event)
{
    if (event->isAutoRepeat()) {
        return; // a repeating key is released once, at the end
    }
    const auto wireKey = wireKeyOf(event->key(), event->nativeScanCode());
    if (!wireKey) {
        return;
    }
    if (platform::modifierFlagOfWireKey(*wireKey) != 0) {
        modifierKey(*wireKey, false);
        return;
    }
    // Taken off the list here, so that a later loss of focus does not release the key a second
    // time.
    m_keysDown.erase(*wireKey);
    deliver(InputEvent::KeyUp{*wireKey, flagsOf(event->modifiers())});
}

void InputCaptureView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // Both sets are emptied before anything is delivered, so the delegate and the callbacks
    // already find no key held. Ordinary keys are released before the modifiers, as when a chord
    // is let go by hand.
    const auto keys = std::exchange(m_keysDown, {});
    const auto modifiers = std::exchange(m_heldModifierKeys, {});
    for (const uint16_t key : keys) {
        deliver(InputEvent::KeyUp{key, 0});
    }
    for (const uint16_t key : modifiers) {
        deliver(InputEvent::KeyUp{key, 0});
    }
    // Reported once after all the releases, not for each modifier, since the end state is no flags
    // at all.
    if (!modifiers.empty() && onFlagsChanged) {
        onFlagsChanged(0);
    }
}

// Updates the held set first, because the flags, the cursor and the ink mode are all worked out
// from it.
void InputCaptureView::modifierKey(uint16_t wireKey, bool pressed)
{
    if (pressed) {
        m_heldModifierKeys.insert(wireKey);
    } else {
        m_heldModifierKeys.erase(wireKey);
    }
    // Built from the held set alone, so a press includes its own flag and a release does not. With
    // both Option keys down, releasing one still leaves the option flag set by the other.
    const uint64_t flags = flagsOf(Qt::NoModifier);
    if (onFlagsChanged) {
        onFlagsChanged(flags);
    }
    // Option switches between arrow and pen while the mouse rests, when no move event would update
    // the cursor.
    reapplyCursorForCurrentState();
    if (pressed && !m_inkModeLocked && (flags & wf::option)) {
        return; // Option held is the momentary ink mode: modifiers pressed under it stay here
    }
    if (pressed) {
        deliver(InputEvent::KeyDown{wireKey, flags});
    } else {
        deliver(InputEvent::KeyUp{wireKey, flags});
    }
}

void InputCaptureView::inputMethodEvent(QInputMethodEvent* event)
{
    // One event can carry both finished text and the start of the next composition, so the commit
    // is sent before the preedit is looked at.
    if (!event->commitString().isEmpty()) {
        deliver(InputEvent::InsertText{event->commitString()});
    }
    m_hasActiveMarkedText = !event->preeditString().isEmpty();
    event->accept();
}

QVariant InputCaptureView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // The text being edited is on the host, so the input method is told of an empty text with the
    // cursor at 0.
    switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorRectangle: return QRect(rect()); // candidate windows appear at the view
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection: return QString();
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition: return 0;
    default: return QWidget::inputMethodQuery(query);
    }
}

bool InputCaptureView::focusNextPrevChild(bool)
{
    return false; // Tab goes to the host, not to the next widget
}

// ---- cursor ----

const QCursor& InputCaptureView::penCursor()
{
    // Built on the first call and then shared by all views. QPixmap needs a running
    // QGuiApplication, so this cannot be a global constant.
    static const QCursor cursor = [] {
        // A pencil drawn here: a white outline under a black body, tip at the lower left.
        const int w = 22;
        const int h = 22;
        // The 22 by 22 drawing gets 4 pixels of room on every side, which makes 30 by 30 and keeps
        // the wide outline from being cut off.
        QPixmap pixmap(w + 8, h + 8);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath body;
        body.moveTo(4 + 2, 4 + h - 2);
        body.lineTo(4 + 5, 4 + h - 9);
        body.lineTo(4 + w - 5, 4 + 3);
        body.lineTo(4 + w - 1, 4 + 7);
        body.lineTo(4 + 9, 4 + h - 5);
        body.closeSubpath();
        // Both strokes are centred on the same path. The white one reaches 1.75 out and the black
        // one 0.75, which leaves a rim of 1 pixel that shows on dark pictures.
        painter.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(body);
        painter.setPen(QPen(Qt::black, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::black);
        painter.drawPath(body);
        painter.end();
        // The hot spot must match the tip, the first point of the path: (4 + 2, 4 + 22 - 2) is (6,
        // 24), and 22 + 8 - 4 - 2 is 24 as well.
        return QCursor(pixmap, 6, h + 8 - 4 - 2);
    }();
    return cursor;
}

void InputCaptureView::makeCurrent(CursorKind kind)
{
    if (kind == CursorKind::pen) {
        setCursor(penCursor());
    } else {
        setCursor(Qt::ArrowCursor);
    }
    // Has to follow each cursor set here, because updateCursorVisibility compares against it to
    // skip needless changes.
    m_activeCursor = kind;
}

// Picks pen or arrow inside the picture and brings the arrow back outside it. With force, the
// cursor is set again inside the picture even if it is already the recorded one.
void InputCaptureView::updateCursorVisibility(bool inVideo, bool force)
{
    if (inVideo) {
        const CursorKind wanted =
            penModeHeld(QGuiApplication::keyboardModifiers()) ? CursorKind::pen : CursorKind::arrow;
        if (force || m_activeCursor != wanted) {
            makeCurrent(wanted);
        }
        // True while the pen stands in for the arrow; the pointer itself stays visible.
        m_systemCursorHidden = wanted != CursorKind::arrow;
        return;
    }
    if (!m_systemCursorHidden) {
        return;
    }
    if (!force && m_activeCursor == CursorKind::arrow) {
        m_systemCursorHidden = false;
        return;
    }
    makeCurrent(CursorKind::arrow);
    m_systemCursorHidden = false;
}

void InputCaptureView::reapplyCursorForCurrentState()
{
    if (window() == nullptr || !isVisible()) {
        return;
    }
    // The callers have no mouse event at hand, so the pointer is looked up on the screen.
    const QPointF p = mapFromGlobal(QCursor::pos());
    updateCursorVisibility(rect().contains(p.toPoint()), true);
}

void InputCaptureView::restoreSystemCursor()
{
    if (m_systemCursorHidden) {
        setCursor(Qt::ArrowCursor);
        m_systemCursorHidden = false;
    }
    // No wanted cursor equals none, so the next move or entry over the picture sets the cursor
    // afresh.
    m_activeCursor = CursorKind::none;
}

void InputCaptureView::setRemoteControlEnabled(bool enabled)
{
    // Kept for isRemoteControlEnabled to report; the event handlers here do not consult it.
    m_remoteControlEnabled = enabled;
    reapplyCursorForCurrentState();
}

// Affects presses made from now on. One already under way keeps the route stored in m_leftPress.
void InputCaptureView::setInkModeLocked(bool locked)
{
    m_inkModeLocked = locked;
    reapplyCursorForCurrentState();
}

void InputCaptureView::enterEvent(QEnterEvent* event)
{
    updateCursorVisibility(normalize(event->position()).has_value(), false);
}

void InputCaptureView::leaveEvent(QEvent*)
{
    restoreSystemCursor();
}

// ---- file drop ----

namespace {

// All or nothing: two local files and one web address together give no value, so a mixed drag is
// refused as a whole.
std::optional<QStringList> localFiles(const QMimeData* mime)
{
    if (mime == nullptr || !mime->hasUrls()) {
        return std::nullopt;
    }
    QStringList paths;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) {
            return std::nullopt;
        }
        paths << url.toLocalFile();
    }
    if (paths.isEmpty()) {
        return std::nullopt;
    }
    return paths;
}

} // namespace

void InputCaptureView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!localFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    if (onFileDragEntered) {
        onFileDragEntered();
    }
    // Copy is set explicitly instead of taking the proposed action, since a source told that its
    // files were moved may delete them.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void InputCaptureView::dragLeaveEvent(QDragLeaveEvent*)
{
    if (onFileDragExited) {
        onFileDragExited();
    }
}

// Reads the paths afresh, because nothing is kept from the drag's entry.
void InputCaptureView::dropEvent(QDropEvent* event)
{
    const auto paths = localFiles(event->mimeData());
    if (!paths) {
        event->ignore();
        return;
    }
    // Qt sends no leave event after a drop, so the end of the drag is reported here, before the
    // files are handed on.
    if (onFileDragExited) {
        onFileDragExited();
    }
    if (onFileDropped) {
        onFileDropped(*paths);
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

} // namespace vornix::appcore

#pragma once
// The viewer's input surface, laid transparently over the remote screen's video: mouse, wheel,
// keys and committed text over the picture become remote input events for its delegate; ink
// presses and click highlights are reported through callbacks; the local cursor is the arrow, or
// a pen while drawing; files dropped on the picture are handed on. The view itself sends nothing.
//
// Positions are fractions of the picture rectangle (videoRect, or the whole view when it is
// empty), y from the top. Moves and drags are throttled to one per 1/60 s, the newest held back
// and delivered when due; presses and releases deliver a held-back move first. Keys travel by
// position (their wire codes), text that only an input method or a dead key makes travels as
// committed text, compositions in progress stay here. Copy and paste hooks follow the local
// convention (Ctrl, and Super as the Command key). Main thread only.
#include "VornixCore/collaboration/InputEvent.h"

#include "Platform/Clock.h"

#include <QCursor>
#include <QPointF>
#include <QRectF>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <variant>

namespace vornix::appcore {

class InputCaptureView;

class InputCaptureDelegate {
public:
    virtual ~InputCaptureDelegate() = default;
    virtual void inputCapture(InputCaptureView& view, const collaboration::InputEvent& event) = 0;
};

class InputCaptureView : public QWidget {
    Q_OBJECT
public:
    using InputEvent = collaboration::InputEvent;

    static constexpr double mouseMoveInterval = 1.0 / 60.0;
    static constexpr double inkStrokeThreshold = 5.0;

    explicit InputCaptureView(QWidget* parent = nullptr, platform::Clock& clock = platform::Clock::system());
    ~InputCaptureView() override;

    // Not owned; the owner clears it before it goes away.
    void setInputDelegate(InputCaptureDelegate* delegate) { m_delegate = delegate; }

    std::function<bool(uint16_t keyCode, uint64_t modifiers)> onLocalShortcut;
    std::function<void()> onPasteRequested;
    std::function<void()> onCopyPerformed;
    std::function<void(uint64_t modifiers)> onFlagsChanged;
    std::function<void(int phase, QPointF point)> onInkDrag; // 0 begins, 1 continues, 2 ends
    std::function<void(double x, double y, bool isRight)> onClickHighlight;
    std::function<void(QPointF point)> onLocalCursorMove;
    std::function<void()> onFileDragEntered;
    std::function<void()> onFileDragExited;
    std::function<void(const QStringList& paths)> onFileDropped;

    bool isRemoteControlEnabled() const { return m_remoteControlEnabled; }
    void setRemoteControlEnabled(bool enabled);
    void setInkModeLocked(bool locked);

    QRectF videoRect() const { return m_videoRect; }
    void setVideoRect(const QRectF& rect) { m_videoRect = rect; }

    void reapplyCursorForCurrentState();
    void restoreSystemCursor();
    void registerForFileDrop() { setAcceptDrops(true); }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    // Keys still down when the window loses the keyboard would stay down on the host: they are
    // released there now.
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct PenPress {
        QPointF start;
        std::optional<std::pair<double, double>> click;
        int64_t clickCount = 1;
        uint64_t modifiers = 0;
        bool isStroke = false;
        double travel = 0;
    };
    struct HostPress {};
    using LeftPress = std::variant<PenPress, HostPress>;

    void deliver(const InputEvent& event);
    QRectF pictureRect() const;
    std::optional<std::pair<double, double>> normalize(QPointF p) const;
    std::pair<double, double> clamp(QPointF p) const;
    bool penModeHeld(Qt::KeyboardModifiers modifiers) const;
    uint64_t flagsOf(Qt::KeyboardModifiers modifiers) const;
    int64_t clickCountFor(Qt::MouseButton button, QPointF at, quint64 timestampMs);

    void sendThrottledMove(const InputEvent& event);
    void schedulePendingMove(double delay);
    void flushPendingMove();
    void cancelPendingMove();

    void pointerMoved(QPointF p);
    void leftPressed(QPointF p, int64_t clickCount, uint64_t modifiers, Qt::KeyboardModifiers qtModifiers);
    void leftDragged(QPointF p, uint64_t modifiers, Qt::KeyboardModifiers qtModifiers);
    void leftReleased(QPointF p, int64_t clickCount, uint64_t modifiers, Qt::KeyboardModifiers qtModifiers);
    void finishPenPress(const PenPress& press, QPointF at);
    void rightPressed(QPointF p, int64_t clickCount, uint64_t modifiers);
    void rightReleased(QPointF p, int64_t clickCount, uint64_t modifiers);
    void modifierKey(uint16_t wireKey, bool pressed);

    enum class CursorKind { none, arrow, pen };
    void updateCursorVisibility(bool inVideo, bool force);
    void makeCurrent(CursorKind kind);
    static const QCursor& penCursor();

    platform::Clock& m_clock;
    InputCaptureDelegate* m_delegate = nullptr;
    bool m_remoteControlEnabled = false;
    bool m_inkModeLocked = false;
    std::optional<LeftPress> m_leftPress;
    QRectF m_videoRect;
    std::optional<double> m_lastMouseMoveTime; // monotonic seconds of the last throttled delivery
    bool m_isDragging = false;
    std::optional<InputEvent> m_pendingMove;
    platform::Timer m_pendingMoveTimer;
    bool m_systemCursorHidden = false;
    CursorKind m_activeCursor = CursorKind::none;
    uint64_t m_scrollLogCount = 0;
    bool m_hasActiveMarkedText = false;
    std::set<uint16_t> m_heldModifierKeys;
    std::set<uint16_t> m_keysDown; // other keys whose press went to the host, until their release
    // Click counting: the last press of each kind.
    Qt::MouseButton m_lastPressButton = Qt::NoButton;
    QPointF m_lastPressPoint;
    quint64 m_lastPressTime = 0;
    int64_t m_clickCount = 0;
};

} // namespace vornix::appcore

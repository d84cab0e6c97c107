#pragma once
// The viewer's top-level window and the widgets a viewer builds in it.
#include <QPointer>
#include <QWidget>

#include <functional>

namespace vornix::viewer {

class CallControlsView;
class ViewerStage;

// The window itself: tells its controller about closing, resizing and focus.
class ViewerWindow final : public QWidget {
    Q_OBJECT
public:
    ViewerWindow() = default;
    std::function<void()> onClose;
    std::function<void()> onResize;
    std::function<void()> onMove;
    std::function<void(bool)> onFocus;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
};

// The widgets of one viewer window while it is built; all empty before and after.
struct ViewerWidgets {
    QPointer<ViewerWindow> window;
    ViewerStage* stage = nullptr;
    CallControlsView* controls = nullptr;
};

} // namespace vornix::viewer

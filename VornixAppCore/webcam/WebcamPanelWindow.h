#pragma once
// The webcam panel's window: a floating tool window above the others that does not take the focus
// when shown. Its close button and the window manager's resizes go to its owner.
#include <QWidget>

namespace vornix::webcam {

class WebcamPanelWindow final : public QWidget {
public:
    class Owner {
    public:
        virtual ~Owner() = default;
        // The user closed the window (not its owner).
        virtual void panelWindowClosedByUser() = 0;
        virtual void panelWindowResized() = 0;
    };

    explicit WebcamPanelWindow(Owner& owner);

    // The owner closes it: no close notice goes back.
    void closeFromOwner();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Owner& m_owner;
    bool m_closingFromOwner = false;
};

} // namespace vornix::webcam

#pragma once
// The webcam panel's controls bar: a capsule of four round buttons (microphone, camera, settings,
// end call) and what each button face shows. What a button does is its owner's. Main thread only.
#include "VornixAppCore/webcam/WebcamViews.h"

#include <QPoint>
#include <QPointer>

#include <functional>

namespace vornix::webcam {

class WebcamControlsBar {
public:
    struct Actions {
        std::function<void()> mic;
        std::function<void()> camera;
        std::function<void(QPoint globalAnchor)> settings; // where its menu opens
        std::function<void()> endCall;
    };

    // Builds the bar inside `parent`; the buttons call `actions`.
    QWidget* build(QWidget* parent, Actions actions);

    CircleButton* micButton() const { return m_micButton; }
    CircleButton* cameraButton() const { return m_cameraButton; }

    void showMuted(bool muted);
    // The camera being sent or not.
    void showCameraSent(bool enabled);
    // The preview: nothing is sent (dimmed), and its end (sent, as the call's camera).
    void showPreviewing();
    void showPreviewEnded();

private:
    QPointer<CircleButton> m_micButton;
    QPointer<CircleButton> m_cameraButton;
};

} // namespace vornix::webcam

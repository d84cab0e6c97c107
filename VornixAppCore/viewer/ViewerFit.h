#pragma once
// Where the viewer window stands and how large it is: built hidden at a share of the screen,
// revealed by the first fit once the video's size is known and its first picture is in (one video
// pixel per device pixel while that fits the screen), refitted on demand, and its place remembered
// for the next viewer. Main thread only.
#include "VornixAppCore/viewer/ViewerFrameMemory.h"
#include "VornixAppCore/viewer/ViewerSettings.h"
#include "VornixAppCore/viewer/ViewerWindow.h"

#include <QRect>

#include <memory>

namespace vornix::viewer {

class ViewerFit {
public:
    static constexpr int minimumWidth = 640;
    static constexpr int minimumHeight = 480;

    ViewerFit(const ViewerWidgets& widgets, const ViewerSettings& settings, platform::UserDefaults& defaults);

    // Where the hidden window waits on the primary screen.
    static QRect initialGeometry();
    // The video reported its first positive size; its first picture reached this thread. The
    // first fit follows once both came.
    void videoSizeKnown();
    void firstFrameIn();
    // Sizes the window to the video; the first fit reveals it.
    void fitToSource();
    void rememberFrame();
    // The window moved or changed size: a window manager that framed the window after it showed
    // makes the first fit again, so that all of the frame is on the screen.
    void frameMayHaveChanged();
    void syncVideoRect();
    // The display's scale and the video's filter, for the session's event log.
    void logDisplayInfo();
    bool isRevealed() const { return m_revealed; }

private:
    void revealWhenReady();
    // Looks for the window manager's frame a few times after the reveal.
    void watchForFrame(int triesLeft);

    const ViewerWidgets& m_widgets;
    const ViewerSettings& m_settings;
    ViewerFrameMemory m_frames;
    bool m_revealed = false;
    bool m_didAutoFit = false;
    bool m_sizeKnown = false;
    bool m_firstFrameIn = false;
    bool m_awaitingFrame = false;                            // revealed unframed; a frame may still come
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // the frame watch checks the fit stands
};

} // namespace vornix::viewer

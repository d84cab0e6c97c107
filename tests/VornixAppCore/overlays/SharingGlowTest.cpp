// The host's overlays as the application installs them: a share's start plays the glow in a window
// over the shared display (where windows are blended) and its stop closes it; a notice shows as a
// toast.
#include "VornixAppCore/overlays/HostOverlayManager.h"
#include "VornixAppCore/overlays/SharingStartedOverlay.h"
#include "VornixAppCore/ui/ToastManager.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace vornix::overlays {
namespace {

HostOverlayManager::Options blendedOptions()
{
    HostOverlayManager::Options options;
    options.compositing = [] { return true; };
    options.makeSharingOverlay = HostOverlayManager::makeSharingGlow; // as install() sets it
    options.protect = [](uint32_t, std::function<void()> reveal) { reveal(); };
    options.unprotect = [](uint32_t) {};
    return options;
}

template <class T>
std::vector<T*> visible()
{
    std::vector<T*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            found.push_back(t);
    }
    return found;
}

TEST(SharingGlowTest, AShareStartPlaysTheGlowOverTheSharedDisplayAndItsStopClosesIt)
{
    HostOverlayManager manager(blendedOptions(), platform::Clock::system());
    const capture::CapturedDisplayInfo display{1, QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800), 1280, 800};
    manager.showSharingOverlay(display);
    const auto glows = visible<overlays::SharingStartedOverlayView>();
    ASSERT_EQ(glows.size(), 1u);
    EXPECT_EQ(glows.front()->objectName(), QStringLiteral("sharingStartedOverlay"));
    EXPECT_EQ(glows.front()->geometry(), display.rootFrame);
    EXPECT_TRUE(glows.front()->hasPlayedEntrance());

    manager.hideSharingOverlay();
    QApplication::processEvents();
    EXPECT_TRUE(visible<overlays::SharingStartedOverlayView>().empty());
}

TEST(SharingGlowTest, ANoticeShowsAsAToast)
{
    HostOverlayManager manager(blendedOptions(), platform::Clock::system());
    session::HostNotices& notices = manager;
    notices.showNotice(QStringLiteral("Transfer complete"));
    QApplication::processEvents();
    EXPECT_EQ(visible<ui::ToastPanel>().size(), 1u);
}

} // namespace
} // namespace vornix::overlays

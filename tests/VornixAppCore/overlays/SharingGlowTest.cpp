// The host's overlays as the application makes them: a share's start plays the glow in a window
// over the shared display (where windows are blended), which closes itself once its entrance has
// played, or with the share's stop before then; a notice shows as a toast.
#include "VornixAppCore/overlays/HostOverlayManager.h"
#include "VornixAppCore/overlays/SharingStartedOverlay.h"
#include "VornixAppCore/ui/ToastManager.h"

#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace vornix::overlays {
namespace {

HostOverlayManager::Options blendedOptions()
{
    HostOverlayManager::Options options;
    options.compositing = [] { return true; };
    options.makeSharingOverlay = HostOverlayManager::makeSharingGlow; // as the application sets it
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

TEST(SharingGlowTest, TheGlowPlaysOverTheSharedDisplayAndClosesItselfWhenItsEntranceHasPlayed)
{
    platform::ManualClock clock;
    HostOverlayManager manager(blendedOptions(), clock);
    const capture::CapturedDisplayInfo display{1, QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800), 1280, 800};
    manager.showSharingOverlay(display);
    const auto glows = visible<overlays::SharingStartedOverlayView>();
    ASSERT_EQ(glows.size(), 1u);
    EXPECT_EQ(glows.front()->objectName(), QStringLiteral("sharingStartedOverlay"));
    EXPECT_EQ(glows.front()->geometry(), display.rootFrame);
    EXPECT_EQ(manager.windowIds().size(), 1u);

    clock.advance(1.8);
    QApplication::processEvents();
    EXPECT_EQ(visible<overlays::SharingStartedOverlayView>().size(), 1u) << "still playing";
    clock.advance(0.1);
    EXPECT_TRUE(vornix::test::waitUntil([] { return visible<overlays::SharingStartedOverlayView>().empty(); }, 5000));
    EXPECT_TRUE(manager.windowIds().empty()) << "its window is no longer left out of the picture";
    manager.hideSharingOverlay(); // the share's stop finds nothing left
}

TEST(SharingGlowTest, AStopBeforeTheEntranceEndsClosesTheGlow)
{
    platform::ManualClock clock;
    HostOverlayManager manager(blendedOptions(), clock);
    const capture::CapturedDisplayInfo display{1, QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800), 1280, 800};
    manager.showSharingOverlay(display);
    clock.advance(0.5);
    manager.hideSharingOverlay();
    QApplication::processEvents();
    EXPECT_TRUE(visible<overlays::SharingStartedOverlayView>().empty());
    clock.advance(2.0); // the completion of a closed glow does nothing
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

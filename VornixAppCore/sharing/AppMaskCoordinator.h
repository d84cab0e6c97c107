#pragma once
// The app mask on the host's screen during a share: a badge under the frontmost window of a hidden
// application says whether it is hidden from the viewers now, and its menu reveals or hides it
// for the rest of the share or opens the hidden-apps settings. Changes of the hidden set are
// reported through onMaskChanged. The badge is made at the first need of a share and dropped at
// its end.
//
// Main thread only.
#include "VornixCore/capture/mask/AppMask.h"

#include "Platform/NotificationCenter.h"

#include <QPoint>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

namespace vornix::sharing {

// The badge as the coordinator drives it.
class MaskBadge {
public:
    virtual ~MaskBadge() = default;

    // The menu's choices.
    std::function<void(const QString& bundleID)> onToggle;
    std::function<void()> onManage;

    // The capsule's size, the same whichever word it shows.
    virtual QSize badgeSize() const = 0;
    // Shows the state of `info` with the top-left corner at `origin` (global, y downward); while
    // the window under it moves the badge is faded out, and it fades back in where it rests.
    virtual void present(const capture::MaskedWindowInfo& info, QPoint origin) = 0;
    // Off screen, kept for the next show.
    virtual void hide() = 0;
    virtual void close() = 0;
};

class AppMaskCoordinator {
public:
    using BadgeFactory = std::function<std::unique_ptr<MaskBadge>()>;

    AppMaskCoordinator(capture::AppMask& mask, BadgeFactory makeBadge,
                       platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
    ~AppMaskCoordinator();
    AppMaskCoordinator(const AppMaskCoordinator&) = delete;
    AppMaskCoordinator& operator=(const AppMaskCoordinator&) = delete;

    // The hidden set changed while sharing; and the host asked for the hidden-apps settings.
    std::function<void()> onMaskChanged;
    std::function<void()> onManage;

    // A share's capture started / the share ended (may run twice, or without a start).
    void start();
    void stop();

    capture::AppMask& appMask() { return m_mask; }
    MaskBadge* badge() const { return m_badge.get(); }

private:
    void maskChanged();
    void handleFrontmostChanged();

    capture::AppMask& m_mask;
    BadgeFactory m_makeBadge;
    platform::NotificationCenter& m_center;
    std::unique_ptr<MaskBadge> m_badge;
    std::optional<platform::NotificationCenter::Token> m_changeObserver;
    std::optional<platform::NotificationCenter::Token> m_frontmostObserver;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::sharing

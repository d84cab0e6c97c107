/*
 * Ties the app mask to its on-screen badge and to the owner's callbacks. start() subscribes to two
 * mask notifications: one reports an edited mask through onMaskChanged and has the front window
 * evaluated again, the other shows, moves or hides the badge. The badge is made on first need and
 * reused until stop() closes it. Its buttons call back into the mask or the owner.
 */
#include "VornixAppCore/sharing/AppMaskCoordinator.h"

#include "Platform/Log.h"
#include "Platform/MainQueue.h"

namespace vornix::sharing {

AppMaskCoordinator::AppMaskCoordinator(capture::AppMask& mask, BadgeFactory makeBadge,
                                       platform::NotificationCenter& center)
    : m_mask(mask)
    , m_makeBadge(std::move(makeBadge))
    , m_center(center)
{
}

AppMaskCoordinator::~AppMaskCoordinator()
{
    // The observers capture a bare this, so they must be removed before the object goes.
    stop();
}

void AppMaskCoordinator::start()
{
    m_mask.startObserving();
    // The held token keeps a second start() from subscribing twice; stop() clears it, so starting
    // again works.
    if (!m_changeObserver) {
        m_changeObserver = m_center.addObserver(capture::kMaskChangedNotification,
                                                [this](const platform::Notification&) { maskChanged(); });
    }
    if (!m_frontmostObserver) {
        m_frontmostObserver = m_center.addObserver(capture::kMaskFrontmostChangedNotification,
                                                   [this](const platform::Notification&) { handleFrontmostChanged(); });
    }
    platform::Log::print(
        QStringLiteral("[Session] App Mask wired: %1 app(s) hidden by default").arg(m_mask.hiddenBundleIDs().size()));
}

void AppMaskCoordinator::stop()
{
    m_mask.stopObserving();
    if (m_changeObserver) {
        m_center.removeObserver(*m_changeObserver);
        m_changeObserver.reset();
    }
    if (m_frontmostObserver) {
        m_center.removeObserver(*m_frontmostObserver);
        m_frontmostObserver.reset();
    }
    if (auto badge = std::move(m_badge)) {
        badge->close();
    }
}

void AppMaskCoordinator::maskChanged()
{
    platform::Log::print(
        QStringLiteral("[Session] App Mask changed: %1 app(s) hidden").arg(m_mask.hiddenBundleIDs().size()));
    if (onMaskChanged) {
        onMaskChanged();
    }
    // An edit can change whether the window already in front is masked, without any switch of
    // window.
    m_mask.evaluateFrontmostMaskedWindow();
}

void AppMaskCoordinator::handleFrontmostChanged()
{
    const auto info = m_mask.frontmostMaskedWindow();
    if (!info) {
        if (m_badge) {
            m_badge->hide();
        }
        return;
    }
    if (!m_badge) {
        m_badge = m_makeBadge ? m_makeBadge() : nullptr;
        // With no factory, or one that returns nothing, no badge shows; the next change tries
        // again.
        if (!m_badge) {
            return;
        }
        // Expires with the coordinator, so a badge callback or queued turn that outlives it does
        // nothing.
        std::weak_ptr<int> alive = m_alive;
        m_badge->onToggle = [this, alive](const QString& bundleID) {
            if (!alive.expired()) {
                m_mask.toggleSessionReveal(bundleID);
            }
        };
        m_badge->onManage = [this, alive] {
            // On the next turn: the menu that asked closes first.
            platform::MainQueue::async([this, alive] {
                if (!alive.expired() && onManage) {
                    onManage();
                }
            });
        };
    }
    // The position depends on the badge's size, so the badge has to exist by now.
    const QPoint origin =
        capture::AppMask::badgePosition(info->windowFrame, m_mask.capturedDisplayFrame(), m_badge->badgeSize());
    m_badge->present(*info, origin);
}

} // namespace vornix::sharing

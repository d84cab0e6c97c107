/*
 * Moves shared ownership of each window between a map of open viewers and one of closing viewers,
 * both keyed by peer id. A window enters the open map on registration and leaves it by
 * replacement, by its own close callback or by a close request. An animated close parks it in the
 * closing map, from which it can be reopened.
 */
#include "VornixAppCore/viewer/ViewerWindowManager.h"

#include "VornixCore/events/VUru.h"

namespace vornix::viewer {

ViewerWindowManager::~ViewerWindowManager()
{
    // Expires the callbacks still held by windows, which may outlive this object through other
    // shared pointers.
    m_alive.reset();
}

void ViewerWindowManager::registerViewer(ViewerPtr viewer, const QString& peerId,
                                         const std::optional<QString>& peerName)
{
    if (!viewer) {
        return;
    }
    if (auto node = m_viewers.extract(peerId)) {
        node.mapped()->markSharingEndedClose();
        node.mapped()->close();
    }
    viewer->setIdentity(peerId, peerName);
    const std::weak_ptr<int> alive = m_alive;
    ManagedViewer* raw = viewer.get();
    viewer->setOnWindowClosed([this, alive, raw](const QString& id) {
        if (alive.expired()) {
            return;
        }
        // Only the window registered now leaves; a replaced one has already gone.
        const auto it = m_viewers.find(id);
        // The pointer check matters because a replacement uses the same id: a late callback from
        // window A must not erase window B.
        if (it != m_viewers.end() && it->second.get() == raw) {
            m_viewers.erase(it);
        }
    });
    m_viewers[peerId] = std::move(viewer);
}

ManagedViewer* ViewerWindowManager::viewer(const QString& peerId) const
{
    const auto it = m_viewers.find(peerId);
    return it == m_viewers.end() ? nullptr : it->second.get();
}

void ViewerWindowManager::closeViewer(const QString& peerId, const QString& peerName, bool animated)
{
    auto node = m_viewers.extract(peerId);
    if (!node) {
        return;
    }
    VUru::log(QStringLiteral("[E2E] viewerClosed peerId=") + peerId);
    ViewerPtr viewer = std::move(node.mapped());
    if (animated) {
        // Stored before the call so the window stays owned while its delayed close is pending.
        m_closingViewers[peerId] = viewer;
        viewer->showSharingEnded(peerName);
    } else {
        viewer->markSharingEndedClose();
        viewer->close();
    }
}

ManagedViewer* ViewerWindowManager::closingViewer(const QString& peerId) const
{
    const auto it = m_closingViewers.find(peerId);
    return it == m_closingViewers.end() ? nullptr : it->second.get();
}

void ViewerWindowManager::reopenClosing(const QString& peerId)
{
    auto node = m_closingViewers.extract(peerId);
    if (!node) {
        return;
    }
    if (auto open = m_viewers.extract(peerId)) {
        open.mapped()->markSharingEndedClose();
        open.mapped()->close();
    }
    // No new callback is needed: the one from registration compares the same raw pointer.
    m_viewers[peerId] = std::move(node.mapped());
}

void ViewerWindowManager::closeAll()
{
    // Iterating over a local map keeps the loop valid if a close reaches back into the registry.
    auto open = std::move(m_viewers);
    m_viewers.clear();
    for (auto& [id, viewer] : open) {
        viewer->markSharingEndedClose();
        viewer->close();
    }
    auto closing = std::move(m_closingViewers);
    m_closingViewers.clear();
    for (auto& [id, viewer] : closing) {
        viewer->close();
    }
}

} // namespace vornix::viewer

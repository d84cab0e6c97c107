#pragma once
// The registry of a call's open viewer windows: at most one per sharing peer, by the peer's id. A
// new registration replaces the peer's earlier window without calling back; a window the user
// closes leaves the registry through its callback; a window showing that the share ended is kept
// alive here until it has closed itself. Main thread only.
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vornix::viewer {

// A viewer window as the manager drives it.
class ManagedViewer {
public:
    virtual ~ManagedViewer() = default;
    virtual void setIdentity(const QString& peerId, const std::optional<QString>& peerName) = 0;
    // Called once when the user closes the window, with the peer id.
    virtual void setOnWindowClosed(std::function<void(const QString&)> callback) = 0;
    // The window's end is handled here: its close does not call back.
    virtual void markSharingEndedClose() = 0;
    virtual void close() = 0;
    // Shows that the peer's share ended, then closes a few seconds later.
    virtual void showSharingEnded(const QString& peerName) = 0;
};

class ViewerWindowManager {
public:
    using ViewerPtr = std::shared_ptr<ManagedViewer>;

    ~ViewerWindowManager();

    void registerViewer(ViewerPtr viewer, const QString& peerId, const std::optional<QString>& peerName);
    // The open viewer of a peer; closing viewers are not returned.
    ManagedViewer* viewer(const QString& peerId) const;
    void closeViewer(const QString& peerId, const QString& peerName, bool animated);
    // The peer's window that is showing the end of its share, until it has closed; none otherwise.
    ManagedViewer* closingViewer(const QString& peerId) const;
    // That window becomes the peer's open one again (its owner has made it show a new share).
    void reopenClosing(const QString& peerId);
    void closeAll();

    const std::map<QString, ViewerPtr>& viewers() const { return m_viewers; }

private:
    std::map<QString, ViewerPtr> m_viewers;
    std::map<QString, ViewerPtr> m_closingViewers;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::viewer

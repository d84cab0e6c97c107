/*
 * Sets a menu item's visibility from a caller's predicate, asked once at construction and again on
 * each auth notification or menu opening.
 */
#include "VornixAppCore/feedback/SessionLogsMenuItem.h"

#include "Platform/NotificationCenter.h"
#include "VornixCore/api/AuthState.h"

#include <QAction>
#include <QMenu>

namespace vornix::feedback {

namespace {

// Lives as a child of the item, so the observer ends with it.
class UploadFollower final : public QObject {
public:
    UploadFollower(QAction* item, std::function<bool()> canUpload)
        : QObject(item)
        , m_item(item)
        , m_canUpload(std::move(canUpload))
        , m_observer(api::vornixAuthStateChanged, [this](const platform::Notification&) { update(); })
    {
        // With any other parent, only the notifications trigger later checks.
        if (auto* menu = qobject_cast<QMenu*>(item->parent()))
            connect(menu, &QMenu::aboutToShow, this, [this] { update(); });
        update();
    }

private:
    // An empty predicate hides the item instead of throwing std::bad_function_call.
    void update() { m_item->setVisible(m_canUpload && m_canUpload()); }

    QAction* m_item;
    std::function<bool()> m_canUpload;
    // Declared last, so it is destroyed before the predicate its callback uses.
    platform::ScopedObserver m_observer;
};

} // namespace

void followLogUploads(QAction* item, std::function<bool()> canUpload)
{
    if (item)
        new UploadFollower(item, std::move(canUpload));
}

} // namespace vornix::feedback

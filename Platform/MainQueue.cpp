#include "Platform/MainQueue.h"
#include "Platform/HappensBefore.h"

#include <QCoreApplication>
#include <QThread>

namespace vornix::platform {

bool MainQueue::isMainThread()
{
    auto* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void MainQueue::async(std::function<void()> fn)
{
    auto* app = QCoreApplication::instance();
    if (app == nullptr || !fn) {
        return;
    }
    QMetaObject::invokeMethod(app, OrderedHop(std::move(fn)), Qt::QueuedConnection);
}

void MainQueue::runOrPost(std::function<void()> fn)
{
    if (!fn) {
        return;
    }
    if (isMainThread()) {
        fn();
    } else {
        async(std::move(fn));
    }
}

} // namespace vornix::platform

#include "Platform/MainQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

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
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void MainQueue::asyncAfter(int ms, std::function<void()> fn)
{
    auto* app = QCoreApplication::instance();
    if (app == nullptr || !fn) {
        return;
    }
    if (isMainThread()) {
        QTimer::singleShot(ms, app, std::move(fn));
        return;
    }
    QMetaObject::invokeMethod(
        app, [ms, fn = std::move(fn)]() mutable { QTimer::singleShot(ms, QCoreApplication::instance(), std::move(fn)); },
        Qt::QueuedConnection);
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

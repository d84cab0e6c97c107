#include "Platform/SerialQueue.h"
#include "Platform/Log.h"

#include <QObject>
#include <QThread>
#include <QTimer>


namespace vornix::platform {

SerialQueue::Timer::~Timer() { cancel(); }

void SerialQueue::Timer::cancel()
{
    if (m_cancelled.exchange(true)) {
        return;
    }
    if (m_queue != nullptr && m_timer != nullptr) {
        QObject* timer = m_timer;
        m_timer = nullptr;
        // Stop and delete it on its own thread.
        QMetaObject::invokeMethod(timer, [timer] { timer->deleteLater(); }, Qt::QueuedConnection);
    }
}

SerialQueue::SerialQueue(const QString& label) : m_label(label)
{
    m_thread = new QThread();
    // The OS thread name is cut to 15 bytes; keep the end of the reverse-DNS label, it tells more.
    m_thread->setObjectName(label.size() > 15 ? label.right(15) : label);
    m_context = new QObject();
    m_context->moveToThread(m_thread);
    m_thread->start();
}

SerialQueue::~SerialQueue()
{
    // Queued after everything already posted, so pending work still runs.
    QMetaObject::invokeMethod(m_context, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    m_thread->wait();
    delete m_context;
    delete m_thread;
}

bool SerialQueue::isCurrent() const { return QThread::currentThread() == m_thread; }

void SerialQueue::async(std::function<void()> fn)
{
    if (!fn) {
        return;
    }
    QMetaObject::invokeMethod(m_context, std::move(fn), Qt::QueuedConnection);
}

bool SerialQueue::sync(const std::function<void()>& fn)
{
    if (isCurrent()) {
        Log::print(QStringLiteral("[Queue] sync call refused on its own queue ") + m_label);
        return false;
    }
    if (!fn) {
        return true;
    }
    QMetaObject::invokeMethod(m_context, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
    return true;
}

void SerialQueue::asyncAfter(int ms, std::function<void()> fn)
{
    if (!fn) {
        return;
    }
    QObject* ctx = m_context;
    QMetaObject::invokeMethod(
        m_context, [ctx, ms, fn = std::move(fn)]() mutable { QTimer::singleShot(ms, ctx, std::move(fn)); },
        Qt::QueuedConnection);
}

std::shared_ptr<SerialQueue::Timer> SerialQueue::scheduleRepeating(int intervalMs, std::function<void()> fn)
{
    auto handle = std::shared_ptr<Timer>(new Timer());
    handle->m_queue = this;
    auto* timer = new QTimer();
    timer->setInterval(intervalMs);
    timer->setTimerType(Qt::PreciseTimer);
    timer->moveToThread(m_thread);
    handle->m_timer = timer;
    std::weak_ptr<Timer> weak = handle;
    QObject::connect(timer, &QTimer::timeout, timer, [weak, fn = std::move(fn)] {
        auto h = weak.lock();
        if (!h || h->isCancelled()) {
            return;
        }
        fn();
    });
    QObject* ctx = m_context;
    QMetaObject::invokeMethod(
        timer, [timer, ctx] {
            timer->setParent(ctx);
            timer->start();
        },
        Qt::QueuedConnection);
    return handle;
}

} // namespace vornix::platform

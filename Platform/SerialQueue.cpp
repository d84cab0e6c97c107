#include "Platform/SerialQueue.h"
#include "Platform/HappensBefore.h"
#include "Platform/Log.h"
#include "Platform/ThreadPriority.h"

#include <QObject>
#include <QThread>

namespace vornix::platform {

SerialQueue::SerialQueue(const QString& label, Priority priority) : m_label(label)
{
    m_thread = new QThread();
    // The OS thread name is cut to 15 bytes; keep the end of the reverse-DNS label, it tells more.
    m_thread->setObjectName(label.size() > 15 ? label.right(15) : label);
    m_context = new QObject();
    m_context->moveToThread(m_thread);
    m_thread->start();
    if (priority == Priority::background) {
        async([] { lowerCurrentThreadPriority(); });
    }
}

SerialQueue::~SerialQueue()
{
    if (isCurrent()) {
        // Destroyed by its own work: a thread cannot join itself. It stops once the running job
        // returns, what is still queued is dropped, and the thread's object goes on the thread
        // that made the queue.
        Log::print(QStringLiteral("[Queue] %1 destroyed on its own thread: it stops after the running job, and "
                                  "what is still queued is dropped")
                       .arg(m_label));
        m_stopped = true;
        QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
        m_thread->quit();
        delete m_context; // on its own thread, with the work still posted to it
        return;
    }
    shutdown();
    delete m_context;
    delete m_thread;
}

void SerialQueue::shutdown()
{
    if (m_stopped.exchange(true) || isCurrent()) {
        return;
    }
    // Queued after everything already posted, so pending work still runs.
    QMetaObject::invokeMethod(m_context, OrderedHop([] { QThread::currentThread()->quit(); }), Qt::QueuedConnection);
    m_thread->wait();
}

bool SerialQueue::isCurrent() const
{
    return QThread::currentThread() == m_thread;
}

void SerialQueue::async(std::function<void()> fn)
{
    if (!fn || m_stopped.load()) {
        return;
    }
    QMetaObject::invokeMethod(m_context, OrderedHop(std::move(fn)), Qt::QueuedConnection);
}

bool SerialQueue::sync(const std::function<void()>& fn)
{
    if (isCurrent()) {
        Log::print(QStringLiteral("[Queue] sync call refused on its own queue ") + m_label);
        return false;
    }
    if (m_stopped.load()) {
        return false; // nothing would ever answer the wait
    }
    if (!fn) {
        return true;
    }
    QMetaObject::invokeMethod(m_context, OrderedHop([&fn] { fn(); }), Qt::BlockingQueuedConnection);
    return true;
}

} // namespace vornix::platform

#include "Platform/SerialQueue.h"
#include "Platform/HappensBefore.h"
#include "Platform/Log.h"

#include <QObject>
#include <QThread>

namespace vornix::platform {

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

/*
 * Logs each sleep or wake signal from the watcher and posts the matching notification. The
 * constructor makes both connections, with the watcher as sender and context, and no further call
 * is needed.
 */
#include "VornixCore/signaling/SleepWakeManager.h"
#include "Platform/Log.h"

#include "Platform/NotificationCenter.h"
#include "Platform/SleepWatcher.h"

#include <QObject>

namespace vornix::signaling {

namespace {
void announce(const char* line, const QString& name)
{
    platform::Log::print(QString::fromUtf8(line));
    platform::NotificationCenter::defaultCenter().post(name);
}
} // namespace

SleepWakeManager::SleepWakeManager(std::unique_ptr<platform::SleepWatcher> watcher) : m_watcher(std::move(watcher))
{
    // The handlers hold nothing of the manager; they go with the watcher.
    QObject::connect(m_watcher.get(), &platform::SleepWatcher::willSleep, m_watcher.get(),
                     [] { announce("[SleepWake] System will sleep", willSleepNotification); });
    QObject::connect(m_watcher.get(), &platform::SleepWatcher::didWake, m_watcher.get(),
                     [] { announce("[SleepWake] System did wake", didWakeNotification); });
}

// Defined here because the header only forward-declares SleepWatcher, and unique_ptr needs the
// complete type to delete it.
SleepWakeManager::~SleepWakeManager() = default;

} // namespace vornix::signaling

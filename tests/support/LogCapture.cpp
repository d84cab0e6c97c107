/*
 * Stores a copy of each record the log delivers and answers queries over that list. received()
 * appends under m_lock and then wakes waitFor(); the queries take the same lock and return copies,
 * so results stay valid while logging goes on.
 */
#include "support/LogCapture.h"

#include <algorithm>
#include <chrono>

namespace vornix::platform {

LogCapture::LogCapture()
{
    // The members are already built when the body runs, so a record may arrive at once.
    Log::addSink(*this);
}

LogCapture::~LogCapture()
{
    // Unregisters before the list and lock are destroyed.
    Log::removeSink(*this);
}

void LogCapture::received(const LogRecord& record)
{
    {
        std::lock_guard guard(m_lock);
        m_records.push_back(record);
    }
    // Wakes all waiters, as each may want a different fragment, and does so unlocked so that they
    // can take the lock.
    m_added.notify_all();
}

bool LogCapture::waitFor(const QString& fragment, int timeoutMs) const
{
    std::unique_lock guard(m_lock);
    // The list is checked before sleeping, so a line logged earlier returns true at once. The wait
    // gives up the lock, which lets received() append.
    return m_added.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        return std::any_of(m_records.begin(), m_records.end(),
                           [&](const LogRecord& r) { return r.message.contains(fragment); });
    });
}

std::vector<LogRecord> LogCapture::records() const
{
    std::lock_guard guard(m_lock);
    return m_records;
}

QStringList LogCapture::lines() const
{
    std::lock_guard guard(m_lock);
    QStringList out;
    for (const LogRecord& r : m_records) {
        out.append(r.message);
    }
    return out;
}

QStringList LogCapture::lines(LogOutlet outlet) const
{
    std::lock_guard guard(m_lock);
    QStringList out;
    for (const LogRecord& r : m_records) {
        if (r.outlet == outlet) {
            out.append(r.message);
        }
    }
    return out;
}

bool LogCapture::contains(const QString& fragment) const
{
    // Takes no lock here because count() does.
    return count(fragment) > 0;
}

bool LogCapture::contains(LogOutlet outlet, const QString& fragment) const
{
    std::lock_guard guard(m_lock);
    for (const LogRecord& r : m_records) {
        if (r.outlet == outlet && r.message.contains(fragment)) {
            return true;
        }
    }
    return false;
}

int LogCapture::count(const QString& fragment) const
{
    std::lock_guard guard(m_lock);
    int n = 0;
    for (const LogRecord& r : m_records) {
        // A line holding the fragment twice still adds one.
        n += r.message.contains(fragment) ? 1 : 0;
    }
    return n;
}

QString LogCapture::dump() const
{
    std::lock_guard guard(m_lock);
    QString out;
    for (const LogRecord& r : m_records) {
        // Any outlet other than textLog is shown as "[out]".
        out += (r.outlet == LogOutlet::textLog ? QStringLiteral("  [text] ") : QStringLiteral("  [out]  ")) + r.message
               + QLatin1Char('\n');
    }
    return out;
}

void LogCapture::clear()
{
    std::lock_guard guard(m_lock);
    m_records.clear();
}

} // namespace vornix::platform

#include "Platform/ProcessActivity.h"

#include <atomic>

namespace vornix::platform {

namespace {
std::atomic<int> g_active{0};
}

ProcessActivity::ProcessActivity(quint64 options, QString reason) : m_options(options), m_reason(std::move(reason))
{
    ++g_active;
}

ProcessActivity::~ProcessActivity()
{
    --g_active;
}

std::unique_ptr<ProcessActivity> ProcessActivity::begin(quint64 options, const QString& reason)
{
    return std::unique_ptr<ProcessActivity>(new ProcessActivity(options, reason));
}

int ProcessActivity::activeCount()
{
    return g_active.load();
}

} // namespace vornix::platform

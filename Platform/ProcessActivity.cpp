/*
 * Holds the options and reason in a handle the caller owns; no system resource is taken.
 */
#include "Platform/ProcessActivity.h"

namespace vornix::platform {

ProcessActivity::ProcessActivity(quint64 options, QString reason) : m_options(options), m_reason(std::move(reason)) {}

ProcessActivity::~ProcessActivity() = default;

std::unique_ptr<ProcessActivity> ProcessActivity::begin(quint64 options, const QString& reason)
{
    // make_unique cannot reach the private constructor.
    return std::unique_ptr<ProcessActivity>(new ProcessActivity(options, reason));
}

} // namespace vornix::platform

#pragma once
// The computer's power supplies, as the kernel lists them.
#include <QString>

namespace vornix::platform {

// Whether the computer has a battery of its own (a laptop): a supply of type "Battery" whose scope
// is not "Device" (the batteries of mice and keyboards are). `sysfsRoot` is the supplies' folder.
bool hasInternalBattery(const QString& sysfsRoot = QStringLiteral("/sys/class/power_supply"));

} // namespace vornix::platform

#pragma once

#include "Platform/Log.h"

#include <QString>

#include <string>

// Small text helpers shared by the peer-connection client's parts when they write their log lines.
namespace vornix::media::linetext {

// Standard output only; VUru::log also writes the text log.
inline void print(const QString& line)
{
    platform::Log::print(line);
}

inline QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

inline QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace vornix::media::linetext

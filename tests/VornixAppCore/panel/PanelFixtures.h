#pragma once
// Small builders of the panel's plain values for the tests of this folder.
#include "VornixAppCore/panel/PopoverState.h"

#include <QDateTime>

namespace vornix::test {

inline panel::Friend contact(const char* id, const char* name,
                             panel::Friend::Status status = panel::Friend::Status::online)
{
    return {QString::fromUtf8(id), QString::fromUtf8(name), status, std::nullopt};
}

inline QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(1'800'000'000 + seconds, Qt::UTC);
}

constexpr auto online = panel::Friend::Status::online;
constexpr auto offline = panel::Friend::Status::offline;
constexpr auto inCall = panel::Friend::Status::inCall;

} // namespace vornix::test

#pragma once
// Text forms of the statistics enumerations: `rawValue(e)` writes one, `fromRawValue<E>(text)`
// reads one back. Reading is exact (case and spaces matter); anything else gives no value.
#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

namespace vornix::stats {

template <typename E>
std::optional<E> fromRawValue(QStringView text);

namespace detail {

template <typename E, typename Table>
QString rawValueIn(const Table& table, E value)
{
    for (const auto& [e, text] : table) {
        if (e == value) {
            return QString(text);
        }
    }
    return QString();
}

template <typename E, typename Table>
std::optional<E> fromRawValueIn(const Table& table, QStringView text)
{
    for (const auto& [e, raw] : table) {
        if (text == raw) {
            return e;
        }
    }
    return std::nullopt;
}

} // namespace detail
} // namespace vornix::stats

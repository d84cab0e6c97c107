/*
 * Counts each dropped frame and writes a sampled log line for it, looking into the frame for a
 * type name only once a line is due.
 */
#include "VornixCore/collaboration/DropLog.h"

#include "VornixCore/collaboration/WireJson.h"
#include "VornixCore/events/VUru.h"

#include <QRegularExpression>

namespace vornix::collaboration {

namespace {

// The "type" of a JSON object frame when it is a short plain name, for the log line.
QString typeForLog(const QByteArray& frame)
{
    const auto object = wire::parseObject(frame);
    if (!object) {
        return {};
    }
    const auto type = object->find("type");
    if (type == object->end() || !type->is_string()) {
        return {};
    }
    // Built once, on first use. A type that does not match is left out of the line, and the line
    // is still written.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,40}$"));
    const QString text = QString::fromStdString(type->get_ref<const std::string&>());
    return plain.match(text).hasMatch() ? text : QString();
}

} // namespace

void DropLog::drop(const QByteArray& frame, const QString& why)
{
    ++m_count;
    // Drops 1 to 10 are logged, 11 to 99 are silent, then 100, 200 and so on. Returning here also
    // spares a flood the JSON parse in typeForLog.
    if (m_count > 10 && m_count % 100 != 0) {
        return;
    }
    QString line =
        QStringLiteral("[DataChannel] %1: dropped a frame of %2 bytes: %3").arg(m_channel).arg(frame.size()).arg(why);
    if (const QString type = typeForLog(frame); !type.isEmpty()) {
        line += QStringLiteral(" (type \"%1\")").arg(type);
    }
    line += QStringLiteral(" [%1 dropped]").arg(m_count);
    VUru::log(line);
}

} // namespace vornix::collaboration

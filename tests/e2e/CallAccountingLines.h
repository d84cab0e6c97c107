#pragma once
// The apps' call accounting (VORNIX_CALL_ACCOUNTING=1): one line at each call's end with what the
// process still holds once the call's teardowns are done.
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vornix::test {

struct CallAccount {
    int call = 0; // the app's own call number
    int pipelines = 0;
    int webrtcbins = 0;
    int elements = 0; // every GStreamer element still alive
    int threads = 0;
    int descriptors = 0;
    long long rssKB = 0;
    long long rssBeforeTrimKB = 0;
    long long heapKB = 0; // what the allocator has handed out
    QString live;         // names of the live pipelines
    QString loose;        // the live elements in no bin, as factory:name
    QString threadNames;
};

inline std::vector<CallAccount> callAccounts(const QString& output)
{
    static const QRegularExpression line(QStringLiteral(
        R"(\[Accounting\] call (\d+) ended: pipelines=(\d+) webrtcbins=(\d+) elements=(\d+) threads=(\d+) )"
        R"(descriptors=(\d+) rssKB=(\d+) rssBeforeTrimKB=(\d+) heapKB=(\d+) settledMs=\d+ live=\[([^\]]*)\] )"
        R"(loose=\[([^\]]*)\] threadNames=\[([^\]]*)\])"));
    std::vector<CallAccount> out;
    for (auto it = line.globalMatch(output); it.hasNext();) {
        const auto m = it.next();
        out.push_back(CallAccount{m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                                  m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                                  m.captured(7).toLongLong(), m.captured(8).toLongLong(), m.captured(9).toLongLong(),
                                  m.captured(10), m.captured(11), m.captured(12)});
    }
    return out;
}

inline QString describe(const CallAccount& c)
{
    return QStringLiteral("call %1: pipelines=%2 [%3] webrtcbins=%4 elements=%5 [loose: %6] threads=%7 descriptors=%8 "
                          "rss=%9 MB threads: %10")
        .arg(c.call)
        .arg(c.pipelines)
        .arg(c.live)
        .arg(c.webrtcbins)
        .arg(c.elements)
        .arg(c.loose)
        .arg(c.threads)
        .arg(c.descriptors)
        .arg(double(c.rssKB) / 1024.0, 0, 'f', 1)
        .arg(c.threadNames);
}

} // namespace vornix::test

/*
 * Keeps a bounded trail of scrubbed breadcrumbs and turns captured events into JSON files. start
 * opens a run and arms the platform's crash handler, and close ends it. In between, addBreadcrumb
 * stores an entry and republishes the whole trail as the handler's context, while captureEvent
 * copies the trail into an event that writeEventLocked passes through the hook, scrubs and writes.
 * The public instance methods take m_lock themselves; those ending in Locked expect it to be held
 * already, and the mutex is not recursive.
 */
#include "VornixCore/diagnostics/CrashReporter.h"

#include "Platform/AtomicFile.h"
#include "Platform/CrashSignals.h"
#include "Platform/Paths.h"
#include "VornixCore/events/VUru.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace vornix::diagnostics {

namespace {

// Walks nested maps recursively, so a string at any map depth is scrubbed. Values that convert to
// a number, such as a status code or a bool, keep their type; whatever is left is reduced to its
// text form and scrubbed.
QVariantMap scrubbed(const QVariantMap& map)
{
    QVariantMap out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QVariant& v = it.value();
        // Strings are tested before the numeric case because QVariant reports a string as
        // convertible to double, which would let it through unscrubbed.
        if (v.typeId() == QMetaType::QString)
            out.insert(it.key(), CrashReporter::scrub(v.toString()));
        else if (v.typeId() == QMetaType::QVariantMap)
            out.insert(it.key(), scrubbed(v.toMap()));
        else if (v.canConvert<double>() && v.typeId() != QMetaType::QString)
            out.insert(it.key(), v);
        else
            out.insert(it.key(), CrashReporter::scrub(v.toString()));
    }
    return out;
}

// Writes the texts as they stand, since addBreadcrumb scrubs category, message and data before
// storing them.
QJsonObject breadcrumbJson(const CrashBreadcrumb& b)
{
    return {{QStringLiteral("level"), CrashReporter::levelName(b.level)},
            {QStringLiteral("category"), b.category},
            {QStringLiteral("message"), b.message},
            {QStringLiteral("data"), QJsonObject::fromVariantMap(b.data)},
            {QStringLiteral("time"), b.time.toString(Qt::ISODateWithMs)}};
}

} // namespace

CrashReporter& CrashReporter::shared()
{
    // A function-local static is built on first use, and C++ guarantees that happens once even
    // when several threads arrive together.
    static CrashReporter reporter;
    return reporter;
}

CrashReporter::~CrashReporter() = default;

QString CrashReporter::levelName(CrashLevel level)
{
    switch (level) {
    case CrashLevel::info: return QStringLiteral("info");
    case CrashLevel::warning: return QStringLiteral("warning");
    case CrashLevel::error: return QStringLiteral("error");
    }
    // Reached only by a value outside the enum. With no default case in the switch, compilers can
    // warn when a new level has no name.
    return QStringLiteral("info");
}

namespace {

// The words the account service's paths are made of; any other segment of an API path is a value
// the app put there (an invite token, a meeting code, a contact id) and is replaced.
bool isApiPathWord(const QString& segment)
{
    static const QSet<QString> words{QStringLiteral("api"),
                                     QStringLiteral("auth"),
                                     QStringLiteral("code_exchange"),
                                     QStringLiteral("exchange"),
                                     QStringLiteral("google"),
                                     QStringLiteral("magic_link"),
                                     QStringLiteral("call_links"),
                                     QStringLiteral("contact_requests"),
                                     QStringLiteral("contacts"),
                                     QStringLiteral("feedbacks"),
                                     QStringLiteral("friends"),
                                     QStringLiteral("invites"),
                                     QStringLiteral("accept"),
                                     QStringLiteral("me"),
                                     QStringLiteral("avatar"),
                                     QStringLiteral("first_call"),
                                     QStringLiteral("password"),
                                     QStringLiteral("two_factor"),
                                     QStringLiteral("backup_codes"),
                                     QStringLiteral("disable"),
                                     QStringLiteral("enable"),
                                     QStringLiteral("setup"),
                                     QStringLiteral("meetings"),
                                     QStringLiteral("join"),
                                     QStringLiteral("session"),
                                     QStringLiteral("session_logs"),
                                     QStringLiteral("session_metrics"),
                                     QStringLiteral("turn_credentials"),
                                     QStringLiteral("resend"),
                                     QStringLiteral("cable")};
    // One or two digits after the v, so v1 and v12 stay while v123 counts as a value.
    static const QRegularExpression version(QStringLiteral(R"(^v\d{1,2}$)"));
    // Empty segments pass because splitting "/api/me" yields one before the leading slash, and it
    // must survive for join to restore that slash. Matching is case-sensitive, and a route word
    // absent from the set shows up as [id], so a new route has to be added here to stay readable.
    return segment.isEmpty() || words.contains(segment) || version.match(segment).hasMatch();
}

// Rebuilds the text around each bare API path. For example, "/api/v1/invites/Xy7/accept?t=1"
// becomes "/api/v1/invites/[id]/accept?[query]": Xy7 is not in the word set, and the query is
// dropped whole.
QString scrubApiPaths(const QString& text)
{
    // The lookbehind makes a match start at the path's own beginning, not inside a longer path or
    // right after a host name. The match runs to the next white space or quote.
    static const QRegularExpression path(QStringLiteral(R"((?<![\w.:/])/api/[^\s"']*)"));
    QString out;
    qsizetype last = 0;
    auto it = path.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        QString found = m.captured();
        QString query;
        // The query is cut off before splitting, otherwise it would stay glued to the last segment
        // and turn a route word into [id]. A fragment is marked the same way as a query.
        if (const auto q = found.indexOf(QRegularExpression(QStringLiteral("[?#]"))); q >= 0) {
            query = QStringLiteral("?[query]");
            found.truncate(q);
        }
        QStringList segments = found.split(u'/');
        for (QString& segment : segments) {
            if (!isApiPathWord(segment)) {
                segment = QStringLiteral("[id]");
            }
        }
        out += segments.join(u'/') + query;
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

} // namespace

// The order matters: links go before e-mail addresses and IPs, so a URL holding either collapses
// into a single [link], and API paths come last, when only those outside a full URL remain.
QString CrashReporter::scrub(const QString& text)
{
    static const QRegularExpression link(QStringLiteral(R"(\b[A-Za-z][A-Za-z0-9+.-]*://\S+|\bvornix(-dev)?:\S+)"));
    static const QRegularExpression email(QStringLiteral(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"));
    // Octet ranges are not checked, so any four dotted groups of one to three digits are replaced,
    // including a version such as 1.2.3.4.
    static const QRegularExpression ipv4(QStringLiteral(R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)"));
    // The full form needs at least four colon-separated groups, which leaves a time like 12:30:45
    // alone. The second alternative covers shortened addresses such as ::1.
    static const QRegularExpression ipv6(QStringLiteral(
        R"(\b(?:[0-9A-Fa-f]{1,4}:){3,7}[0-9A-Fa-f]{1,4}\b|(?:[0-9A-Fa-f]{1,4})?(?::[0-9A-Fa-f]{1,4})*::(?:[0-9A-Fa-f]{1,4})(?::[0-9A-Fa-f]{1,4})*)"));
    QString out = VUru::redact(text);
    out.replace(link, QStringLiteral("[link]"));
    out.replace(email, QStringLiteral("[email]"));
    out.replace(ipv4, QStringLiteral("[ip]"));
    out.replace(ipv6, QStringLiteral("[ip]"));
    return scrubApiPaths(out);
}

void CrashReporter::start(CrashReporterOptions options)
{
    std::lock_guard guard(m_lock);
    // A second start during a run is ignored along with its options; close must come first for new
    // ones to apply.
    if (m_running)
        return;
    // The folder is made before the options are moved from, and before anything can be written to
    // it.
    platform::Paths::makeDirs(options.folder, 0700);
    m_options = std::move(options);
    m_running = true;
    m_breadcrumbs.clear();
    m_eventCount = 0;
    if (platform::crash::isInstalled())
        platform::crash::installHandler(m_options.folder);
    // The trail is empty here, so this replaces any earlier context with empty text before the
    // handler is armed.
    publishContextLocked();
    platform::crash::setArmed(true);
}

void CrashReporter::close()
{
    std::lock_guard guard(m_lock);
    if (!m_running)
        return;
    // Disarmed before the trail and the context are emptied. The user and the options stay set, so
    // a later start still reports the same user unless setUser changes it.
    platform::crash::setArmed(false);
    m_running = false;
    m_breadcrumbs.clear();
    platform::crash::setContext({});
}

bool CrashReporter::isRunning() const
{
    std::lock_guard guard(m_lock);
    return m_running;
}

void CrashReporter::addBreadcrumb(CrashLevel level, const QString& category, const QString& message,
                                  const QVariantMap& data)
{
    std::lock_guard guard(m_lock);
    if (!m_running)
        return;
    // Scrubbing happens on the way in, so both the crash context and later events draw on text
    // that has already been through it.
    m_breadcrumbs.push_back({level, scrub(category), scrub(message), scrubbed(data), QDateTime::currentDateTimeUtc()});
    // The oldest go first; a report carries the latest.
    while (m_breadcrumbs.size() > size_t(maximumBreadcrumbs))
        m_breadcrumbs.pop_front();
    publishContextLocked();
}

// Message and extras are stored raw here, because writeEventLocked scrubs them after the hook,
// which also covers text the hook puts there. The breadcrumbs are copied, not taken, so the next
// event carries them again.
void CrashReporter::captureEvent(CrashLevel level, const QString& message, const QVariantMap& extras)
{
    std::lock_guard guard(m_lock);
    if (!m_running)
        return;
    CrashEvent event;
    event.level = level;
    event.message = message;
    event.extras = extras;
    event.user = m_user;
    event.environment = m_options.environment;
    event.time = QDateTime::currentDateTimeUtc();
    for (const CrashBreadcrumb& b : m_breadcrumbs)
        event.breadcrumbs.append(b);
    writeEventLocked(std::move(event));
}

void CrashReporter::captureMessage(const QString& message)
{
    captureEvent(CrashLevel::info, message);
}

void CrashReporter::setUser(const std::optional<CrashUser>& user)
{
    // Works whether or not the reporter runs, so a user set before start is picked up by later
    // events. Passing nullopt clears it.
    std::lock_guard guard(m_lock);
    m_user = user;
}

// Rebuilds the full text, one line per breadcrumb without its data map, so each call costs time in
// proportion to the trail's length. Call it after every change to the breadcrumbs.
void CrashReporter::publishContextLocked()
{
    QByteArray text;
    for (const CrashBreadcrumb& b : m_breadcrumbs) {
        text += b.time.toString(Qt::ISODate).toUtf8() + ' ' + levelName(b.level).toUtf8() + ' ' + b.category.toUtf8()
                + ": " + b.message.toUtf8() + '\n';
    }
    // The handler keeps the tail: the latest breadcrumbs matter most.
    constexpr qsizetype limit = 16 * 1024;
    // Cuts by bytes, not lines: of 20,000 bytes the first 3,616 go, so the first remaining line
    // may be partial.
    if (text.size() > limit)
        text = text.right(limit);
    platform::crash::setContext(text);
}

void CrashReporter::writeEventLocked(CrashEvent event)
{
    // The hook runs with m_lock held, so it must not call reporter methods that take the lock, or
    // the thread would block on itself. Its return value replaces the event entirely.
    if (m_options.beforeSend)
        event = m_options.beforeSend(std::move(event));
    QJsonObject json{{QStringLiteral("level"), levelName(event.level)},
                     {QStringLiteral("message"), scrub(event.message)},
                     {QStringLiteral("extras"), QJsonObject::fromVariantMap(scrubbed(event.extras))},
                     {QStringLiteral("environment"), event.environment},
                     {QStringLiteral("time"), event.time.toString(Qt::ISODateWithMs)}};
    if (event.user) {
        // Only what the hook left, and never more than the id, e-mail and address fields.
        QJsonObject user{{QStringLiteral("id"), scrub(event.user->id)}};
        // The address goes through scrub as well, so an ordinary e-mail is written as [email] and
        // the field shows little more than that one was set.
        if (!event.user->email.isEmpty())
            user.insert(QStringLiteral("email"), scrub(event.user->email));
        if (!event.user->ipAddress.isEmpty())
            user.insert(QStringLiteral("ip_address"), scrub(event.user->ipAddress));
        json.insert(QStringLiteral("user"), user);
    }
    QJsonArray crumbs;
    for (const CrashBreadcrumb& b : event.breadcrumbs)
        crumbs.append(breadcrumbJson(b));
    json.insert(QStringLiteral("breadcrumbs"), crumbs);
    // The counter separates events of the same millisecond: the third of a run might be
    // event-1700000000000-3.json. It advances even when the write fails, and start resets it to
    // zero.
    const QString path = m_options.folder + QStringLiteral("/event-") + QString::number(event.time.toMSecsSinceEpoch())
                         + u'-' + QString::number(++m_eventCount) + QStringLiteral(".json");
    if (!platform::writeFileAtomically(path, QJsonDocument(json).toJson(QJsonDocument::Indented), 0600))
        VUru::log(QStringLiteral("[Diagnostics] could not keep an error report"));
}

} // namespace vornix::diagnostics

/*
 * Resolves a secret by key from one of two places, chosen afresh at each call: a JSON file in file
 * mode, otherwise the cache, then the backend, then the legacy file. Each item carries the marker
 * of the build that stored it, and a read or write that meets another marker deletes the item and
 * adds it again under the current one. The outcome of a backend write does not reach the caller of
 * set; the cache takes the value either way. File changes go through editFile, and neither lock is
 * held while the other is taken.
 */
#include "VornixCore/api/KeychainHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Platform/AtomicFile.h"
#include "Platform/Bundle.h"
#include "Platform/FileLock.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/ProcessInfo.h"
#include "VornixCore/events/TestModeConfig.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/json/JsonCoding.h"

namespace vornix::api {

namespace {

// The wording of the "[Keychain]" lines is fixed (automated runs and support read them), names
// of the original platform's calls included; docs/ARCHITECTURE.md's glossary says what they mean here.
void log(const QString& line)
{
    VUru::log(line);
}

QString ownerText(const std::optional<QString>& marker)
{
    return marker ? *marker : QStringLiteral("an unmarked build");
}

// Works on the folder part of a file path: for "/home/u/.vornix/credentials.json" it makes
// "/home/u/.vornix", open to its owner only.
void ensureFolder(const QString& filePath)
{
    platform::Paths::makeDirs(QFileInfo(filePath).absolutePath(), 0700);
}

} // namespace

KeychainHelper::KeychainHelper(std::shared_ptr<SecretBackend> backend, bool underTestRunner)
    : m_backend(std::move(backend))
    , m_underTestRunner(underTestRunner)
{
}

bool KeychainHelper::refused() const
{
    std::lock_guard lock(m_cacheLock);
    return m_refused;
}

void KeychainHelper::setRefused(bool value)
{
    std::lock_guard lock(m_cacheLock);
    m_refused = value;
}

void KeychainHelper::cachePut(const QString& key, const QString& value)
{
    std::lock_guard lock(m_cacheLock);
    m_cache[key] = value;
}

bool KeychainHelper::addItem(const QString& key, const QString& value)
{
    const int status = m_backend->add(serviceName(), key, currentOwnershipMarker(), value);
    if (status != SecretStatus::success) {
        log(QStringLiteral("[Keychain] SecItemAdd failed (OSStatus %1)").arg(status));
        return false;
    }
    return true;
}

// Replaces the item instead of updating it because the backend's update takes no marker: only add
// can put the current one on the item.
bool KeychainHelper::rebuildItem(const QString& key, const QString& value)
{
    // The status is ignored on purpose of the flow: an item that was already absent is no
    // obstacle, and the add below decides the result.
    m_backend->remove(serviceName(), key);
    // The second add runs only when the first one fails, so one failure followed by a success
    // still counts as rebuilt.
    if (!addItem(key, value) && !addItem(key, value)) {
        log(QStringLiteral("[Keychain] rebuild FAILED \u2014 nothing stored; this launch survives on the in-memory "
                           "cache, the next needs a sign-in"));
        return false;
    }
    // The item now belongs to this build, so a refusal noted earlier no longer applies and get may
    // ask the backend again.
    setRefused(false);
    log(QStringLiteral("[Keychain] item rebuilt as %1 \u2014 future launches read it without a prompt")
            .arg(currentOwnershipMarker()));
    return true;
}

// Stores through add, update or rebuild, depending on who owns the existing item. True means the
// backend reported success, which get relies on before it erases the legacy copy.
bool KeychainHelper::writeKeychain(const QString& key, const QString& value)
{
    const QString marker = currentOwnershipMarker();
    // Only the status and the marker are used from this search; get, which needs the value, passes
    // true.
    const SecretSearch found = m_backend->find(serviceName(), key, false);
    if (found.status == SecretStatus::itemNotFound) {
        return addItem(key, value);
    }
    // A search that failed otherwise counts as an unmarked item.
    const std::optional<QString> owner =
        (found.status == SecretStatus::success && found.item) ? found.item->marker : std::nullopt;
    // An earlier refusal forces a rebuild even when the marker matches. Otherwise the marker
    // decides: an item marked "v1:unsigned" met by a build running as "v1:abc" is rebuilt, and so
    // is one with no marker.
    if (refused() || !owner || *owner != marker) {
        log(QStringLiteral("[Keychain] writing over an item owned by %1 \u2014 rebuilding it under %2")
                .arg(ownerText(owner), marker));
        return rebuildItem(key, value);
    }
    const int status = m_backend->update(serviceName(), key, value);
    if (status == SecretStatus::success) {
        return true;
    }
    if (SecretStatus::isRefusal(status)) {
        log(QStringLiteral(
                "[Keychain] write refused (OSStatus %1) \u2014 rebuilding the item under the current signature")
                .arg(status));
        return rebuildItem(key, value);
    }
    // The item was there for the search above but can be gone by now, for instance removed by
    // another process, so it is added anew.
    if (status == SecretStatus::itemNotFound) {
        return addItem(key, value);
    }
    platform::Log::print(QStringLiteral("[KeychainHelper] SecItemUpdate failed with OSStatus %1").arg(status));
    return false;
}

// One read-modify-write of a credential file under both locks, so that writers of other keys,
// in this process or another, never lose each other's members. `edit` returns whether it changed
// anything; an emptied file is deleted when `deleteWhenEmpty`. Returns what `edit` returned.
bool KeychainHelper::editFile(const QString& path, bool deleteWhenEmpty,
                              const std::function<bool(std::map<QString, QString>&)>& edit)
{
    // Must come before the lock, whose file lies in the same folder.
    ensureFolder(path);
    std::lock_guard inProcess(m_fileLock);
    const platform::FileLock acrossProcesses(path + QStringLiteral(".lock"));
    // Read only once both locks are held; a copy read earlier could miss another writer's change
    // and undo it on writing.
    auto members = readFile(path);
    // With nothing changed the file is left untouched, neither rewritten nor deleted.
    if (!edit(members)) {
        return false;
    }
    if (members.empty() && deleteWhenEmpty) {
        QFile::remove(path);
    } else {
        writeFile(path, members);
    }
    return true;
}

// Takes `key` out of the legacy file, deleting the file when nothing is left.
bool KeychainHelper::eraseFromLegacy(const QString& key)
{
    return editFile(legacyFilePath(), true,
                    [&key](std::map<QString, QString>& members) { return members.erase(key) != 0; });
}

QString KeychainHelper::currentOwnershipMarker()
{
    // Worked out once per process on first use; the language makes this initialisation
    // thread-safe. Every item added in one run therefore carries the same marker.
    static const QString marker = [] {
        const QString id = platform::Bundle::signingIdentity();
        return id.isEmpty() ? QStringLiteral("v1:unsigned") : QStringLiteral("v1:") + id;
    }();
    return marker;
}

bool KeychainHelper::keychainRefusedThisSession() const
{
    return refused();
}

// The presence of the variable is what counts, so an entry with an empty value marks a test run
// too.
bool KeychainHelper::processUnderTestRunner()
{
    // A release build never takes the clear-text file store from its environment.
    return platform::Bundle::automationEnabled()
           && platform::ProcessInfo::environment().count(kTestRunnerVariable) != 0;
}

bool KeychainHelper::isFileMode() const
{
    return isUnderTestRunner() || events::TestModeConfig::shared().signsInByPassword();
}

QString KeychainHelper::serviceName() const
{
    const QString id = platform::Bundle::identifier();
    // Test runs share one fixed name whatever the bundle. Otherwise the name follows the
    // identifier, so "org.example.dev" gives "org.example.dev.credentials" and builds with
    // different identifiers keep separate items.
    if (id.isEmpty() || isUnderTestRunner()) {
        return QStringLiteral("app.vornix.credentials");
    }
    return id + QStringLiteral(".credentials");
}

// The dot belongs to the suffix: "org.example.dev" gives credentials-dev.json, while
// "org.example.mydev" gives credentials.json.
QString KeychainHelper::buildCredentialsFileName()
{
    const QString id = platform::Bundle::identifier();
    if (id.endsWith(QLatin1String(".dev"))) {
        return QStringLiteral("credentials-dev.json");
    }
    if (id.endsWith(QLatin1String(".local"))) {
        return QStringLiteral("credentials-local.json");
    }
    return QStringLiteral("credentials.json");
}

QString KeychainHelper::legacyFilePath()
{
    return platform::Paths::homeDir() + QStringLiteral("/.vornix/") + buildCredentialsFileName();
}

QString KeychainHelper::fileModePath() const
{
    if (isUnderTestRunner()) {
        const auto env = platform::ProcessInfo::environment();
        auto it = env.find(kTestRunnerVariable);
        // The process id stands in when the store was constructed as a test store without the
        // variable being set.
        const QString id = it != env.end() ? QString::fromStdString(it->second)
                                           : QStringLiteral("pid-%1").arg(platform::ProcessInfo::processId());
        return QDir(platform::Paths::tempDir())
            .filePath(QStringLiteral("vornix-test-credentials/credentials-") + sanitize(id) + QStringLiteral(".json"));
    }
    const QString folder = platform::Paths::homeDir() + QStringLiteral("/.vornix/");
    // A configured suite gets its own file, apart from the one named after the build, which is
    // also the legacy file.
    if (const auto& suite = events::TestModeConfig::shared().userDefaultsSuite()) {
        return folder + QStringLiteral("credentials-") + sanitize(*suite) + QStringLiteral(".json");
    }
    return folder + buildCredentialsFileName();
}

QString KeychainHelper::sanitize(const QString& name)
{
    QString out;
    // Walks whole code points, not UTF-16 units, so an emoji becomes one "_" instead of two.
    // "Suite A/1" becomes "Suite_A_1"; replacing "/" keeps the name inside its folder.
    for (const char32_t cp : name.toUcs4()) {
        const bool keep = QChar::isLetterOrNumber(cp) || QChar::isMark(cp) || cp == U'.' || cp == U'-' || cp == U'_';
        if (keep) {
            out += QString::fromUcs4(&cp, 1);
        } else {
            out += u'_';
        }
    }
    return out;
}

std::map<QString, QString> KeychainHelper::readFile(const QString& path)
{
    QByteArray bytes;
    if (!platform::readFile(path, bytes)) {
        return {};
    }
    const auto parsed = json::parse(bytes);
    if (!parsed || !parsed->is_object()) {
        return {};
    }
    std::map<QString, QString> out;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        // One non-text member discards the members already copied as well: {"a":"x","b":1} reads
        // as empty, not as "a" alone.
        if (!it->is_string()) {
            return {};
        }
        out[QString::fromStdString(it.key())] = QString::fromStdString(it->get<std::string>());
    }
    return out;
}

// Writes the complete set of members, so a caller must pass those it wants to keep; editFile does
// so by starting from what it has read.
bool KeychainHelper::writeFile(const QString& path, const std::map<QString, QString>& members)
{
    ensureFolder(path);
    json::Json object = json::Json::object();
    for (const auto& [k, v] : members) {
        object[k.toStdString()] = v.toStdString();
    }
    return platform::writeFileAtomically(path, QByteArray::fromStdString(object.dump()), 0600);
}

std::optional<QString> KeychainHelper::get(const QString& key)
{
    if (isFileMode()) {
        const QString path = fileModePath();
        ensureFolder(path);
        const auto members = readFile(path);
        auto it = members.find(key);
        return it == members.end() ? std::nullopt : std::optional<QString>(it->second);
    }

    {
        std::lock_guard lock(m_cacheLock);
        // A cached value is returned even after a refusal, since the flag only holds back the
        // backend search below. The block ends here to release the lock before that search.
        if (auto it = m_cache.find(key); it != m_cache.end()) {
            return it->second;
        }
    }
    if (!refused()) {
        const SecretSearch found = m_backend->find(serviceName(), key, true);
        // A successful search that brings no value is treated like a missing item and goes on to
        // the legacy file.
        if (found.status == SecretStatus::success && found.item && found.item->value) {
            const QString value = *found.item->value;
            const QString marker = currentOwnershipMarker();
            // An item without a marker compares unequal to any text, so it is rebuilt too.
            if (found.item->marker != marker) {
                log(QStringLiteral("[Keychain] item owned by %1, running as %2 \u2014 rebuilding")
                        .arg(ownerText(found.item->marker), marker));
                // The result is not needed: the value is already in hand, and caching it below
                // keeps it usable for this store even if the rebuild fails.
                rebuildItem(key, value);
            }
            cachePut(key, value);
            return value;
        }
        // Only a refusal stops later searches. After a missing item or another failure, the next
        // get asks the backend again.
        if (SecretStatus::isRefusal(found.status)) {
            setRefused(true);
            log(QStringLiteral("[Keychain] read refused (OSStatus %1) \u2014 suppressing further prompts this launch")
                    .arg(found.status));
        }
    }

    // The legacy file: its token moves into the Secret Service, and leaves the file only once it
    // is stored there, so a failed write never loses it.
    const QString legacy = legacyFilePath();
    ensureFolder(legacy);
    const auto members = readFile(legacy);
    auto it = members.find(key);
    if (it == members.end()) {
        return std::nullopt;
    }
    const QString value = it->second;
    // After a refused read the flag is still set, so an existing item is rebuilt with the legacy
    // value; success clears the flag. The erase reads the file again under its locks instead of
    // relying on the copy above.
    if (writeKeychain(key, value)) {
        eraseFromLegacy(key);
    }
    cachePut(key, value);
    return value;
}

void KeychainHelper::set(const QString& key, const QString& value)
{
    if (isFileMode()) {
        editFile(fileModePath(), false, [&](std::map<QString, QString>& members) {
            members[key] = value;
            // Reports a change even for an equal value, so the file is rewritten at each set.
            return true;
        });
        return;
    }
    // The result is dropped: if the backend fails, the cache still serves the value for the life
    // of this store.
    writeKeychain(key, value);
    cachePut(key, value);
}

bool KeychainHelper::remove(const QString& key)
{
    if (isFileMode()) {
        return editFile(fileModePath(), false,
                        [&key](std::map<QString, QString>& members) { return members.erase(key) != 0; });
    }
    {
        std::lock_guard lock(m_cacheLock);
        // Left in place, the entry would make get go on returning the removed secret.
        m_cache.erase(key);
    }
    const int status = m_backend->remove(serviceName(), key);
    // Runs whatever the backend answered. A copy left in the legacy file would be found by the
    // next get and moved back into the backend.
    if (eraseFromLegacy(key)) {
        return true;
    }
    return status == SecretStatus::success;
}

} // namespace vornix::api

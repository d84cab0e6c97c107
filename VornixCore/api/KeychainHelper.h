#pragma once
// Small secrets by key: the account service's bearer token under "apiToken".
//
// Ordinary runs keep each key as one item of the system's secret storage (service, account = key,
// ownership marker), reached through the backend this store is made with, with an in-memory cache
// in front; a refused read stops further reads for the rest of the store's life. A legacy JSON file
// in ~/.vornix is read once to move its token into the secret storage and is then cleaned. Under
// the test runner and in automated runs (interactive sign-in runs excepted) the store is a JSON
// file (0600 in a 0700 folder) instead. The application makes one store, with its account client;
// any thread may call. Changes to a file are serialised against other threads and, through an
// advisory lock, other processes.
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/SecretBackend.h"
#include "VornixCore/api/CredentialStore.h"

namespace vornix::api {

using platform::SecretBackend;
using platform::SecretSearch;
using platform::StoredSecret;
namespace SecretStatus = platform::SecretStatus;

class KeychainHelper final : public CredentialStore {
public:
    // Keeps secrets through `backend`, or in the file of test runs when `underTestRunner` (what
    // the environment says of this process: processUnderTestRunner()) or in automated runs.
    explicit KeychainHelper(std::shared_ptr<SecretBackend> backend, bool underTestRunner = processUnderTestRunner());

    std::optional<QString> get(const QString& key) override;
    void set(const QString& key, const QString& value) override;
    // True when something was removed (the legacy file's member counts).
    bool remove(const QString& key) override;
    // A read was refused by this store; read under the cache lock.
    bool keychainRefusedThisSession() const override;

    // Where things live; whether this is an automated run is asked at every call.
    bool isFileMode() const;
    bool isUnderTestRunner() const { return m_underTestRunner; }
    QString serviceName() const;
    QString fileModePath() const;

    // "v1:" + the build's signing identity, or "v1:unsigned".
    static QString currentOwnershipMarker();
    // Whether the environment marks this process as a test run (never in a release build).
    static bool processUnderTestRunner();
    static QString buildCredentialsFileName();
    static QString legacyFilePath();
    // Every scalar that is not a letter, mark or digit, ".", "-" or "_" becomes "_".
    static QString sanitize(const QString& name);

    // The environment entry that marks a test run; its value identifies the test.
    static constexpr const char* kTestRunnerVariable = "VORNIX_TEST_CONFIGURATION";

    // The JSON credential file: a map of keys to texts. A missing, unreadable, non-JSON file, or
    // one holding a non-text member, reads as empty.
    static std::map<QString, QString> readFile(const QString& path);
    static bool writeFile(const QString& path, const std::map<QString, QString>& members);

private:
    bool refused() const;
    void setRefused(bool value);
    void cachePut(const QString& key, const QString& value);
    bool addItem(const QString& key, const QString& value);
    bool rebuildItem(const QString& key, const QString& value);
    bool writeKeychain(const QString& key, const QString& value);
    bool editFile(const QString& path, bool deleteWhenEmpty,
                  const std::function<bool(std::map<QString, QString>&)>& edit);
    bool eraseFromLegacy(const QString& key);

    const std::shared_ptr<SecretBackend> m_backend;
    const bool m_underTestRunner;

    mutable std::mutex m_cacheLock; // guards m_cache and m_refused; never held across a backend call or a file access
    std::map<QString, QString> m_cache;
    bool m_refused = false;

    // Serialises read-modify-write of the credential files within this store; the advisory lock
    // beside each file does the same for other stores and processes. Taken alone, never with the
    // cache lock.
    std::mutex m_fileLock;
};

} // namespace vornix::api

#pragma once
// Small secrets by key: the account service's bearer token under "apiToken".
//
// Ordinary runs keep each key as one Secret Service item (service, account = key, ownership
// marker) with an in-memory cache in front; a refused read stops further reads for the rest of the
// process. A legacy JSON file in ~/.vornix is read once to move its token into the Secret Service
// and is then cleaned. Under the test runner and in automated runs (interactive sign-in runs
// excepted) the store is a JSON file (0600 in a 0700 folder) instead. All state is process-wide;
// any thread may call. Changes to a file are serialised against other threads and, through an
// advisory lock, other processes.
#include <QString>

#include <map>
#include <memory>
#include <optional>

#include "Platform/SecretBackend.h"

namespace vornix::api {

using platform::SecretBackend;
using platform::SecretSearch;
using platform::StoredSecret;
namespace SecretStatus = platform::SecretStatus;

class KeychainHelper {
public:
    static std::optional<QString> get(const QString& key);
    static void set(const QString& key, const QString& value);
    // True when something was removed (the legacy file's member counts).
    static bool remove(const QString& key);

    // A read was refused in this process; read under the cache lock.
    static bool keychainRefusedThisSession();
    // "v1:" + the build's signing identity, or "v1:unsigned".
    static QString currentOwnershipMarker();

    // Where things live, decided afresh at every call.
    static bool isFileMode();
    static bool isUnderTestRunner();
    static QString serviceName();
    static QString buildCredentialsFileName();
    static QString legacyFilePath();
    static QString fileModePath();
    // Every scalar that is not a letter, mark or digit, ".", "-" or "_" becomes "_".
    static QString sanitize(const QString& name);

    // The environment entry that marks a test run; its value identifies the test.
    static constexpr const char* kTestRunnerVariable = "VORNIX_TEST_CONFIGURATION";

    // Seams for tests: the secret storage, the test-runner answer, and a fresh process state.
    static void setBackend(std::shared_ptr<SecretBackend> backend);
    static void setUnderTestRunnerOverride(std::optional<bool> underTestRunner);
    static void resetProcessState();

    // The JSON credential file: a map of keys to texts. A missing, unreadable, non-JSON file, or
    // one holding a non-text member, reads as empty.
    static std::map<QString, QString> readFile(const QString& path);
    static bool writeFile(const QString& path, const std::map<QString, QString>& members);
};

} // namespace vornix::api

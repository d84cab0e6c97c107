#pragma once
// The seam between the credential store and the system's secret storage. Items are found by
// service and account and carry an ownership marker beside the value. Statuses use the numbers
// the store's log lines print (0 success, negative failures).
#include <QString>

#include <optional>

namespace vornix::platform {

namespace SecretStatus {
inline constexpr int success = 0;
inline constexpr int userCanceled = -128;          // a prompt was dismissed
inline constexpr int authFailed = -25293;          // locked or refused
inline constexpr int notAvailable = -25291;        // no secret service reachable
inline constexpr int interactionNotAllowed = -25308;
inline constexpr int interactionRequired = -25315;
inline constexpr int itemNotFound = -25300;
inline constexpr int internalError = -26276;       // anything else the backend reports

// The statuses that mean "the user or the system refused access".
inline bool isRefusal(int status)
{
    return status == userCanceled || status == authFailed || status == notAvailable
        || status == interactionNotAllowed || status == interactionRequired;
}
} // namespace SecretStatus

struct StoredSecret {
    std::optional<QString> value;  // absent when not asked for, or not text
    std::optional<QString> marker; // absent for an unmarked item
};

struct SecretSearch {
    int status = SecretStatus::itemNotFound;
    std::optional<StoredSecret> item; // set when status is success
};

class SecretBackend {
public:
    virtual ~SecretBackend() = default;
    // The one item of (service, account); its value only when `withValue`.
    virtual SecretSearch find(const QString& service, const QString& account, bool withValue) = 0;
    virtual int add(const QString& service, const QString& account, const QString& marker, const QString& value) = 0;
    // Replaces the value of the existing item, keeping its marker.
    virtual int update(const QString& service, const QString& account, const QString& value) = 0;
    // Deletes every item of (service, account); itemNotFound when there was none.
    virtual int remove(const QString& service, const QString& account) = 0;
};

} // namespace vornix::platform

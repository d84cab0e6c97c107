#pragma once
// The seam between the credential store and the system's secret storage. Items are found by
// service and account and carry an ownership marker beside the value. Statuses are 0 for success
// and fixed negative numbers for failures: the credential store's log lines print them, and their
// values are the ones those lines have always carried (see the glossary in docs/ARCHITECTURE.md).
#include <QString>

#include <optional>

namespace vornix::platform {

namespace SecretStatus {
inline constexpr int success = 0;
inline constexpr int promptDismissed = -128;      // the unlock prompt was dismissed
inline constexpr int lockedOrRefused = -25293;    // the collection stays locked, or access was refused
inline constexpr int serviceUnavailable = -25291; // no Secret Service on the session bus
inline constexpr int promptNotAllowed = -25308;   // a prompt would be needed but cannot be shown
inline constexpr int promptRequired = -25315;     // the item needs an unlock first
inline constexpr int itemNotFound = -25300;
inline constexpr int backendFailure = -26276; // anything else the backend reports

// The statuses that mean "the user or the system refused access".
inline bool isRefusal(int status)
{
    return status == promptDismissed || status == lockedOrRefused || status == serviceUnavailable
           || status == promptNotAllowed || status == promptRequired;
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

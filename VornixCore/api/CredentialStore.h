#pragma once
// What reads and stores the account's secrets asks of the credential store: small secrets by key
// (the service's bearer token under "apiToken"). Any thread may call.
#include <QString>

#include <optional>

namespace vornix::api {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual std::optional<QString> get(const QString& key) = 0;
    virtual void set(const QString& key, const QString& value) = 0;
    // True when something was removed.
    virtual bool remove(const QString& key) = 0;
    // A read was refused since this store was made: the user keeps being asked to sign in.
    virtual bool keychainRefusedThisSession() const = 0;
};

} // namespace vornix::api

#pragma once
// The Secret Service (gnome-keyring, KWallet's bridge, ...) through libsecret's synchronous calls.
// A session bus without the service gives SecretStatus::serviceUnavailable.
#include "Platform/SecretBackend.h"

namespace vornix::platform {

class LibsecretBackend final : public SecretBackend {
public:
    SecretSearch find(const QString& service, const QString& account, bool withValue) override;
    int add(const QString& service, const QString& account, const QString& marker, const QString& value) override;
    int update(const QString& service, const QString& account, const QString& value) override;
    int remove(const QString& service, const QString& account) override;
};

} // namespace vornix::platform

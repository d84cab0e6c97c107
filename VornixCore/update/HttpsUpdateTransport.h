#pragma once
// The updater's network: one GET per fetch over https only (also after redirects), with a byte
// limit enforced while the body arrives. Errors name the HTTP status or the network failure, never
// the address. Main thread only.
#include "VornixCore/update/Updater.h"

class QNetworkAccessManager;

namespace vornix::update {

class HttpsUpdateTransport final : public UpdateTransport {
public:
    HttpsUpdateTransport();
    ~HttpsUpdateTransport() override;

    void fetch(const QUrl& url, qint64 maximumBytes, Done done) override;

private:
    QNetworkAccessManager* m_network; // owned
};

} // namespace vornix::update

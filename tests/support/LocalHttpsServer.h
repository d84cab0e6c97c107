/*
 * The constructor does the setup in order: make the certificate, trust it, register one route,
 * listen. A failed step leaves the port at 0, which isReady() reports, so tests check that first.
 * They then fill the name-to-bytes map with serve(), request what url() builds, and read the
 * counts and bodies the route handler recorded. Requests are handled by the Qt event loop, so it
 * has to run while a test waits for a reply.
 */
#pragma once
// A loopback HTTPS server for tests: a certificate for 127.0.0.1 made by the test (openssl) and
// trusted for this process only, files served by name, POSTed bodies kept, and a count of requests
// per name.
#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QMap>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>

#include <memory>

namespace vornix::test {

class LocalHttpsServer {
public:
    LocalHttpsServer()
    {
        const QString certPath = m_dir.filePath(QStringLiteral("cert.pem"));
        const QString keyPath = m_dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        // "-nodes" leaves the key without a passphrase, so QSslKey can read it directly. The IP
        // goes into subjectAltName because url() addresses the server by number.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                       QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), keyPath,
                       QStringLiteral("-out"), certPath});
        // The result is not looked at here: if openssl is absent or fails, the files below cannot
        // be opened or parsed.
        openssl.waitForFinished(30'000);
        QFile certFile(certPath);
        QFile keyFile(keyPath);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return;
        m_certificate = QSslCertificate(&certFile, QSsl::Pem);
        const QSslKey key(&keyFile, QSsl::Ec, QSsl::Pem);
        if (m_certificate.isNull() || key.isNull())
            return;
        // Extends a copy of the default and installs it, so connections that take the default
        // configuration from now on accept the certificate.
        auto configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(m_certificate);
        QSslConfiguration::setDefaultConfiguration(configuration);

        // The placeholder matches a single path segment, so a served name cannot contain a slash.
        // The hit is counted before the method or name is checked, so POSTs and 404s count too.
        m_server.route(QStringLiteral("/<arg>"), [this](const QString& name, const QHttpServerRequest& request) {
            ++m_hits[name];
            // A POST is kept and answered alike whether or not the name is served.
            if (request.method() == QHttpServerRequest::Method::Post) {
                m_posted.append({name, request.body()});
                return QHttpServerResponse(m_postStatus);
            }
            if (!m_files.contains(name))
                return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
            return QHttpServerResponse(QByteArrayLiteral("application/octet-stream"), m_files.value(name));
        });
        m_server.sslSetup(m_certificate, key);
        // Port 0 lets the system pick a free one; listen() returns the port chosen, or 0 on
        // failure.
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool isReady() const { return m_port > 0; }
    // Another scheme changes only the text; the port still speaks TLS. The name is filled in last,
    // so a "%1" inside it is not taken for a placeholder.
    QString url(const QString& name, const QString& scheme = QStringLiteral("https")) const
    {
        return QStringLiteral("%1://127.0.0.1:%2/%3").arg(scheme).arg(m_port).arg(name);
    }
    void serve(const QString& name, const QByteArray& bytes) { m_files[name] = bytes; }
    int hits(const QString& name) const { return m_hits.value(name); }
    // Clears the counts only; posted bodies and served files stay.
    void resetHits() { m_hits.clear(); }
    // Bodies POSTed to each name, in order; what a POST is answered with.
    const QList<QPair<QString, QByteArray>>& posted() const { return m_posted; }
    // Holds for later POSTs to every name until set again.
    void answerPostsWith(QHttpServerResponse::StatusCode status) { m_postStatus = status; }

private:
    QTemporaryDir m_dir;
    QSslCertificate m_certificate;
    QHttpServer m_server;
    quint16 m_port = 0;
    QMap<QString, QByteArray> m_files;
    QMap<QString, int> m_hits;
    QList<QPair<QString, QByteArray>> m_posted;
    QHttpServerResponse::StatusCode m_postStatus = QHttpServerResponse::StatusCode::Ok;
};

} // namespace vornix::test

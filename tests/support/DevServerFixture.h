/*
 * Gives each test a seeded service of its own and sends it real HTTP requests, turning Qt's
 * asynchronous replies into plain values. SetUp() starts the service before the test body runs,
 * and each request goes through call(). A token from signIn() is handed to authed(), which adds it
 * to a request. The free functions need no fixture.
 */
#pragma once
// An in-process development service on an ephemeral loopback port and a blocking HTTP helper.
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <nlohmann/json.hpp>

#include <memory>
#include <utility>
#include <vector>

#include "support/TestUtil.h"
#include "tools/devserver/lib/DevServer.h"

namespace vornix::test {

using devserver::DevServer;

// Holds copies of what the network reply carried, so it outlives the reply. Without any HTTP
// answer, as on a refused connection, `status` is 0 and `error` tells why.
struct HttpReply {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    std::vector<std::pair<QByteArray, QByteArray>> headers;

    // Parses without throwing: a body that is not JSON, an empty one included, gives a value whose
    // is_discarded() is true.
    nlohmann::json json() const { return nlohmann::json::parse(body.toStdString(), nullptr, false); }
    // The first match wins. An absent header and an empty one both give an empty array.
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [k, v] : headers) {
            if (k.compare(name, Qt::CaseInsensitive) == 0) {
                return v;
            }
        }
        return {};
    }
};

inline QString devServerSeedPath()
{
    // With the variable unset, the path starts at the file system's root.
    return QString::fromLocal8Bit(qgetenv("VORNIX_SOURCE_DIR")) + QStringLiteral("/tools/devserver/seed.json");
}

// The development service with the demo accounts, listening on an ephemeral loopback port, its
// mails kept off standard output. Call through ASSERT_NO_FATAL_FAILURE.
inline void startSeededDevServer(std::unique_ptr<DevServer>& server)
{
    server = std::make_unique<DevServer>();
    server->setEchoMail(false);
    QString error;
    // The accounts are loaded before listening, so no request can meet an unseeded store. A failed
    // ASSERT returns from this function only; the caller's macro is what stops the test.
    ASSERT_TRUE(server->store().loadSeedFile(devServerSeedPath(), &error)) << error.toStdString();
    ASSERT_NE(server->listenLoopback(0), 0);
}

// The mails the service "sent" to `address`, oldest first.
inline std::vector<devserver::MailMessage> mailsTo(DevServer& server, const QString& address)
{
    std::vector<devserver::MailMessage> mails;
    for (const auto& mail : server.store().mailbox()) {
        if (mail.to == address)
            mails.push_back(mail);
    }
    return mails;
}

class DevServerTest : public ::testing::Test {
protected:
    static QString seedPath() { return devServerSeedPath(); }

    // A fatal failure here makes GoogleTest skip the test body.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startSeededDevServer(server)); }

    HttpReply call(const QByteArray& method, const QString& path, const QByteArray& body = {},
                   const std::vector<std::pair<QByteArray, QByteArray>>& headers = {})
    {
        QNetworkRequest req(QUrl(server->baseURL() + path));
        for (const auto& [k, v] : headers) {
            req.setRawHeader(k, v);
        }
        // The caller's headers are already set, so a content type given there is kept.
        if (!body.isEmpty() && !req.hasRawHeader("Content-Type")) {
            req.setRawHeader("Content-Type", "application/json");
        }
        QNetworkReply* reply = nam.sendCustomRequest(req, method, body);
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, 10000));
        HttpReply out;
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.body = reply->readAll();
        out.error = reply->error();
        for (const auto& h : reply->rawHeaderPairs()) {
            out.headers.emplace_back(h.first, h.second);
        }
        reply->deleteLater();
        return out;
    }

    HttpReply authed(const QByteArray& method, const QString& path, const QString& token, const QByteArray& body = {})
    {
        return call(method, path, body, {{"Authorization", "Bearer " + token.toUtf8()}});
    }

    // Signs in with the seed's password and returns the bearer token.
    QString signIn(const QString& email, const QString& password)
    {
        const auto reply =
            call("POST", QStringLiteral("/api/v1/session"),
                 QByteArray::fromStdString(
                     nlohmann::json{{"email", email.toStdString()}, {"password", password.toStdString()}}.dump()));
        EXPECT_EQ(reply.status, 201) << reply.body.toStdString();
        return QString::fromStdString(reply.json().value("token", std::string()));
    }

    std::unique_ptr<DevServer> server;
    // Declared after the server and so destroyed before it: the client side goes first.
    QNetworkAccessManager nam;
};

} // namespace vornix::test

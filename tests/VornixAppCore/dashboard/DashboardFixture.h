#pragma once
// The dashboard's pages against the development service: Ada signed in through a real account
// client, the services a page takes (an avatar cache in a scratch folder, the toast on the manual
// clock, a private notification centre, the request store over the same client), and the other
// side of each exchange spoken as plain HTTP with a token the service issued for that account.
#include "Platform/NotificationCenter.h"
#include "VornixAppCore/dashboard/DashboardToast.h"
#include "VornixAppCore/dashboard/DashboardWindow.h"
#include "VornixAppCore/panel/ContactRequestsStore.h"
#include "VornixCore/avatars/AvatarCache.h"
#include "support/DevServerFixture.h"
#include "support/TestUtil.h"
#include "tests/VornixCore/api/ApiFixture.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <memory>

namespace vornix::test {

class DashboardFixture : public ApiFixture {
protected:
    void SetUp() override
    {
        ApiFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(startSeededDevServer(server));
        api = &makeClient(server->baseURL());
        ASSERT_TRUE(await(api->login(QStringLiteral("ada@vornix.test"), QStringLiteral("ada-dev-password"))).ok());
        ASSERT_TRUE(api->currentUser().has_value());
        avatars = std::make_unique<avatars::AvatarCache>(scratch.path() + QStringLiteral("/avatars"), 128);
        requestService = std::make_unique<panel::ApiContactRequestsService>(*api);
        requests = std::make_unique<panel::ContactRequestsStore>(*requestService, center);
        // A third account that is nobody's contact yet.
        devserver::Account& account = server->store().createAccount(QStringLiteral("cy@vornix.test"));
        account.firstName = QStringLiteral("Cy");
        account.lastName = QStringLiteral("Tanaka");
        cyId = account.id;
    }

    void TearDown() override
    {
        requests.reset();
        ApiFixture::TearDown();
    }

    dashboard::DashboardServices services()
    {
        return {*api, *avatars, toast, center, *requests, defaults(), [this] { return countFriendsRefresh(); },
                {},   {},       {}};
    }

    QCoro::Task<void> countFriendsRefresh()
    {
        ++friendsRefreshes;
        co_return;
    }

    // The other account's side, as plain HTTP with its own token.
    HttpReply as(qint64 userId, const QByteArray& method, const QString& path, const QByteArray& body = {})
    {
        QNetworkRequest request(QUrl(server->baseURL() + path));
        request.setRawHeader("Authorization", "Bearer " + server->store().issueToken(userId).toUtf8());
        if (!body.isEmpty())
            request.setRawHeader("Content-Type", "application/json");
        QNetworkReply* reply = nam.sendCustomRequest(request, method, body);
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, 10000));
        HttpReply out;
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.body = reply->readAll();
        reply->deleteLater();
        return out;
    }

    qint64 adaId() const { return 1; }
    qint64 benId() const { return 2; }

    std::unique_ptr<DevServer> server;
    api::VornixAPI* api = nullptr;
    QTemporaryDir scratch;
    std::unique_ptr<avatars::AvatarCache> avatars;
    dashboard::DashboardToast toast{clock};
    platform::NotificationCenter center;
    std::unique_ptr<panel::ApiContactRequestsService> requestService;
    std::unique_ptr<panel::ContactRequestsStore> requests;
    QNetworkAccessManager nam;
    qint64 cyId = 0;
    int friendsRefreshes = 0;
};

} // namespace vornix::test

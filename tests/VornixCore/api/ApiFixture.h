#pragma once
// A client with its own preferences suite, its own credential store (over secrets kept in memory),
// and a base URL.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QFile>

#include <memory>

#include "Platform/UserDefaults.h"
#include "VornixCore/api/KeychainHelper.h"
#include "VornixCore/api/VornixAPI.h"
#include "support/ManualClock.h"
#include "support/MemorySecrets.h"

namespace vornix::test {

template <class T>
T await(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

inline void await(QCoro::Task<void>&& task)
{
    QCoro::waitFor(std::move(task));
}

class ApiFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_defaults =
            &platform::UserDefaults::suite(QStringLiteral("api-test-%1-%2").arg(info->test_suite_name(), info->name()));
        m_defaults->removeAll();
    }

    void TearDown() override
    {
        // A request still under way when its client goes would leave the tasks awaiting it
        // suspended for good: let them finish first.
        for (QDeadlineTimer deadline(10000); client && client->requestsInFlight() > 0 && !deadline.hasExpired();) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        client.reset();
        m_defaults->removeAll();
    }

    api::VornixAPIConfig config(const QString& baseURL, const QString& version = QStringLiteral("1.2.3"))
    {
        api::VornixAPIConfig c;
        c.defaultServerURL = baseURL;
        c.productionOrigin = QStringLiteral("https://vornix.app");
        c.shortVersion = version;
        c.buildNumber = QStringLiteral("45");
        c.osVersion = QStringLiteral("6.1.0");
        c.deviceLabel = QStringLiteral("test-box");
        c.defaults = m_defaults;
        c.clock = &clock;
        return c;
    }

    api::VornixAPI& makeClient(const QString& baseURL, const QString& version = QStringLiteral("1.2.3"))
    {
        client = std::make_unique<api::VornixAPI>(keyring, config(baseURL, version));
        return *client;
    }

    platform::UserDefaults& defaults() { return *m_defaults; }

    platform::ManualClock clock; // outlives the client
    std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
    api::KeychainHelper keyring{secrets, false}; // outlives the client
    std::unique_ptr<api::VornixAPI> client;

private:
    platform::UserDefaults* m_defaults = nullptr;
};

} // namespace vornix::test

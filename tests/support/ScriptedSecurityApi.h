#pragma once
// A scripted account service for the security tab and sheets: answers from queues, every call
// recorded with what it sent, and requests held until the test opens the gate.
#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

#include <deque>
#include <vector>

#include "VornixCore/account/AccountSecurityApi.h"

namespace vornix::test {

// Opens every waiting request when it fires.
class Gate : public QObject {
    Q_OBJECT
public:
    void open() { emit opened(); }
signals:
    void opened();
};

// Answers from scripted queues; each call is recorded with what it sent. While `hold` is set a
// request waits for the gate.
class ScriptedSecurityApi final : public account::AccountSecurityApi {
public:
    struct Sent {
        QString call;
        std::optional<QString> password;
        std::optional<QString> code;
    };

    std::optional<api::VornixUser> user;
    std::deque<api::Result<api::VornixUser>> meAnswers;
    std::deque<api::Result<api::Done>> doneAnswers;
    std::deque<api::Result<QStringList>> codeAnswers;
    std::deque<api::Result<api::TwoFactorSetup>> setupAnswers;
    std::vector<Sent> sent;
    bool hold = false;
    Gate gate;

    // Requests still held when the test ends are let go, so no task stays suspended past it.
    ~ScriptedSecurityApi() override
    {
        hold = false;
        gate.open();
        // The awaiting tasks resume on later turns of the event loop.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }

    std::optional<api::VornixUser> currentUser() const override { return user; }
    QCoro::Task<api::Result<api::VornixUser>> fetchMe() override
    {
        sent.push_back({QStringLiteral("fetchMe"), {}, {}});
        co_await waitIfHeld();
        co_return take(meAnswers);
    }
    QCoro::Task<api::Result<api::Done>> changePassword(QString current, QString next, QString confirmation) override
    {
        sent.push_back({QStringLiteral("changePassword"), current, next + QLatin1Char('|') + confirmation});
        co_await waitIfHeld();
        co_return take(doneAnswers);
    }
    QCoro::Task<api::Result<api::TwoFactorSetup>> setupTwoFactor() override
    {
        sent.push_back({QStringLiteral("setup"), {}, {}});
        co_await waitIfHeld();
        co_return take(setupAnswers);
    }
    QCoro::Task<api::Result<api::Done>> enableTwoFactor(QString code) override
    {
        sent.push_back({QStringLiteral("enable"), {}, code});
        co_await waitIfHeld();
        co_return take(doneAnswers);
    }
    QCoro::Task<api::Result<QStringList>> regenerateBackupCodes(std::optional<QString> password,
                                                                std::optional<QString> code) override
    {
        sent.push_back({QStringLiteral("codes"), password, code});
        co_await waitIfHeld();
        co_return take(codeAnswers);
    }
    QCoro::Task<api::Result<api::Done>> disableTwoFactor(std::optional<QString> password,
                                                         std::optional<QString> code) override
    {
        sent.push_back({QStringLiteral("disable"), password, code});
        co_await waitIfHeld();
        co_return take(doneAnswers);
    }

private:
    QCoro::Task<void> waitIfHeld()
    {
        if (hold) {
            co_await qCoro(&gate, &Gate::opened);
        }
    }
    template <class T>
    static api::Result<T> take(std::deque<api::Result<T>>& answers)
    {
        if (answers.empty()) {
            return api::VornixAPIError::invalidResponse(599);
        }
        // The answer is moved straight into the result, then dropped from the queue: GCC 12 warns
        // of a local variant read uninitialised once this is inlined into a coroutine.
        struct DropFront {
            std::deque<api::Result<T>>& queue;
            ~DropFront() { queue.pop_front(); }
        } drop{answers};
        return std::move(answers.front());
    }
};

} // namespace vornix::test

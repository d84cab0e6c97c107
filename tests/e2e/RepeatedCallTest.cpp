// The same app processes make call after call, as people do through a day: ending while sharing,
// the viewer ending, sharing again after a share was stopped, calling again right after a hang-up,
// and a call of three after a call of two. Every app lives through every step (the fixture checks
// that each exits 0 on quit and wrote no crash report).
#include "CallAccountingLines.h"
#include "ThreePersonFixture.h"

namespace vornix::test {
namespace {

constexpr uint32_t kTargetColour = 0xe0109c;
const QRect kTargetRect(160, 120, 480, 320);

class RepeatedCalls : public ThreePersonFixture {
protected:
    void SetUp() override
    {
        ThreePersonFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        server->store().connect(1, 3); // Cleo is Ada's contact
    }

    // A shares its real screen; returns once `viewer` shows A's test window.
    void shareTo(PanelApp& viewer)
    {
        const QString started = QStringLiteral("[E2E] screenShareStarted");
        const qsizetype before = a.output().count(started);
        ASSERT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("screenShareButton")); }, 15000)) << everything();
        ASSERT_TRUE(a.click(QStringLiteral("screenShareButton"))) << everything();
        ASSERT_TRUE(waitUntil([&] { return a.output().count(started) > before; }, 20000)) << everything();
        ASSERT_TRUE(waitUntil([&] { return seesAdasWindow(viewer, kTargetColour); }, 30000)) << everything();
        ASSERT_TRUE(allAlive());
    }

    // `ender` ends the call from its panel; returns once both are back at their panels with their
    // teardowns finished.
    void endFrom(PanelApp& ender, PanelApp& other)
    {
        const QString finished = QStringLiteral("[Teardown] clearEndingFlag");
        const std::map<PanelApp*, qsizetype> ended{{&ender, ender.output().count(finished)},
                                                   {&other, other.output().count(finished)}};
        ASSERT_TRUE(ender.click(QStringLiteral("endCallButton"))) << everything();
        for (PanelApp* app : {&ender, &other}) {
            ASSERT_TRUE(waitUntil([&] { return !app->shows(QStringLiteral("connectedIndicator")); }, 20000))
                << everything();
            ASSERT_TRUE(waitUntil([&] { return app->output().count(finished) > ended.at(app); }, 20000))
                << everything();
        }
        ASSERT_TRUE(allAlive());
    }

    // A "screen_recording" permission event that says granted, anywhere in a call log.
    static bool recordsCaptureAllowed(const nlohmann::json& j)
    {
        if (j.is_object()) {
            const auto type = j.find("type");
            const auto granted = j.find("granted");
            if (type != j.end() && type->is_string() && *type == "screen_recording" && granted != j.end()
                && granted->is_boolean() && granted->get<bool>())
                return true;
            for (const auto& [key, value] : j.items()) {
                if (recordsCaptureAllowed(value))
                    return true;
            }
        } else if (j.is_array()) {
            for (const auto& value : j) {
                if (recordsCaptureAllowed(value))
                    return true;
            }
        }
        return false;
    }

    // A shares, stops and shares again.
    void shareStopShare(PanelApp& viewer)
    {
        ASSERT_NO_FATAL_FAILURE(shareTo(viewer));
        ASSERT_TRUE(a.click(QStringLiteral("stopScreenShareButton"))) << everything();
        ASSERT_TRUE(waitUntil([&] { return grab(viewer, QStringLiteral("viewerVideo")).isNull(); }, 20000))
            << everything();
        ASSERT_NO_FATAL_FAILURE(shareTo(viewer));
    }

    // A calls B, who accepts; A shares, adds C, who accepts and sees the share; A leaves while
    // sharing, then B ends the call with C.
    void callOfThree()
    {
        ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
        ASSERT_NO_FATAL_FAILURE(shareTo(b));
        ASSERT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("addToCallButton_3")); }, 15000)) << everything();
        ASSERT_TRUE(a.click(QStringLiteral("addToCallButton_3"))) << everything();
        ASSERT_TRUE(waitUntil([&] { return !c.windowItems(QStringLiteral("incomingCallCard")).isEmpty(); }, 15000))
            << everything();
        ASSERT_TRUE(c.click(QStringLiteral("incomingCallAccept")));
        ASSERT_TRUE(waitUntil([&] { return c.shows(QStringLiteral("connectedIndicator")); }, 30000)) << everything();
        ASSERT_TRUE(waitUntil([&] { return seesAdasWindow(c, kTargetColour); }, 30000)) << everything();
        ASSERT_TRUE(a.click(QStringLiteral("endCallButton"))) << everything();
        ASSERT_TRUE(waitUntil([&] { return !a.shows(QStringLiteral("connectedIndicator")); }, 20000)) << everything();
        ASSERT_TRUE(waitUntil([&] { return b.shows(QStringLiteral("endCallButton")); }, 15000)) << everything();
        ASSERT_TRUE(waitUntil([&] { return grab(b, QStringLiteral("viewerVideo")).isNull(); }, 15000)) << everything();
        ASSERT_TRUE(b.click(QStringLiteral("endCallButton"))) << everything();
        for (PanelApp* app : {&b, &c}) {
            ASSERT_TRUE(waitUntil([&] { return !app->shows(QStringLiteral("connectedIndicator")); }, 20000))
                << everything();
        }
        ASSERT_TRUE(allAlive());
    }

    // The app's account of its `n`-th ended call, once it is written.
    std::optional<CallAccount> accountOf(PanelApp& app, size_t n)
    {
        std::vector<CallAccount> accounts;
        if (!waitUntil([&] { return (accounts = callAccounts(app.output())).size() >= n; }, 30000))
            return std::nullopt;
        return accounts[n - 1];
    }

    static qsizetype contextsEnded(PanelApp& app)
    {
        static const QRegularExpression ended(QStringLiteral(R"(\[Session\] call context \d+ ended)"));
        return app.output().count(ended);
    }
};

TEST_F(RepeatedCalls, TheSameProcessesCallShareAndHangUpAgainAndAgain)
{
    XTestWindow window(display(), kTargetRect, kTargetColour);
    ASSERT_NO_FATAL_FAILURE(startSignedInPair());
    ASSERT_TRUE(allAlive());

    // 1. A shares and ends the call while still sharing, once B's viewer measured its latency.
    const QString firstTick = QStringLiteral("[E2E] latencyTick id=1 ");
    ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
    ASSERT_NO_FATAL_FAILURE(shareTo(b));
    ASSERT_TRUE(waitUntil([&] { return a.output().count(firstTick) == 1; }, 30000)) << everything();
    ASSERT_NO_FATAL_FAILURE(endFrom(a, b));

    // 2. A calls again and shares again (the share of the first call is gone); the viewer ends.
    ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
    ASSERT_NO_FATAL_FAILURE(shareTo(b));
    // The viewer's latency ticks of this call start again at number 1.
    EXPECT_TRUE(waitUntil([&] { return a.output().count(firstTick) >= 2; }, 30000)) << everything();
    // The host starts muted (an automated call); the viewer shows it unmuted, muted, then no longer.
    const auto viewerShowsMuted = [&] {
        return b.windowItems(QStringLiteral("viewerWindow")).contains(QStringLiteral("viewerPeerMuted"));
    };
    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("unmuteButton")); }, 10000)) << everything();
    EXPECT_TRUE(waitUntil([&] { return !viewerShowsMuted(); }, 15000)) << everything();
    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("muteButton")); }, 10000)) << everything();
    EXPECT_TRUE(waitUntil(viewerShowsMuted, 15000)) << everything();
    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("unmuteButton")); }, 10000)) << everything();
    EXPECT_TRUE(waitUntil([&] { return !viewerShowsMuted(); }, 15000)) << everything();
    ASSERT_TRUE(allAlive());
    ASSERT_NO_FATAL_FAILURE(endFrom(b, a));

    // 3. A shares, stops, shares again, and hangs up; then calls again at once and shares.
    ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
    ASSERT_NO_FATAL_FAILURE(shareTo(b));
    ASSERT_TRUE(a.click(QStringLiteral("stopScreenShareButton"))) << everything();
    ASSERT_TRUE(waitUntil([&] { return grab(b, QStringLiteral("viewerVideo")).isNull(); }, 20000)) << everything();
    ASSERT_TRUE(allAlive());
    ASSERT_NO_FATAL_FAILURE(shareTo(b));
    // A file from B: A accepts it and sees the notice that it arrived.
    const QString sent = b.root + QStringLiteral("/home/notes.txt");
    {
        QFile f(sent);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("notes for Ada");
    }
    ASSERT_TRUE(b.click(QStringLiteral("viewerSendFileButton"))) << everything();
    ASSERT_TRUE(waitUntil([&] { return b.type(QStringLiteral("fileNameEdit"), sent, true); }, 10000)) << everything();
    ASSERT_TRUE(waitUntil(
        [&] { return a.windowItems(QStringLiteral("tossletPanel")).contains(QStringLiteral("tossletAcceptButton")); },
        20000))
        << everything();
    ASSERT_TRUE(a.click(QStringLiteral("tossletAcceptButton"))) << everything();
    EXPECT_TRUE(hasLine(a, QStringLiteral("[E2E] hostNotice text=Transfer complete"), 20000)) << everything();
    ASSERT_TRUE(allAlive());
    ASSERT_NO_FATAL_FAILURE(endFrom(a, b));
    ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
    ASSERT_NO_FATAL_FAILURE(shareTo(b));
    ASSERT_NO_FATAL_FAILURE(endFrom(a, b));

    // Every call had a context of its own, made at its start and gone at its end.
    EXPECT_EQ(contextsEnded(a), 4) << everything();
    EXPECT_EQ(contextsEnded(b), 4) << everything();

    // Ada's call logs record that her display can be captured.
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& [key, log] : server->store().sessionLogs()) {
                if (key.first == 1 && recordsCaptureAllowed(log))
                    return true;
            }
            return false;
        },
        30000))
        << everything();
}

TEST_F(RepeatedCalls, ACallOfThreeFollowsACallOfTwo)
{
    XTestWindow window(display(), kTargetRect, kTargetColour);
    ASSERT_NO_FATAL_FAILURE(startSignedInPair());
    ASSERT_NO_FATAL_FAILURE(startCleo());
    ASSERT_TRUE(waitUntil([&] { return !contactRow(a, QStringLiteral("Cleo")).isEmpty(); }, 30000)) << everything();

    // A call of two with a share, ended while sharing.
    ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
    ASSERT_NO_FATAL_FAILURE(shareTo(b));
    ASSERT_NO_FATAL_FAILURE(endFrom(a, b));

    // Then a call of three in the same processes: A calls B, shares, and adds C.
    ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
    ASSERT_NO_FATAL_FAILURE(shareTo(b));
    ASSERT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("addToCallButton_3")); }, 15000)) << everything();
    ASSERT_TRUE(a.click(QStringLiteral("addToCallButton_3"))) << everything();
    ASSERT_TRUE(waitUntil([&] { return !c.windowItems(QStringLiteral("incomingCallCard")).isEmpty(); }, 15000))
        << everything();
    ASSERT_TRUE(c.click(QStringLiteral("incomingCallAccept")));
    ASSERT_TRUE(waitUntil([&] { return c.shows(QStringLiteral("connectedIndicator")); }, 30000)) << everything();
    EXPECT_TRUE(waitUntil([&] { return seesAdasWindow(c, kTargetColour); }, 30000)) << everything();
    EXPECT_TRUE(seesAdasWindow(b, kTargetColour)) << everything();
    ASSERT_TRUE(allAlive());

    // A leaves while sharing: both viewers close; B and C go on until B ends.
    ASSERT_TRUE(a.click(QStringLiteral("endCallButton"))) << everything();
    EXPECT_TRUE(waitUntil([&] { return !a.shows(QStringLiteral("connectedIndicator")); }, 15000)) << everything();
    for (PanelApp* app : {&b, &c}) {
        EXPECT_TRUE(waitUntil([&] { return grab(*app, QStringLiteral("viewerVideo")).isNull(); }, 15000))
            << everything();
    }
    ASSERT_TRUE(allAlive());
    ASSERT_TRUE(waitUntil([&] { return b.shows(QStringLiteral("endCallButton")); }, 15000)) << everything();
    ASSERT_TRUE(b.click(QStringLiteral("endCallButton"))) << everything();
    for (PanelApp* app : {&b, &c}) {
        EXPECT_TRUE(waitUntil([&] { return !app->shows(QStringLiteral("connectedIndicator")); }, 15000))
            << everything();
    }
    ASSERT_TRUE(allAlive());
}

// Each call gives back everything it made: after every call from the third on, no pipeline or
// webrtcbin is left, and the threads and descriptors are those after the third call (the app's
// account waits for the count to hold still; a small allowance for pooled threads). Resident
// memory may grow by at most kRssPerCallMB a call on average from the third call on: it grew by
// 21 to 90 MB a call when every call's pipelines stayed alive, and by 2 to 12 MB a call while
// every streaming thread kept an arena of its own.
TEST_F(RepeatedCalls, EveryCallEndsWhole)
{
    [[maybe_unused]] constexpr int kThreadAllowance = 4;
    constexpr int kDescriptorAllowance = 6;
    [[maybe_unused]] constexpr double kRssPerCallMB = 4.0; // not checked under a sanitizer
    [[maybe_unused]] constexpr double kRssAllowanceMB = 24.0;

    qputenv("VORNIX_CALL_ACCOUNTING", "1"); // read by each app at its start
    XTestWindow window(display(), kTargetRect, kTargetColour);
    ASSERT_NO_FATAL_FAILURE(startSignedInPair());
    ASSERT_NO_FATAL_FAILURE(startCleo());
    qunsetenv("VORNIX_CALL_ACCOUNTING");
    ASSERT_TRUE(waitUntil([&] { return !contactRow(a, QStringLiteral("Cleo")).isEmpty(); }, 30000)) << everything();

    enum class Call { endWhileSharing, viewerEnds, shareStopShare, noShare, shareStopEnd, ofThree };
    const std::vector<Call> calls{Call::endWhileSharing, Call::viewerEnds,      Call::shareStopShare, Call::noShare,
                                  Call::endWhileSharing, Call::shareStopEnd,    Call::ofThree,        Call::viewerEnds,
                                  Call::shareStopShare,  Call::endWhileSharing, Call::viewerEnds,     Call::noShare};
    std::map<PanelApp*, CallAccount> third;
    std::map<PanelApp*, size_t> ended{{&a, 0}, {&b, 0}, {&c, 0}};
    for (size_t i = 0; i < calls.size(); ++i) {
        const int number = int(i) + 1;
        SCOPED_TRACE(QStringLiteral("call %1").arg(number).toStdString());
        switch (calls[i]) {
        case Call::endWhileSharing:
            ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
            ASSERT_NO_FATAL_FAILURE(shareTo(b));
            ASSERT_NO_FATAL_FAILURE(endFrom(a, b));
            break;
        case Call::viewerEnds:
            ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
            ASSERT_NO_FATAL_FAILURE(shareTo(b));
            ASSERT_NO_FATAL_FAILURE(endFrom(b, a));
            break;
        case Call::shareStopShare:
            ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
            ASSERT_NO_FATAL_FAILURE(shareStopShare(b));
            ASSERT_NO_FATAL_FAILURE(endFrom(a, b));
            break;
        case Call::noShare:
            ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
            ASSERT_NO_FATAL_FAILURE(endFrom(b, a));
            break;
        case Call::shareStopEnd:
            ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
            ASSERT_NO_FATAL_FAILURE(shareTo(b));
            ASSERT_TRUE(a.click(QStringLiteral("stopScreenShareButton"))) << everything();
            ASSERT_TRUE(waitUntil([&] { return grab(b, QStringLiteral("viewerVideo")).isNull(); }, 20000))
                << everything();
            ASSERT_NO_FATAL_FAILURE(endFrom(a, b));
            break;
        case Call::ofThree: ASSERT_NO_FATAL_FAILURE(callOfThree()); break;
        }
        std::vector<PanelApp*> inCall{&a, &b};
        if (calls[i] == Call::ofThree)
            inCall.push_back(&c);
        for (PanelApp* app : inCall) {
            const auto account = accountOf(*app, ++ended[app]);
            ASSERT_TRUE(account) << app->name() << " wrote no account of its call\n" << everything();
            std::fprintf(stderr, "[e2e] %s %s\n", app->name().c_str(), qPrintable(describe(*account)));
            if (app == &c)
                continue; // one call only: nothing to compare with
            if (number == 3)
                third[app] = *account;
            if (number < 3)
                continue;
            // Nothing of the call is left: no webrtcbin, and no pipeline of a call.
            EXPECT_EQ(account->webrtcbins, 0) << app->name() << " " << qPrintable(describe(*account));
            EXPECT_EQ(account->pipelines, 0) << app->name() << " " << qPrintable(describe(*account));
            const CallAccount& base = third[app];
            // Nor any other element a call made (a branch's sink it kept a reference to): no more
            // are alive than after the third call.
            EXPECT_LE(account->elements, base.elements)
                << app->name() << " " << qPrintable(describe(*account)) << " after " << qPrintable(describe(base));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
            // Under a sanitizer idle pool threads (named after their last task) outlast the settle
            // wait, and the software GL renderer's threads come and go: printed above, not bounded.
            EXPECT_LE(account->threads, base.threads + kThreadAllowance)
                << app->name() << " " << qPrintable(describe(*account)) << " after " << qPrintable(describe(base));
#endif
            EXPECT_LE(account->descriptors, base.descriptors + kDescriptorAllowance)
                << app->name() << " " << qPrintable(describe(*account)) << " after " << qPrintable(describe(base));
        }
        ASSERT_TRUE(allAlive());
    }
    // Memory: the growth from the third call to the last, a call on average.
    for (PanelApp* app : {&a, &b}) {
        const auto last = callAccounts(app->output()).back();
        const CallAccount& base = third[app];
        const double grownMB = double(last.rssKB - base.rssKB) / 1024.0;
        const int callsSince = last.call - base.call;
        std::fprintf(stderr, "[e2e] %s resident memory %+.1f MB over %d calls since the third\n", app->name().c_str(),
                     grownMB, callsSince);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // A sanitizer's runtime holds freed memory back on purpose (quarantine, shadow): there the
        // figure is printed, and the pipelines, threads and descriptors above still show a leak.
        EXPECT_LE(grownMB, kRssPerCallMB * callsSince + kRssAllowanceMB)
            << app->name() << " " << qPrintable(describe(last)) << " after " << qPrintable(describe(base));
#endif
    }
    EXPECT_EQ(contextsEnded(a), qsizetype(calls.size())) << everything();
    EXPECT_EQ(contextsEnded(b), qsizetype(calls.size())) << everything();
}

} // namespace
} // namespace vornix::test

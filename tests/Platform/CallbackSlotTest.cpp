// The hand-off from other threads into an owner: clearing waits for a call in flight, and what
// the callback captured is let go on the owner's thread.
#include "Platform/CallbackSlot.h"
#include "Platform/MainQueue.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using vornix::platform::CallbackSlot;
using vornix::platform::MainQueue;

namespace {

// A gate a thread waits at until it is opened (or, for `waitFor`, a limit passes).
class Gate {
public:
    void open()
    {
        {
            std::lock_guard lock(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_open; });
    }
    bool waitFor(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Records on which thread it is destroyed.
struct Witness {
    explicit Witness(std::shared_ptr<std::atomic<int>> w) : where(std::move(w)) {}
    Witness(const Witness&) = delete;
    std::shared_ptr<std::atomic<int>> where; // 1: main thread, 2: another
    ~Witness() { where->store(MainQueue::isMainThread() ? 1 : 2); }
};

TEST(CallbackSlot, ClearingWaitsForACallInFlightAndLetsGoOnTheOwnersThread)
{
    CallbackSlot<int> slot;
    Gate entered;
    Gate release;
    std::atomic<bool> clearReturned{false};
    std::atomic<bool> clearReturnedBeforeTheCallEnded{false};
    auto where = std::make_shared<std::atomic<int>>(0);
    auto witness = std::make_shared<Witness>(where);
    slot.set([&, witness](int call) {
        if (call != 1) {
            return; // the releaser's probes
        }
        entered.open();
        release.wait();
        clearReturnedBeforeTheCallEnded = clearReturned.load();
    });
    witness.reset();

    std::thread streaming([&] { EXPECT_TRUE(slot(1)); });
    entered.wait();
    // The call is held inside; a helper lets it go once the clear has taken the callback out (it
    // is then waiting for this call, or, wrongly, already returning): its probes call nothing.
    std::thread releaser([&] {
        while (slot(3)) {
            std::this_thread::yield();
        }
        release.open();
    });
    slot.reset();
    clearReturned = true;
    streaming.join();
    releaser.join();

    EXPECT_FALSE(clearReturnedBeforeTheCallEnded.load());
    EXPECT_EQ(where->load(), 1) << "the callback's captures were let go on the streaming thread";
    EXPECT_FALSE(slot(2)) << "a cleared slot calls nothing";
}

TEST(CallbackSlot, ACallbackMayClearItsOwnSlotAndNothingCallsItAgain)
{
    CallbackSlot<> slot;
    int calls = 0;
    slot.set([&] {
        ++calls;
        slot.reset(); // must not wait for itself
    });
    std::thread other([&] {
        EXPECT_TRUE(slot());
        EXPECT_FALSE(slot());
    });
    other.join();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(slot()) << "the slot stays cleared";
}

TEST(CallbackSlot, PostsWhileAliveReachOnlyAnOwnerThatIsStillThere)
{
    auto owner = std::make_shared<int>(0);
    std::atomic<int> ran{0};
    std::thread([weak = std::weak_ptr<int>(owner), &ran] {
        MainQueue::postWhileAlive(weak, [&ran] { ran += 1; });
        MainQueue::postWhileAlive(weak, [&ran] { ran += 10; });
    }).join();
    // The first post runs, then the owner goes before the second is served.
    MainQueue::async([&owner] { owner.reset(); });
    std::thread([weak = std::weak_ptr<int>(owner), &ran] {
        MainQueue::postWhileAlive(weak, [&ran] { ran += 100; });
    }).join();
    ASSERT_TRUE(vornix::test::mainQueueBarrier());
    EXPECT_EQ(ran.load(), 11);
}

} // namespace

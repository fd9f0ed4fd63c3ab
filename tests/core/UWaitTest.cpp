// The window thread's wait: woken by its work, not by looking, with its own events flowing.

#include "core/UWait.h"

#include "QtApp.h"
#include "core/UUtils.h"

#include <QTimer>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;

class Wait : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        PumpMessages();
    }
};

TEST_F(Wait, DoneWorkEndsTheWaitWithoutDispatchingAnything) {
    TWaker Waker;
    bool Delivered = false;
    QTimer::singleShot(0, [&] { Delivered = true; });
    EXPECT_TRUE(PumpUntil(Waker, [] { return true; }));
    EXPECT_FALSE(Delivered);
    PumpMessages();
    EXPECT_TRUE(Delivered);
}

// A wait that looked at its work on a timer would ask Done dozens of times in 300 ms; one that
// sleeps in the dispatcher asks on entry and once per wake-up.
TEST_F(Wait, TheWorkersWakeEndsTheWaitAndNothingElseWakesIt) {
    TWaker Waker;
    std::atomic<bool> Finished{false};
    int Looks = 0;
    std::thread Worker([&] {
        std::this_thread::sleep_for(300ms);
        Finished.store(true, std::memory_order_release);
        Waker.Wake();
    });
    const bool Ended = PumpUntil(Waker, [&] {
        ++Looks;
        return Finished.load(std::memory_order_acquire);
    });
    Worker.join();
    EXPECT_TRUE(Ended);
    EXPECT_LE(Looks, 4);
}

// The waiting thread's timers and posted events are served while it waits, and a stop that
// one of them asks ends the wait at once, with the work still under way.
TEST_F(Wait, EventsFlowAndAStopTheyAskEndsTheWait) {
    TWaker Waker;
    int Ticks = 0;
    bool StopAsked = false;
    QTimer Ticker;
    Ticker.setInterval(5);
    Ticker.callOnTimeout([&] {
        if (++Ticks == 5) {
            StopAsked = true;
        }
    });
    Ticker.start();
    const bool Ended = PumpUntil(
        Waker, [] { return false; }, [&] { return StopAsked; });
    EXPECT_FALSE(Ended);
    EXPECT_EQ(Ticks, 5);
}

// A stop asked on another thread reaches the wait through the waker.
TEST_F(Wait, AStopAskedElsewhereWakesTheWait) {
    TWaker Waker;
    std::atomic<bool> Stop{false};
    std::thread Other([&] {
        std::this_thread::sleep_for(50ms);
        Stop.store(true, std::memory_order_release);
        Waker.Wake();
    });
    const bool Ended = PumpUntil(
        Waker, [] { return false; }, [&] { return Stop.load(std::memory_order_acquire); });
    Other.join();
    EXPECT_FALSE(Ended);
}

// A wake that comes after the wait's look found the work unfinished, but before the wait
// sleeps, is not lost: the wait wakes for it rather than sleeping on. The worker here finishes
// and wakes inside that very look (the look still answers what it saw, false). A timer ends a
// wait that lost the wake, so that a broken waker fails the test instead of hanging it.
TEST_F(Wait, AWakeBeforeTheWaitIsSeen) {
    TWaker Waker;
    std::atomic<bool> Finished{false};
    bool FirstLook = true;
    bool GaveUp = false;
    QTimer Limit;
    Limit.setSingleShot(true);
    Limit.callOnTimeout([&GaveUp] { GaveUp = true; });
    Limit.start(5s);
    const bool Ended = PumpUntil(
        Waker,
        [&] {
            const bool Seen = Finished.load(std::memory_order_acquire);
            if (std::exchange(FirstLook, false)) {
                std::thread([&] {
                    Finished.store(true, std::memory_order_release);
                    Waker.Wake();
                    Waker.Wake();
                }).join();
            }
            return Seen;
        },
        [&GaveUp] { return GaveUp; });
    EXPECT_TRUE(Ended);
    EXPECT_FALSE(GaveUp);
}

// A thread without an event dispatcher has no events to serve: it sleeps until the waker.
TEST_F(Wait, AThreadWithoutDispatcherSleepsUntilTheWake) {
    TWaker Waker;
    std::atomic<bool> Finished{false};
    std::atomic<int> Looks{0};
    bool Ended = false;
    std::thread Waiter([&] {
        Ended = PumpUntil(Waker, [&] {
            ++Looks;
            return Finished.load(std::memory_order_acquire);
        });
    });
    std::this_thread::sleep_for(100ms);
    Finished.store(true, std::memory_order_release);
    Waker.Wake();
    Waiter.join();
    EXPECT_TRUE(Ended);
    EXPECT_LE(Looks.load(), 3);
}

} // namespace

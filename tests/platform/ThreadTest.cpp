/*
 * Checks the event signal and the thread base class. A signal given early is remembered until the
 * next wait, and several of them merge into one. TCycler and the test pass work to and fro on that
 * basis: the worker reports idle, the test kicks it, and the cycles are counted at the end.
 */
#include "platform/Thread.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(EventSignal, SignalsGivenWhileNobodyWaitsCountOnce) {
    TEventSignal signal;
    EXPECT_FALSE(signal.WaitFor(0));
    signal.SetEvent();
    signal.SetEvent();
    EXPECT_TRUE(signal.WaitFor(0));
    EXPECT_FALSE(signal.WaitFor(10)) << "two signals before the wait must not count twice";
}

// The hand-over the visitor's worker uses: the worker publishes idle and then waits; the
// other side may give the signal anywhere in between, and must never find the worker asleep
// with work pending.
class TCycler : public TThread {
public:
    // Started in the body, after the members below are initialised, because Execute uses them at
    // once.
    TCycler() { Start(); }
    // Terminate comes before the signal so that the woken worker sees the flag, and WaitFor keeps
    // the members alive until Execute has returned.
    ~TCycler() override {
        Terminate();
        FWake.SetEvent();
        WaitFor();
    }
    TCycler(const TCycler&) = delete;
    TCycler& operator=(const TCycler&) = delete;

    bool Idle() const { return FIdle.load(std::memory_order_acquire); }
    // The flag is cleared before the signal. The other way round, the worker could finish and
    // report idle first, and the late false would then hide that for good.
    void Kick() {
        FIdle.store(false, std::memory_order_release);
        FWake.SetEvent();
    }
    int Cycles() const { return FCycles.load(); }

protected:
    void Execute() override {
        FIdle.store(true, std::memory_order_release);
        FWake.WaitFor();
        while (!Terminated()) {
            FCycles.fetch_add(1);
            FIdle.store(true, std::memory_order_release);
            if (!Terminated()) {
                FWake.WaitFor();
            }
        }
    }

private:
    TEventSignal FWake;
    std::atomic<bool> FIdle{false};
    std::atomic<int> FCycles{0};
};

TEST(EventSignal, AHandOverIsNeverLost) {
    TCycler worker;
    constexpr int Rounds = 3000;
    for (int i = 0; i < Rounds; ++i) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!worker.Idle()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "worker stuck in round " << i;
            std::this_thread::yield();
        }
        worker.Kick();
    }
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The last kick may still be in progress when the rounds are over.
    while (worker.Cycles() < Rounds && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // Each kick waits for idle, so no two signals merge and the counts must be equal.
    EXPECT_EQ(worker.Cycles(), Rounds);
}

class TThrower : public TThread {
public:
    TThrower() { Start(); }
    // Joins before Ran is destroyed, as Execute writes to it.
    ~TThrower() override { WaitFor(); }
    TThrower(const TThrower&) = delete;
    TThrower& operator=(const TThrower&) = delete;
    std::atomic<bool> Ran{false};

protected:
    void Execute() override {
        Ran = true;
        throw std::runtime_error("worker failed");
    }
};

TEST(Thread, AnExceptionLeavingExecuteEndsOnlyTheThread) {
    TThrower thread;
    thread.WaitFor();
    EXPECT_TRUE(thread.Ran);
    thread.WaitFor(); // a second wait returns at once
}

} // namespace

/*
 * Tests a timer in two ways. A probe first counts what property changes ask of the platform,
 * without waiting for a tick. Real timers with short periods then run on the test's own thread,
 * where a tick is delivered only while messages are pumped, so a test decides when a handler may
 * run and can throw, stop or free the timer from inside it.
 */
#include "core/UTimer.h"

#include "QtApp.h"
#include "TimerProbe.h"
#include "core/UUtils.h"

#include <chrono>
#include <climits>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Steps act on a new timer, and the other fields are what it must show afterwards. Starts counts
// refused requests too, and a LastPeriod of -1 means that the platform was not asked.
struct TStateCase {
    const char* Name;
    std::function<void(TProbeTimer&, const TNotifyEvent&)> Steps;
    int Starts;
    int LastPeriod;
    bool Enabled;
    bool Running;
};

TEST(Timer, PropertyChangesStartAndStopThePlatformTimer) {
    TestApp();
    const TStateCase cases[] = {
        {"a new timer is idle", [](auto&, auto&) {}, 0, -1, true, false},
        {"binding starts the default period", [](auto& t, auto& h) { t.SetOnTimer(h); }, 1, 1000,
         true, true},
        {"Stop before binding keeps it off",
         [](auto& t, auto& h) {
             // Stop switches Enabled off even with nothing running, so the binding that follows
             // makes no request.
             t.Stop();
             t.SetOnTimer(h);
         },
         0, -1, false, false},
        {"Interval 0 stops it but leaves Enabled",
         [](auto& t, auto& h) {
             // Running needs a handler, Enabled and a non-zero Interval together; losing the
             // period does not touch Enabled.
             t.SetOnTimer(h);
             t.SetInterval(0);
         },
         1, 1000, true, false},
        {"a non-zero Interval after 0 starts it again",
         [](auto& t, auto& h) {
             t.SetOnTimer(h);
             t.SetInterval(0);
             t.SetInterval(250);
         },
         2, 250, true, true},
        {"assigning the current values changes nothing",
         [](auto& t, auto& h) {
             t.SetOnTimer(h);
             t.SetInterval(1000);
             t.SetEnabled(true);
             t.Start();
         },
         1, 1000, true, true},
        {"another Interval restarts the period",
         [](auto& t, auto& h) {
             t.SetOnTimer(h);
             t.SetInterval(500);
         },
         2, 500, true, true},
        {"binding again restarts the period",
         [](auto& t, auto& h) {
             // Unlike an unchanged Interval, binding the same handler again counts as a change and
             // makes a second request.
             t.SetOnTimer(h);
             t.SetOnTimer(h);
         },
         2, 1000, true, true},
        {"unbinding stops it",
         [](auto& t, auto& h) {
             t.SetOnTimer(h);
             t.SetOnTimer(nullptr);
         },
         1, 1000, true, false},
        {"Stop then Start",
         [](auto& t, auto& h) {
             t.SetOnTimer(h);
             t.Stop();
             t.Start();
         },
         2, 1000, true, true},
        {"a refused timer switches Enabled off, once",
         [](auto& t, auto& h) {
             // The probe answers 0, which the timer takes as a refusal. Starts stays at 1, so it
             // does not try again by itself.
             t.Refuse = true;
             t.SetOnTimer(h);
         },
         1, 1000, false, false},
        {"Start after a refusal asks again",
         [](auto& t, auto& h) {
             t.Refuse = true;
             t.SetOnTimer(h);
             t.Refuse = false;
             // The refusal left Enabled off, so Start is a real change here and leads to a second
             // request.
             t.Start();
         },
         2, 1000, true, true},
        {"periods beyond the platform's range are cut",
         [](auto& t, auto& h) {
             // 4294967295 does not fit the int that the platform call takes, so 2147483647 is
             // passed. With no handler bound yet, this line makes no request.
             t.SetInterval(0xFFFFFFFFu);
             t.SetOnTimer(h);
         },
         1, INT_MAX, true, true},
    };
    const TNotifyEvent handler = [](TObject*) {};
    for (const auto& c : cases) {
        TProbeTimer timer;
        c.Steps(timer, handler);
        EXPECT_EQ(timer.Starts, c.Starts) << c.Name;
        EXPECT_EQ(timer.LastPeriod, c.LastPeriod) << c.Name;
        EXPECT_EQ(timer.Enabled(), c.Enabled) << c.Name;
        EXPECT_EQ(timer.Running(), c.Running) << c.Name;
    }
}

// Pumps the calling thread's events until Done() holds or a generous deadline passes.
bool PumpUntil(const std::function<bool()>& Done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Asked before the deadline, so a condition that already holds succeeds without pumping.
    while (!Done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        PumpMessages();
        // The pump returns at once when nothing is pending; the short sleep keeps the loop from
        // spinning.
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(Timer, TicksKeepComingWhenTheHandlerThrows) {
    TestApp();
    TTimerMaster timer;
    timer.SetInterval(20);
    int ticks = 0;
    TObject* sender = nullptr;
    timer.SetOnTimer([&](TObject* Sender) {
        ++ticks;
        sender = Sender;
        throw std::runtime_error("handler failed");
    });
    // A second and third tick can only come if the first exception neither left the pump nor
    // stopped the timer.
    EXPECT_TRUE(PumpUntil([&] { return ticks >= 3; })) << ticks;
    EXPECT_EQ(sender, &timer);
    EXPECT_TRUE(timer.Enabled());
    EXPECT_TRUE(timer.Running());
}

TEST(Timer, NoTickAfterDestructionEvenWhenOneWasDue) {
    TestApp();
    int ticks = 0;
    {
        TTimerMaster timer;
        timer.SetInterval(5);
        timer.SetOnTimer([&](TObject*) { ++ticks; });
        // Ten periods pass without pumping, so a tick is due but undelivered when the timer is
        // destroyed.
        std::this_thread::sleep_for(50ms);
    }
    PumpMessages();
    // The second wait and pump would catch a platform timer that outlived its object.
    std::this_thread::sleep_for(20ms);
    PumpMessages();
    EXPECT_EQ(ticks, 0);
}

TEST(Timer, AHandlerMayStopOrFreeItsOwnTimer) {
    TestApp();
    int stopped = 0;
    TTimerMaster stopper;
    stopper.SetInterval(5);
    stopper.SetOnTimer([&](TObject*) {
        ++stopped;
        stopper.Stop();
    });

    int freed = 0;
    auto owned = std::make_unique<TTimerMaster>();
    owned->SetInterval(5);
    owned->SetOnTimer([&](TObject*) {
        ++freed;
        // Destroys the timer, and the handler it holds, during the tick. Nothing after this line
        // may use the captures, and the timer must not touch itself once the handler returns.
        owned.reset();
    });

    EXPECT_TRUE(PumpUntil([&] { return stopped > 0 && freed > 0; }));
    // Six more periods, time enough for a timer that had not really stopped to raise the counts
    // above 1.
    std::this_thread::sleep_for(30ms);
    PumpMessages();
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(freed, 1);
    EXPECT_FALSE(stopper.Running());
    EXPECT_FALSE(stopper.Enabled());
}

} // namespace

#include "QtApp.h"
#include "core/UTimer.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(Timer, APlatformRefusalSwitchesTheTimerOff) {
    TestApp();
    // A plain thread has no event dispatcher, so the platform cannot give it a timer.
    bool enabled = true;
    bool running = true;
    std::thread worker([&] {
        TTimerMaster timer;
        timer.SetInterval(10);
        timer.SetOnTimer([](TObject*) {});
        enabled = timer.Enabled();
        running = timer.Running();
    });
    worker.join();
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(running);
}

} // namespace

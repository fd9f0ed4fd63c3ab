// The one wait of the window's thread: keep its events flowing until a piece of work that runs
// elsewhere is done, woken by that work rather than by looking at it again and again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class QAbstractEventDispatcher;

// The waker a worker wakes when something a waiting thread may care about has changed: its work
// ended, or a stop was asked from elsewhere. Waking is cheap and safe from any thread, and a
// wake that comes while nobody waits is not lost: the next wait looks at its condition first.
// One thread waits on a waker at a time.
class TWaker {
public:
    TWaker() = default;
    TWaker(const TWaker&) = delete;
    TWaker& operator=(const TWaker&) = delete;

    // Any thread. Make the change the waiter looks for visible first (an atomic store or a
    // store under a lock), then wake.
    void Wake();

private:
    friend bool PumpUntil(TWaker& Waker, const std::function<bool()>& Done,
                          const std::function<bool()>& Stop);

    std::mutex FLock;
    std::condition_variable FWoken;
    uint64_t FWakes{0};
    // The waiting thread's dispatcher while it waits with one; woken on every wake.
    QAbstractEventDispatcher* FWaiter{nullptr};
};

// Dispatches the calling thread's events (the window's paints, its buttons, its timers) and
// sleeps in the dispatcher between them, until Done answers true or Stop (when given) does.
// Done and Stop are asked on the calling thread before the first dispatch and after every
// wake-up, whether by one of the thread's own events or by Waker. True when Done ended the
// wait; at once, without dispatching anything, when Done already holds. A quit request that
// arrives meanwhile is dropped, as PumpMessages drops it. A thread without an event dispatcher
// sleeps until the waker wakes.
bool PumpUntil(TWaker& Waker, const std::function<bool()>& Done,
               const std::function<bool()>& Stop = {});

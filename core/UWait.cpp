// The window thread's wait on work done elsewhere, woken through its event dispatcher.

#include "core/UWait.h"

#include "core/UQuitGuard.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>

void TWaker::Wake() {
    const std::lock_guard Guard(FLock);
    ++FWakes;
    // wakeUp may be called from any thread; a wake-up that comes before the dispatcher blocks
    // makes its next block return at once, so none is lost between a look and the sleep.
    if (FWaiter != nullptr) {
        FWaiter->wakeUp();
    }
    FWoken.notify_all();
}

bool PumpUntil(TWaker& Waker, const std::function<bool()>& Done,
               const std::function<bool()>& Stop) {
    if (Done()) {
        return true;
    }
    QAbstractEventDispatcher* Dispatcher = QAbstractEventDispatcher::instance();
    if (Dispatcher == nullptr) {
        std::unique_lock Guard(Waker.FLock);
        for (;;) {
            const uint64_t Seen = Waker.FWakes;
            Guard.unlock();
            if (Done()) {
                return true;
            }
            if (Stop && Stop()) {
                return false;
            }
            Guard.lock();
            Waker.FWoken.wait(Guard, [&] { return Waker.FWakes != Seen; });
        }
    }
    {
        // Known to the waker before the first look: a wake after it reaches the dispatcher.
        const std::lock_guard Guard(Waker.FLock);
        Waker.FWaiter = Dispatcher;
    }
    bool Ended = false;
    {
        const TQuitGuard Quits;
        for (;;) {
            if (Done()) {
                Ended = true;
                break;
            }
            if (Stop && Stop()) {
                break;
            }
            Dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
    }
    const std::lock_guard Guard(Waker.FLock);
    Waker.FWaiter = nullptr;
    return Ended;
}

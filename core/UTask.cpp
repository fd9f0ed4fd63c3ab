// The window thread's driver of the pieces of work that wait on workers and on the clock.

#include "core/UTask.h"

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

TTask<> TTaskLoop::All(std::vector<TTask<>*> Tasks) {
    for (TTask<>* Task : Tasks) {
        Task->Start();
    }
    co_await Until([&Tasks] {
        return std::all_of(Tasks.begin(), Tasks.end(), [](const TTask<>* T) { return T->Done(); });
    });
    for (TTask<>* Task : Tasks) {
        Task->Result();
    }
}

void TTaskLoop::DriveUntil(const std::function<bool()>& Done) {
    const auto AnyReady = [this] {
        return std::any_of(FWaiting.begin(), FWaiting.end(),
                           [](const TWaiter& Waiter) { return Waiter.Ready(); });
    };
    while (!Done()) {
        PumpUntil(FWaker, [&] { return Done() || AnyReady(); });
        // One at a time, each asked again right before: a resumed piece may take what another
        // waited for (a host's last free connection) or wait again itself.
        for (auto It = std::find_if(FWaiting.begin(), FWaiting.end(),
                                    [](const TWaiter& Waiter) { return Waiter.Ready(); });
             It != FWaiting.end();
             It = std::find_if(FWaiting.begin(), FWaiting.end(),
                               [](const TWaiter& Waiter) { return Waiter.Ready(); })) {
            const std::coroutine_handle<> Handle = It->Handle;
            FWaiting.erase(It);
            Handle.resume();
        }
    }
}

void TTaskLoop::Forget(std::coroutine_handle<> Handle) {
    std::erase_if(FWaiting, [Handle](const TWaiter& Waiter) { return Waiter.Handle == Handle; });
}

TTaskLoop::TUntil TTaskLoop::Yield() {
    // A posted event: it is dispatched after every event already queued on this thread.
    auto Dispatched = std::make_shared<bool>(false);
    QTimer::singleShot(0, [Dispatched] { *Dispatched = true; });
    return Until([Dispatched] { return *Dispatched; });
}

TTask<> TTaskLoop::Elsewhere(std::function<void()> Work, std::function<bool()> Stop,
                             std::function<void()> Cancel) {
    std::atomic<bool> Ended{false};
    std::exception_ptr Error;
    // Declared last, so that a piece destroyed while it waits joins the thread before the
    // state the thread writes goes.
    std::jthread Worker([this, &Work, &Ended, &Error] {
        try {
            Work();
        } catch (...) {
            Error = std::current_exception();
        }
        Ended.store(true, std::memory_order_release);
        FWaker.Wake();
    });
    const auto Finished = [&Ended] { return Ended.load(std::memory_order_acquire); };
    co_await Until([&] { return Finished() || (Stop && Stop()); });
    if (!Finished()) {
        if (Cancel) {
            Cancel();
        }
        co_await Until(Finished);
    }
    Worker.join();
    if (Error) {
        std::rethrow_exception(Error);
    }
}

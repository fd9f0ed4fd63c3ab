// The window thread's driver of the pieces of work that wait on workers and on the clock.

#include "core/UTask.h"

#include <algorithm>

void TTaskLoop::Run(const std::vector<TTask<>*>& Tasks) {
    for (TTask<>* Task : Tasks) {
        Task->Start();
    }
    DriveUntil([&Tasks] {
        return std::all_of(Tasks.begin(), Tasks.end(), [](const TTask<>* T) { return T->Done(); });
    });
}

void TTaskLoop::DriveUntil(const std::function<bool()>& Done) {
    const auto AnyReady = [this] {
        return std::any_of(FWaiting.begin(), FWaiting.end(),
                           [](const TWaiter& Waiter) { return Waiter.Ready(); });
    };
    while (!Done()) {
        PumpUntil(FBell, [&] { return Done() || AnyReady(); });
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

#include "platform/Thread.h"

#include <chrono>

TThread::~TThread() {
    // The derived destructor should have stopped the thread already; this is the last line of
    // defence against destroying a running std::thread, which would end the process.
    Terminate();
    WaitFor();
    if (FThread.joinable()) {
        // Destroyed from its own Execute: nobody is left to join it.
        FThread.detach();
    }
}

void TThread::WaitFor() {
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) {
        FThread.join();
    }
}

void TThread::Start() {
    FThread = std::thread([this] {
        // An exception leaving Execute would end the whole process; the thread just ends.
        try {
            Execute();
        } catch (...) {
        }
    });
}

void TEventSignal::SetEvent() {
    {
        std::lock_guard lock(FMutex);
        FSignalled = true;
    }
    FCond.notify_one();
}

void TEventSignal::WaitFor() {
    std::unique_lock lock(FMutex);
    FCond.wait(lock, [this] { return FSignalled; });
    FSignalled = false;
}

bool TEventSignal::WaitFor(int Milliseconds) {
    if (Milliseconds < 0) {
        WaitFor();
        return true;
    }
    std::unique_lock lock(FMutex);
    if (!FCond.wait_for(lock, std::chrono::milliseconds(Milliseconds),
                        [this] { return FSignalled; })) {
        return false;
    }
    FSignalled = false;
    return true;
}

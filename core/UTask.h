// Pieces of work that wait on the window's thread without holding it: each waits for a worker or
// for the clock where a blocking call would, and meanwhile the thread dispatches its events and
// drives the other pieces. One thread, so whatever they share needs no lock.
#pragma once

#include "core/UWait.h"

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

template <typename T = void> class TTask;

namespace TaskDetail {

struct TPromiseBase {
    // The piece that awaits this one, resumed when this one ends; none for a piece that a
    // loop drives.
    std::coroutine_handle<> Continuation;
    std::exception_ptr Error;

    // A piece starts when it is awaited or driven, never when it is made.
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct TFinal {
        bool await_ready() noexcept { return false; }
        template <typename TPromise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<TPromise> Handle) noexcept {
            const std::coroutine_handle<> Next = Handle.promise().Continuation;
            return Next ? Next : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    TFinal final_suspend() noexcept { return {}; }
    void unhandled_exception() { Error = std::current_exception(); }
};

template <typename T> struct TPromise : TPromiseBase {
    std::optional<T> Value;
    void return_value(T Result) { Value = std::move(Result); }
    T Take() { return std::move(*Value); }
};

template <> struct TPromise<void> : TPromiseBase {
    void return_void() {}
    void Take() {}
};

} // namespace TaskDetail

// A piece of work that may wait; co_await it from another piece, or drive it with a TTaskLoop.
// It owns its frame, so it must outlive its own end: a loop drives every piece to its end.
template <typename T> class [[nodiscard]] TTask {
public:
    struct promise_type : TaskDetail::TPromise<T> {
        TTask get_return_object() {
            return TTask(std::coroutine_handle<promise_type>::from_promise(*this));
        }
    };

    TTask(TTask&& Other) noexcept : FHandle(std::exchange(Other.FHandle, {})) {}
    TTask& operator=(TTask&& Other) noexcept {
        if (this != &Other) {
            Release();
            FHandle = std::exchange(Other.FHandle, {});
        }
        return *this;
    }
    TTask(const TTask&) = delete;
    TTask& operator=(const TTask&) = delete;
    ~TTask() { Release(); }

    bool Done() const { return !FHandle || FHandle.done(); }
    // Runs the piece up to its first wait; a loop then resumes it.
    void Start() {
        if (FHandle && !FHandle.done()) {
            FHandle.resume();
        }
    }
    // What the ended piece gave, or what it threw.
    T Result() {
        if (FHandle.promise().Error) {
            std::rethrow_exception(FHandle.promise().Error);
        }
        return FHandle.promise().Take();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> Caller) noexcept {
        FHandle.promise().Continuation = Caller;
        return FHandle;
    }
    T await_resume() { return Result(); }

private:
    explicit TTask(std::coroutine_handle<promise_type> Handle) : FHandle(Handle) {}
    void Release() {
        if (FHandle) {
            FHandle.destroy();
        }
    }

    std::coroutine_handle<promise_type> FHandle;
};

// Drives pieces on the calling thread: dispatches its events and resumes each waiting piece once
// what it waits for holds. Workers wake Waker() when something a piece waits for may have
// changed; the thread's own events (timers, a stop press) need no wake.
class TTaskLoop {
public:
    class TUntil {
    public:
        TUntil(TTaskLoop& Loop, std::function<bool()> Ready)
            : FLoop(Loop), FReady(std::move(Ready)) {}
        // A piece destroyed while it waits here leaves the loop with it: nothing resumes a
        // frame that is gone, nor asks a condition that looks into it.
        ~TUntil() {
            if (FHandle) {
                FLoop.Forget(FHandle);
            }
        }
        TUntil(const TUntil&) = delete;
        TUntil& operator=(const TUntil&) = delete;

        bool await_ready() const { return FReady(); }
        void await_suspend(std::coroutine_handle<> Handle) {
            FHandle = Handle;
            FLoop.FWaiting.push_back({std::move(FReady), Handle});
        }
        void await_resume() const noexcept {}

    private:
        TTaskLoop& FLoop;
        std::function<bool()> FReady;
        std::coroutine_handle<> FHandle;
    };

    TTaskLoop() = default;
    TTaskLoop(const TTaskLoop&) = delete;
    TTaskLoop& operator=(const TTaskLoop&) = delete;

    TWaker& Waker() { return FWaker; }
    // co_await it: the piece waits until Ready answers true, asked on this thread after every
    // event and every wake; it does not wait at all when Ready already holds.
    TUntil Until(std::function<bool()> Ready) { return TUntil(*this, std::move(Ready)); }
    // co_await it: the piece goes on once the thread has dispatched the events that were
    // waiting when it asked (a stop press among them), even when nothing else keeps it.
    TUntil Yield();
    // co_await it: Work runs on a thread of its own while this thread goes on dispatching and
    // driving the other pieces; what Work throws comes out of the co_await. When Stop answers
    // true first, Cancel is called once and the wait goes on until Work has returned: the
    // thread never outlives the piece, even one destroyed while it waits.
    TTask<> Elsewhere(std::function<void()> Work, std::function<bool()> Stop = {},
                      std::function<void()> Cancel = {});
    // co_await it: starts the pieces side by side and waits until all have ended; what the
    // first of them threw comes out of the co_await.
    TTask<> All(std::vector<TTask<>*> Tasks);
    // Starts one piece and drives it to its end; what it gave, or what it threw.
    template <typename T> T Drive(TTask<T> Task) {
        Task.Start();
        DriveUntil([&Task] { return Task.Done(); });
        return Task.Result();
    }

private:
    struct TWaiter {
        std::function<bool()> Ready;
        std::coroutine_handle<> Handle;
    };

    void DriveUntil(const std::function<bool()>& Done);
    void Forget(std::coroutine_handle<> Handle);

    TWaker FWaker;
    std::vector<TWaiter> FWaiting;
};

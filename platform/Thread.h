#pragma once

#include "platform/Object.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// A thread object: the derived class calls Start() at the end of its constructor (so it is
// created running), overrides Execute, and polls Terminated(). The destructor of the derived
// class must Terminate(), wake the thread and WaitFor() it before its own members go.
class TThread : public TObject {
public:
    TThread() = default;
    ~TThread() override;

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Terminate() { FTerminated.store(true, std::memory_order_release); }
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    // Joins the thread; does nothing when it has not been started or was already joined.
    void WaitFor();

protected:
    void Start();
    virtual void Execute() = 0;

private:
    std::thread FThread;
    std::atomic<bool> FTerminated{false};
};

// A one-shot wake-up signal: SetEvent while nobody waits is kept and releases exactly one
// later WaitFor; several SetEvent calls before a wait count once.
class TEventSignal {
public:
    void SetEvent();
    // Waits until signalled and consumes the signal.
    void WaitFor();
    // Waits at most Milliseconds (a negative value waits without limit); true when signalled
    // (and consumed).
    bool WaitFor(int Milliseconds);

private:
    std::mutex FMutex;
    std::condition_variable FCond;
    bool FSignalled{false};
};

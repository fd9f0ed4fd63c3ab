#pragma once

#include "core/URoot.h"
#include "core/UWait.h"
#include "platform/Thread.h"
#include "visitor/UVisitor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// Runs the visitor's blocking requests away from the window's thread, one request per cycle.
// The owner's thread hands an address over with StartGet and then waits in WaitIdle, which keeps
// the owner's events flowing; once the worker is idle again the owner reads the visitor's
// results directly. The idle flag, a one-shot wake-up signal to the worker and a waker back to
// the owner are the only hand-over.
//
// StartGet, WaitIdle and the destructor belong to the owner's thread; the three text events are
// raised on the worker (OnNotify also on any other thread that drives the visitor). Bind the
// events and configure the visitor before the first StartGet, or while the worker is idle.
class TVisitorThread : public TThread {
public:
    // Created running: the worker starts and becomes idle on its own.
    TVisitorThread();
    // Requests termination, wakes the worker and waits for it; a request that is running ends
    // first, bounded by the visitor's own waits.
    ~TVisitorThread() override;

    // Starts a GET cycle when the worker is idle and answers the cycle's ticket. A busy worker
    // refuses the address and answers 0: it never drops one unseen.
    uint64_t StartGet(const std::string& Address);
    // The ticket of the cycle handed over last; 0 before the first.
    uint64_t Ticket() const { return FTicket; }
    // Gives up the cycle of Ticket wherever it is: one the worker has not begun never begins,
    // even when the worker's own reset at the start of the cycle comes after this; one under
    // way ends as a Reset of the visitor ends it. The ticket of an earlier cycle does nothing.
    void Cancel(uint64_t Ticket);
    // Dispatches the calling thread's events until the worker is idle, woken by the worker the
    // moment its cycle ends; returns at once, without dispatching, when it already is.
    void WaitIdle();

    // A waker of the owner's that wakes, beside the thread's own, whenever a cycle ends: an owner
    // that waits on several workers at once waits on one waker. Null wakes none.
    void SetOwnerWaker(TWaker* Waker) { FOwnerWaker.store(Waker, std::memory_order_release); }

    TVisitor* Visitor() const { return FVisitor.get(); }
    bool Idle() const { return FIdle.load(std::memory_order_acquire); }

    // A report line of the visitor or of the thread.
    const TTextEvent& OnNotify() const { return FOnNotify; }
    void SetOnNotify(TTextEvent Value) { FOnNotify = std::move(Value); }
    // The page text at the end of each cycle.
    const TTextEvent& OnDone() const { return FOnDone; }
    void SetOnDone(TTextEvent Value) { FOnDone = std::move(Value); }
    // The request head, right after it was sent.
    const TTextEvent& OnRequest() const { return FOnRequest; }
    void SetOnRequest(TTextEvent Value) { FOnRequest = std::move(Value); }

protected:
    void Execute() override;

    void VisitorNotify(TObject* Sender, const std::u16string& Text);
    void VisitorSent(TObject* Sender);
    // Both drop whatever the handler throws, so a listener cannot stop the worker.
    void DoNotify(const std::u16string& Text);
    void DoDone(const std::u16string& Text);

private:
    void RunCycle();
    // Publishes the end of a cycle and wakes the owner's waker.
    void BecomeIdle();
    void WaitWhileVisitorBusy();
    bool CycleCancelled() const { return FCancelled.load(std::memory_order_acquire) >= FTicket; }

    TEventSignal FWakeUp;
    TWaker FIdleWaker;
    std::atomic<TWaker*> FOwnerWaker{nullptr};

    TRequestMethod FMode{rmGet};
    std::unique_ptr<TVisitor> FVisitor;
    std::atomic<bool> FIdle{false};
    TTextEvent FOnNotify;
    std::string FAddress;
    // Owner's thread: written with the address, before the hand-over publishes both.
    uint64_t FTicket{0};
    // The latest ticket given up.
    std::atomic<uint64_t> FCancelled{0};
    // Set by the worker right before its request starts, taken by the visitor's first report
    // of it: the last moment a cancel that the request's start wiped out can still be seen.
    std::atomic<bool> FLookAtStart{false};
    std::string FPostData;
    TTextEvent FOnDone;
    TTextEvent FOnRequest;
};

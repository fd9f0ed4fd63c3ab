#include "visitor/UVisitorThread.h"

#include "platform/CodePage.h"

#include <exception>

namespace {

constexpr std::u16string_view BusyLine = u"程序正忙，请稍后再试...";
// How often a worker that found the visitor driven from elsewhere looks again.
constexpr int BusyLookMs = 10;

// The visitor thread whose worker runs on this thread, if any: the visitor also reports on
// the threads that reset it, where a cycle's look must not be taken.
thread_local const TVisitorThread* WorkerHere = nullptr;

} // namespace

TVisitorThread::TVisitorThread() : FVisitor(std::make_unique<TVisitor>()) {
    FVisitor->SetOnNotify(
        [this](TObject* Sender, const std::u16string& Text) { VisitorNotify(Sender, Text); });
    FVisitor->SetOnSent([this](TObject* Sender) { VisitorSent(Sender); });
    // Last, so the worker never sees a half-built object.
    Start();
}

TVisitorThread::~TVisitorThread() {
    Terminate();
    // An idle worker wakes and leaves without a request; a working one finds the termination
    // request when its cycle ends and does not wait again.
    FWakeUp.SetEvent();
    WaitFor();
    FVisitor.reset();
}

uint64_t TVisitorThread::StartGet(const std::string& Address) {
    if (!FIdle.load(std::memory_order_acquire)) {
        return 0;
    }
    FMode = rmGet;
    FAddress = Address;
    ++FTicket;
    // The release publishes the address before the worker can see the flag change; the signal
    // is kept if the worker has set the flag but not yet begun to wait.
    FIdle.store(false, std::memory_order_release);
    FWakeUp.SetEvent();
    return FTicket;
}

void TVisitorThread::Cancel(uint64_t Ticket) {
    if (Ticket == 0 || Ticket != FTicket) {
        return;
    }
    // Published before the Reset: a worker that has not begun yet finds it after its own.
    FCancelled.store(Ticket, std::memory_order_release);
    FVisitor->Reset();
}

void TVisitorThread::WaitIdle() {
    PumpUntil(FIdleWaker, [this] { return FIdle.load(std::memory_order_acquire); });
}

void TVisitorThread::BecomeIdle() {
    FIdle.store(true, std::memory_order_release);
    FIdleWaker.Wake();
    if (TWaker* Owner = FOwnerWaker.load(std::memory_order_acquire); Owner != nullptr) {
        Owner->Wake();
    }
}

void TVisitorThread::Execute() {
    WorkerHere = this;
    BecomeIdle();
    FWakeUp.WaitFor();
    while (!Terminated()) {
        if (FVisitor->Busy()) {
            DoNotify(std::u16string(BusyLine));
            WaitWhileVisitorBusy();
            continue;
        }
        RunCycle();
        // Every result of the cycle is written before the owner can see the flag change.
        BecomeIdle();
        if (!Terminated()) {
            FWakeUp.WaitFor();
        }
    }
}

// The visitor is busy here only while another thread drives it. Looking again at once would
// spin the processor and repeat the busy line without end, so the worker reports it once and
// looks again every few milliseconds; the destructor's signal ends the wait at once.
void TVisitorThread::WaitWhileVisitorBusy() {
    while (FVisitor->Busy() && !Terminated()) {
        FWakeUp.WaitFor(BusyLookMs);
    }
}

void TVisitorThread::RunCycle() {
    try {
        // A request that never gets to run leaves the visitor aborted, with no results of an
        // earlier cycle in it.
        FVisitor->Reset();
        // A cancel that came before this cycle began was wiped out by the Reset just made.
        if (CycleCancelled()) {
            return;
        }
        FLookAtStart.store(true, std::memory_order_release);
        switch (FMode) {
        case rmGet:
            FVisitor->Get(FAddress);
            break;
        case rmPost:
            FVisitor->Post(FAddress, FPostData);
            break;
        case rmHead:
            // No operation of the thread selects it, and the visitor has no entry for it.
            break;
        }
        FLookAtStart.store(false, std::memory_order_relaxed);
        // The page text of a large body is a full copy, and its UTF-16 form twice that: with
        // nobody listening, neither is made.
        if (FOnDone) {
            DoDone(AnsiToUtf16(FVisitor->GetPageText()));
        }
    } catch (...) {
        // Something broke the request off outside the exchange (memory, a visitor handler that
        // throws). The cycle still ends idle so the owner's WaitIdle returns, and the visitor's
        // state tells the owner that the request did not succeed.
        try {
            std::string what = "unknown error";
            try {
                throw;
            } catch (const std::exception& Error) {
                what = Error.what();
            } catch (...) {
            }
            DoNotify(u"[ERROR] " + AnsiToUtf16(what));
        } catch (...) {
        }
    }
}

void TVisitorThread::VisitorNotify(TObject* /*Sender*/, const std::u16string& Text) {
    // The visitor's first report of a request comes after the request's start has cleared the
    // flag that a Reset sets, and before it connects: a cancel that fell in between is
    // carried out here, on the worker, so the request ends before it asks anything.
    if (WorkerHere == this && FLookAtStart.exchange(false, std::memory_order_acq_rel) &&
        CycleCancelled()) {
        FVisitor->Reset();
    }
    DoNotify(Text);
}

void TVisitorThread::VisitorSent(TObject* /*Sender*/) {
    if (!FOnRequest) {
        return;
    }
    // The thread's text events never disturb the request that raises them.
    try {
        FOnRequest(this, AnsiToUtf16(FVisitor->GetRequestText()));
    } catch (...) {
    }
}

void TVisitorThread::DoNotify(const std::u16string& Text) {
    if (!FOnNotify) {
        return;
    }
    try {
        FOnNotify(this, Text);
    } catch (...) {
    }
}

void TVisitorThread::DoDone(const std::u16string& Text) {
    if (!FOnDone) {
        return;
    }
    try {
        FOnDone(this, Text);
    } catch (...) {
    }
}

// A worker of the run and the watch the window keeps over its request.

#include "app/URequestSlot.h"

#include "net/SocketTransport.h"

#include <QCoreApplication>
#include <system_error>
#include <utility>

TRequestSlot::TRequestSlot(TSlotEvent OnTick, TSlotEvent OnGraceOver, TProgressHandler OnProgress)
    : FOnTick(std::move(OnTick)), FOnProgress(std::move(OnProgress)) {
    FWatchdog.callOnTimeout([this] { Tick(); });
    FStopWatch.setSingleShot(true);
    // A coarse timer may end up to a twentieth early; the grace is a promise to the transfer.
    FStopWatch.setTimerType(Qt::PreciseTimer);
    FStopWatch.callOnTimeout([this, Over = std::move(OnGraceOver)] { Over(*this); });
    FThread = std::make_unique<TVisitorThread>();
    Visitor().SetOnProgress(
        [this](TObject* /*Sender*/, int64_t Bytes, int64_t Length) { Progress(Bytes, Length); });
    Visitor().SetOnSocketError([this](TObject* /*Sender*/, int& Code) { NoteSocketError(Code); });
}

TRequestSlot::~TRequestSlot() {
    // Ends the worker, an idle one at once, a working one after its request, before the
    // handlers it reports to go.
    FThread.reset();
}

void TRequestSlot::GiveUp() {
    GivenUp = true;
    FThread->Cancel(FThread->Ticket());
}

void TRequestSlot::NoteSocketError(int Code) {
    // A reason of the failing layer (a certificate check) says more than the error number.
    std::string Text = SocketErrorText();
    if (Text.empty()) {
        Text = std::error_code(Code, std::generic_category()).message();
    }
    const bool Final = SocketErrorIsFinal();
    const std::lock_guard Guard(FSocketErrorLock);
    if (FSocketError.empty()) {
        FSocketError = std::move(Text);
        FSocketErrorFinal = Final;
    }
}

bool TRequestSlot::FinalSocketError(std::string& Reason) {
    const std::lock_guard Guard(FSocketErrorLock);
    if (!FSocketErrorFinal) {
        return false;
    }
    Reason = FSocketError;
    return true;
}

void TRequestSlot::ClearSocketError() {
    const std::lock_guard Guard(FSocketErrorLock);
    FSocketError.clear();
    FSocketErrorFinal = false;
}

std::string TRequestSlot::TakeSocketError() {
    const std::lock_guard Guard(FSocketErrorLock);
    FSocketErrorFinal = false;
    return std::exchange(FSocketError, {});
}

void TRequestSlot::Progress(int64_t Bytes, int64_t Length) {
    {
        const std::lock_guard Guard(FProgressLock);
        FLatestReceived = Bytes;
        FLatestLength = Length;
    }
    if (!FProgressPosted.exchange(true, std::memory_order_acq_rel)) {
        QCoreApplication::postEvent(this, new TProgressEvent(Bytes, Length));
    }
}

bool TRequestSlot::event(QEvent* Event) {
    if (Event->type() != static_cast<QEvent::Type>(WM_PROGRESS)) {
        return QObject::event(Event);
    }
    // The worker posts only while no report of its own waits, so a report waiting means this
    // is it, and the latest figures replace the ones it was posted with. Cleared before reading
    // them: a report that comes in between is posted anew, never lost.
    if (FProgressPosted.exchange(false, std::memory_order_acq_rel)) {
        int64_t Bytes = 0;
        int64_t Length = 0;
        {
            const std::lock_guard Guard(FProgressLock);
            Bytes = FLatestReceived;
            Length = FLatestLength;
        }
        FOnProgress(*this, TProgressEvent(Bytes, Length));
    } else {
        FOnProgress(*this, static_cast<const TProgressEvent&>(*Event));
    }
    return true;
}

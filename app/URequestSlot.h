// One request at a time on a worker of its own, with what the window watches of it.
#pragma once

#include "visitor/UVisitorThread.h"

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The private event that carries a progress report from a worker thread to the window's.
constexpr int WM_PROGRESS = 0xA012;

// A progress report: the body bytes received so far and the announced length (negative when
// none was announced), as the worker thread posts them.
class TProgressEvent : public QEvent {
public:
    TProgressEvent(int64_t Received, int64_t Length)
        : QEvent(static_cast<QEvent::Type>(WM_PROGRESS)), FReceived(Received), FLength(Length) {}

    int64_t Received() const { return FReceived; }
    int64_t Length() const { return FLength; }

private:
    int64_t FReceived{0};
    int64_t FLength{0};
};

// A worker and its visitor, the stall watchdog that ticks while it works, the grace a stopped
// run gives its request, its first socket failure and its progress reports. The window's
// thread owns it: the handlers run there, and so does everything but the two reports a worker
// raises (NoteSocketError and Progress).
class TRequestSlot : public QObject {
public:
    using TSlotEvent = std::function<void(TRequestSlot& Slot)>;
    using TProgressHandler = std::function<void(TRequestSlot& Slot, const TProgressEvent& Report)>;

    // OnTick at every watchdog tick, OnGraceOver when a stopped request's grace has passed,
    // OnProgress with the latest report.
    TRequestSlot(TSlotEvent OnTick, TSlotEvent OnGraceOver, TProgressHandler OnProgress);
    ~TRequestSlot() override;

    TRequestSlot(const TRequestSlot&) = delete;
    TRequestSlot& operator=(const TRequestSlot&) = delete;

    TVisitorThread& Thread() const { return *FThread; }
    TVisitor& Visitor() const { return *FThread->Visitor(); }
    QTimer& Watchdog() { return FWatchdog; }
    QTimer& StopWatch() { return FStopWatch; }
    // What every tick of the watchdog does: the owner's OnTick.
    void Tick() { FOnTick(*this); }

    // Ends the request handed over last at once, as the user asked (a stop or a close): its
    // ticket is given up, so a worker that had not begun it yet never does.
    void GiveUp();

    // Worker thread: the first socket failure of the current request, as text.
    void NoteSocketError(int Code);
    void ClearSocketError();
    std::string TakeSocketError();
    // True, with its reason, when the current request's first socket failure cannot be mended
    // by asking again.
    bool FinalSocketError(std::string& Reason);

    // Worker thread: the body bytes received so far and the announced length.
    void Progress(int64_t Bytes, int64_t Length);

    // Watchdog ticks since the request last showed progress.
    int IdleTicks{0};
    // True while the run waits for the worker inside a watched request.
    bool Waiting{false};
    // The current request was given up by the user (a stop or a close), not by the watchdog.
    bool GivenUp{false};
    // What each memo line of the picture this slot fetches begins with; empty when the run
    // takes one picture at a time.
    std::string Prefix;
    // The body bytes of the request under way, as last reported.
    int64_t Received{0};

protected:
    bool event(QEvent* Event) override;

private:
    TSlotEvent FOnTick;
    TProgressHandler FOnProgress;
    QTimer FWatchdog;
    QTimer FStopWatch;
    std::mutex FSocketErrorLock;
    std::string FSocketError;
    bool FSocketErrorFinal{false};
    // The worker reports every block it receives, tens of thousands a second on a fast link.
    // The window needs only the latest, so at most one report waits in the queue and a fast
    // transfer cannot keep the window's thread busy formatting stale ones.
    std::mutex FProgressLock;
    int64_t FLatestReceived{0};
    int64_t FLatestLength{0};
    std::atomic<bool> FProgressPosted{false};
    // Last: the worker starts once everything it may report to exists.
    std::unique_ptr<TVisitorThread> FThread;
};

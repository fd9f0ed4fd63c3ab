#include "core/UTimer.h"

#include <QObject>
#include <QTimerEvent>
#include <algorithm>
#include <climits>

// The hidden receiver of the timer: it lives on the creating thread, so its timer events are
// delivered there, inside that thread's event dispatching.
class TTimerWindow : public QObject {
public:
    explicit TTimerWindow(TTimerMaster* Master) : FMaster(Master) {}

protected:
    void timerEvent(QTimerEvent* Event) override { FMaster->WndProc(Event->timerId()); }

private:
    TTimerMaster* FMaster;
};

TTimerMaster::TTimerMaster() : FWindowHandle(std::make_unique<TTimerWindow>(this)) {}

TTimerMaster::~TTimerMaster() {
    FEnabled = false;
    UpdateTimer();
    FWindowHandle.reset();
}

void TTimerMaster::SetInterval(uint32_t Value) {
    if (Value != FInterval) {
        FInterval = Value;
        UpdateTimer();
    }
}

void TTimerMaster::SetEnabled(bool Value) {
    if (Value != FEnabled) {
        FEnabled = Value;
        UpdateTimer();
    }
}

void TTimerMaster::SetOnTimer(TNotifyEvent Value) {
    FOnTimer = std::move(Value);
    UpdateTimer();
}

void TTimerMaster::Timer() {
    if (FOnTimer) {
        // A copy, so that the handler may rebind the event (or stop the timer) while it runs.
        const TNotifyEvent handler = FOnTimer;
        handler(this);
    }
}

int TTimerMaster::StartPlatformTimer(int Milliseconds) {
    return FWindowHandle->startTimer(Milliseconds, Qt::PreciseTimer);
}

void TTimerMaster::UpdateTimer() {
    if (FTimerId != 0) {
        FWindowHandle->killTimer(FTimerId);
        FTimerId = 0;
    }
    if (FInterval != 0 && FEnabled && FOnTimer) {
        // Longer periods are cut to the longest the platform takes, as window timers are.
        const int period = static_cast<int>(std::min<uint32_t>(FInterval, INT_MAX));
        FTimerId = StartPlatformTimer(period);
        // On refusal this turns Enabled off, which runs UpdateTimer once more to no effect.
        SetEnabled(FTimerId != 0);
    }
}

void TTimerMaster::WndProc(int TimerId) {
    if (TimerId != FTimerId) {
        return;
    }
    try {
        Timer();
    } catch (...) {
        // A failing handler must not stop the ticks or reach the event loop.
    }
}

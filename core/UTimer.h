#pragma once

#include "platform/Object.h"

#include <cstdint>
#include <memory>

class TTimerWindow;

// A periodic timer that is a plain object. Ticks arrive on the thread that created it,
// whenever that thread dispatches its events (its event loop or PumpMessages). A tick
// handler's exception is swallowed, and a timer that the platform refuses switches the object
// off instead of failing.
class TTimerMaster : public TObject {
public:
    TTimerMaster();
    ~TTimerMaster() override;

    TTimerMaster(const TTimerMaster&) = delete;
    TTimerMaster& operator=(const TTimerMaster&) = delete;

    // The period in milliseconds; 0 keeps the timer from running.
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t Value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    // Every binding, even of the same handler, restarts the period.
    void SetOnTimer(TNotifyEvent Value);

    void Start() { SetEnabled(true); }
    void Stop() { SetEnabled(false); }
    // True while a platform timer is set for this object.
    bool Running() const { return FTimerId != 0; }

protected:
    // Raises OnTimer; a descendant may replace it.
    virtual void Timer();
    // Asks the platform for a periodic timer and returns its id, 0 when refused. A descendant
    // may stand in for the platform here, for example to refuse.
    virtual int StartPlatformTimer(int Milliseconds);

private:
    friend class TTimerWindow;

    void UpdateTimer();
    void WndProc(int TimerId);

    uint32_t FInterval{1000};
    std::unique_ptr<TTimerWindow> FWindowHandle;
    TNotifyEvent FOnTimer;
    bool FEnabled{true};
    int FTimerId{0};
};

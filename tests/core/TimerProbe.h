#pragma once

#include "core/UTimer.h"

// A timer that counts its requests to the platform and can stand in for a refusing one.
class TProbeTimer : public TTimerMaster {
public:
    int Starts{0};
    int LastPeriod{-1};
    bool Refuse{false};

protected:
    int StartPlatformTimer(int Milliseconds) override {
        ++Starts;
        LastPeriod = Milliseconds;
        return Refuse ? 0 : TTimerMaster::StartPlatformTimer(Milliseconds);
    }
};

#pragma once

#include <functional>

// The common base of every object that can be the sender of an event.
class TObject {
public:
    TObject() = default;
    virtual ~TObject() = default;
    TObject(const TObject&) = default;
    TObject& operator=(const TObject&) = default;
};

// An event that tells only who raised it.
using TNotifyEvent = std::function<void(TObject* Sender)>;

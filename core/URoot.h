#pragma once

#include "platform/Object.h"

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

// The notification event: the object that reports and one line of text.
using TTextEvent = std::function<void(TObject* Sender, const std::u16string& Text)>;

// The base of the non-visual objects that report what they do: an own text behind ToString,
// a notification event, and local time stamps by pattern.
class TRoot : public TObject {
public:
    TRoot() = default;
    ~TRoot() override = default;

    TRoot(const TRoot&) = delete;
    TRoot& operator=(const TRoot&) = delete;

    const TTextEvent& OnNotify() const { return FOnNotify; }
    void SetOnNotify(TTextEvent Value) { FOnNotify = std::move(Value); }

    // The current local date and time written by Pattern (see FormatDateTime).
    std::string FormatNow(std::string_view Pattern) const;

    virtual std::string ToString() const { return FText; }

protected:
    // Hands Text to the bound handler, on this thread, before returning. A handler's exception
    // is not caught: listeners that must not disturb the reporter catch their own.
    void DoNotify(const std::u16string& Text);

    bool NotifyEnabled() const { return FNotifyEnabled; }
    void SetNotifyEnabled(bool Value) { FNotifyEnabled = Value; }
    void SetText(std::string Value) { FText = std::move(Value); }

private:
    bool FNotifyEnabled{true};
    std::string FText;
    TTextEvent FOnNotify;
};

// The local date and time now, read once from the clock.
std::tm LocalNow();

// Writes Pattern with "yyyy" (year), "MM" (month), "dd" (day), "HH" (24-hour clock), "nn"
// (minute) and "ss" (second) replaced by the fields of Time, two digits each but the year;
// ":" becomes the time separator; every other character is copied as it stands.
std::string FormatDateTime(std::string_view Pattern, const std::tm& Time);

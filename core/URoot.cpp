#include "core/URoot.h"

#include <cstdio>

namespace {

// The locale's time separator. Linux locales keep no separate one for the patterns used
// here; every locale the program runs under writes times with a colon.
constexpr char TimeSeparator = ':';

void AppendNumber(std::string& Out, int Value, int Digits) {
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "%0*d", Digits, Value);
    Out.append(buf, static_cast<size_t>(n));
}

} // namespace

std::string FormatDateTime(std::string_view Pattern, const std::tm& Time) {
    std::string out;
    size_t i = 0;
    while (i < Pattern.size()) {
        const std::string_view rest = Pattern.substr(i);
        if (rest.starts_with("yyyy")) {
            AppendNumber(out, Time.tm_year + 1900, 4);
            i += 4;
            continue;
        }
        struct TToken {
            std::string_view Text;
            int Value;
        };
        const TToken tokens[] = {{"MM", Time.tm_mon + 1},
                                 {"dd", Time.tm_mday},
                                 {"HH", Time.tm_hour},
                                 {"nn", Time.tm_min},
                                 {"ss", Time.tm_sec}};
        bool matched = false;
        for (const auto& token : tokens) {
            if (rest.starts_with(token.Text)) {
                AppendNumber(out, token.Value, 2);
                i += 2;
                matched = true;
                break;
            }
        }
        if (matched) {
            continue;
        }
        out += Pattern[i] == ':' ? TimeSeparator : Pattern[i];
        ++i;
    }
    return out;
}

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

std::string TRoot::FormatNow(std::string_view Pattern) const {
    return FormatDateTime(Pattern, LocalNow());
}

void TRoot::DoNotify(const std::u16string& Text) {
    if (FOnNotify && FNotifyEnabled) {
        // A copy, so that a handler may rebind or unbind the event while it runs.
        const TTextEvent handler = FOnNotify;
        handler(this, Text);
    }
}

// Response header interpretation and the cookie store, over header blocks of one host.
//
// Input: header blocks separated by an empty line, each line ended by CR LF as the exchange
// splits them. The store is checked against a plain model after every block.

#include "tests/fuzz/FuzzSupport.h"
#include "visitor/UVisitor.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

std::string_view Trim(std::string_view S) {
    while (!S.empty() && static_cast<unsigned char>(S.front()) <= 32) {
        S.remove_prefix(1);
    }
    while (!S.empty() && static_cast<unsigned char>(S.back()) <= 32) {
        S.remove_suffix(1);
    }
    return S;
}

// The value of the first line named Name (the text before its first ":", letters in any case);
// nothing when no line has that name.
std::string_view HeaderValue(const std::vector<std::string_view>& Lines, std::string_view Name) {
    for (const std::string_view line : Lines) {
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && AsciiLower(line.substr(0, colon)) == Name) {
            return line.substr(colon + 1);
        }
    }
    return {};
}

int64_t ExpectedLength(std::string_view Value) {
    std::string_view digits = Trim(Value);
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') {
        digits.remove_prefix(1);
    }
    int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
        number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<int32_t>::max()) {
        return -1;
    }
    return number;
}

// One host's cookies in the order they were first set; names compared without letter case.
using TJar = std::vector<std::pair<std::string, std::string>>;

void ApplySetCookie(TJar& Jar, std::string_view Line) {
    const size_t colon = Line.find(':');
    if (colon == std::string_view::npos || Trim(Line.substr(0, colon)) != "Set-Cookie") {
        return;
    }
    std::string_view pair = Trim(Line.substr(colon + 1));
    pair = pair.substr(0, pair.find(';'));
    const size_t equals = pair.find('=');
    // A pair without a name or without "=" could never be sent back as name=value.
    if (equals == std::string_view::npos || equals == 0) {
        return;
    }
    const std::string name(pair.substr(0, equals));
    const std::string value(pair.substr(equals + 1));
    for (auto it = Jar.begin(); it != Jar.end(); ++it) {
        if (AsciiLower(it->first) == AsciiLower(name)) {
            if (value.empty()) {
                Jar.erase(it);
            } else {
                // The line keeps its place and takes the name as this response spells it.
                *it = {name, value};
            }
            return;
        }
    }
    if (!value.empty()) {
        Jar.emplace_back(name, value);
    }
}

// The end of the request head that carries the host's cookies.
std::string HeadTail(const TJar& Jar) {
    std::string cookies;
    for (const auto& [name, value] : Jar) {
        cookies += (cookies.empty() ? "" : ";") + name + "=" + value;
    }
    return cookies.empty() ? "Connection: Close\r\n\r\n" : "Cookie: " + cookies + "\r\n\r\n";
}

bool EndsWith(std::string_view S, std::string_view Tail) {
    return S.size() >= Tail.size() && S.substr(S.size() - Tail.size()) == Tail;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::string_view input(reinterpret_cast<const char*>(Data), Size);
    static const std::string port = RefusingPortText();

    TVisitor visitor;
    // The cookie store is keyed by the host the socket client was last pointed at; a refused
    // connect points it there without any exchange.
    visitor.SetAddress("127.0.0.1:" + port + "/");
    visitor.Connect();
    FUZZ_REQUIRE(visitor.Error());

    TJar jar;
    while (!input.empty()) {
        std::string_view block = TakeUntil(input, "\r\n\r\n");
        std::vector<std::string_view> lines;
        while (!block.empty()) {
            lines.push_back(TakeUntil(block, "\r\n"));
        }
        visitor.Headers()->Clear();
        for (const std::string_view line : lines) {
            visitor.Headers()->Add(std::string(line));
            ApplySetCookie(jar, line);
        }
        visitor.ParseHeaders();

        FUZZ_REQUIRE(visitor.ContentLength() ==
                     ExpectedLength(HeaderValue(lines, "content-length")));
        const std::string_view type = Trim(HeaderValue(lines, "content-type"));
        FUZZ_REQUIRE(visitor.ContentType() == type.substr(0, type.find(';')));
        FUZZ_REQUIRE(EndsWith(visitor.GetRequestText(), HeadTail(jar)));
    }

    // Cookies go back only to the host that set them.
    visitor.SetAddress("127.0.0.2:" + port + "/");
    visitor.Connect();
    FUZZ_REQUIRE(EndsWith(visitor.GetRequestText(), HeadTail({})));
    return 0;
}

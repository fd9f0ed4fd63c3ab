// Response header interpretation and the cookie store, over header blocks of one host.
//
// Input: header blocks separated by an empty line, each line ended by CR LF as the exchange
// splits them, each block led by a byte that says whether it came over TLS. The store is
// checked against a plain model after every block.

#include "tests/fuzz/FuzzSupport.h"
#include "visitor/UVisitor.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The value of the first line named Name (the text before its first ":", letters in any case);
// nothing when no line has that name.
std::string_view HeaderValue(const std::vector<std::string_view>& Lines, std::string_view Name) {
    for (const std::string_view line : Lines) {
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && OracleLower(line.substr(0, colon)) == Name) {
            return line.substr(colon + 1);
        }
    }
    return {};
}

int64_t ExpectedLength(std::string_view Value) {
    std::string_view digits = OracleTrim(Value);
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

// One host's cookies in the order they were first set, names compared without letter case,
// and the names of those that a response over TLS marked Secure.
struct TJar {
    std::vector<std::pair<std::string, std::string>> Cookies;
    std::vector<std::string> Secure;

    bool IsSecure(std::string_view Name) const {
        for (const std::string& name : Secure) {
            if (OracleLower(name) == OracleLower(Name)) {
                return true;
            }
        }
        return false;
    }
};

bool HasSecureAttribute(std::string_view Attributes) {
    while (!Attributes.empty()) {
        const std::string_view attribute = TakeUntil(Attributes, ";");
        if (OracleLower(OracleTrim(attribute.substr(0, attribute.find('=')))) == "secure") {
            return true;
        }
    }
    return false;
}

void ApplySetCookie(TJar& Jar, std::string_view Line, bool OverTls) {
    const size_t colon = Line.find(':');
    if (colon == std::string_view::npos || OracleTrim(Line.substr(0, colon)) != "Set-Cookie") {
        return;
    }
    std::string_view attributes = OracleTrim(Line.substr(colon + 1));
    const std::string_view pair = TakeUntil(attributes, ";");
    const size_t equals = pair.find('=');
    // A pair without "=" could never be sent back as name=value (one with an empty name is
    // sent back as "=value"), and one with a control character (a tab aside) could end the
    // Cookie line early.
    const bool control = std::any_of(pair.begin(), pair.end(), [](char C) {
        const auto code = static_cast<unsigned char>(C);
        return (code < 32 && code != '\t') || code == 127;
    });
    if (equals == std::string_view::npos || control) {
        return;
    }
    const std::string name(pair.substr(0, equals));
    const std::string value(pair.substr(equals + 1));
    const bool secure = HasSecureAttribute(attributes);
    // A plain response may neither plant a Secure cookie nor touch one that TLS set.
    if (!OverTls && (secure || Jar.IsSecure(name))) {
        return;
    }
    auto& cookies = Jar.Cookies;
    auto it = cookies.begin();
    while (it != cookies.end() && OracleLower(it->first) != OracleLower(name)) {
        ++it;
    }
    if (value.empty()) {
        if (it != cookies.end()) {
            cookies.erase(it);
        }
    } else if (it != cookies.end()) {
        // The line keeps its place and takes the name as this response spells it.
        *it = {name, value};
    } else {
        cookies.emplace_back(name, value);
    }
    std::erase_if(Jar.Secure, [&](const std::string& Marked) {
        return OracleLower(Marked) == OracleLower(name);
    });
    if (secure && !value.empty()) {
        Jar.Secure.push_back(name);
    }
}

// The end of the request head that carries the host's cookies; Secure ones go over TLS only.
std::string HeadTail(const TJar& Jar, bool OverTls) {
    std::string cookies;
    for (const auto& [name, value] : Jar.Cookies) {
        if (OverTls || !Jar.IsSecure(name)) {
            cookies += (cookies.empty() ? "" : ";") + name + "=" + value;
        }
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
    TJar jar;
    while (!input.empty()) {
        std::string_view block = TakeUntil(input, "\r\n\r\n");
        // The first byte of a block says whether it came over TLS. The cookie store is keyed by
        // the host the socket client was last pointed at; a refused connect points it there
        // without any exchange.
        const bool overTls = (TakeByte(block) & 1) != 0;
        visitor.SetAddress((overTls ? "https://127.0.0.1:" : "http://127.0.0.1:") + port + "/");
        visitor.Connect();
        FUZZ_REQUIRE(visitor.Error());

        std::vector<std::string_view> lines;
        while (!block.empty()) {
            lines.push_back(TakeUntil(block, "\r\n"));
        }
        visitor.Headers()->Clear();
        for (const std::string_view line : lines) {
            visitor.Headers()->Add(std::string(line));
            ApplySetCookie(jar, line, overTls);
        }
        visitor.ParseHeaders();

        FUZZ_REQUIRE(visitor.ContentLength() ==
                     ExpectedLength(HeaderValue(lines, "content-length")));
        const std::string_view type = OracleTrim(HeaderValue(lines, "content-type"));
        FUZZ_REQUIRE(visitor.ContentType() == type.substr(0, type.find(';')));
        FUZZ_REQUIRE(EndsWith(visitor.GetRequestText(), HeadTail(jar, overTls)));
    }

    // Cookies go back only to the host that set them.
    visitor.SetAddress("https://127.0.0.2:" + port + "/");
    visitor.Connect();
    FUZZ_REQUIRE(EndsWith(visitor.GetRequestText(), HeadTail({}, true)));
    return 0;
}

// Address parsing, completion of picture references against the parsed page address, and the
// resolution of redirection targets.
//
// Input: the page address, a picture reference and a Location value, separated by zero bytes.

#include "scan/UImages.h"
#include "tests/fuzz/FuzzSupport.h"
#include "visitor/UVisitor.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool IsTrimmed(std::string_view S) {
    return S.empty() || (static_cast<unsigned char>(S.front()) > 32 &&
                         static_cast<unsigned char>(S.back()) > 32);
}

// A 32-bit signed integer as std::to_string writes it.
bool IsPlainNumber(std::string_view S) {
    int32_t value = 0;
    const auto [end, error] = std::from_chars(S.data(), S.data() + S.size(), value);
    return error == std::errc() && end == S.data() + S.size() && std::to_string(value) == S;
}

bool HasUpper(std::string_view S) {
    return S.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos;
}

// Whether Head holds no control character but the CR LF that end its lines (and tabs, which a
// header value may hold): an address must never end a line early and add lines of its own.
bool OnlyLineBreaksAreControls(std::string_view Head) {
    for (size_t i = 0; i < Head.size(); ++i) {
        const auto c = static_cast<unsigned char>(Head[i]);
        if (c == '\r' && i + 1 < Head.size() && Head[i + 1] == '\n') {
            ++i;
        } else if ((c < 32 && c != '\t') || c == 127) {
            return false;
        }
    }
    return true;
}

void CheckParse(const std::string& Address) {
    const TBrowserAddress parts = TVisitor::ParseAddress(Address);
    for (const std::string* part :
         {&parts.Protocol, &parts.Host, &parts.Port, &parts.Path, &parts.Query}) {
        FUZZ_REQUIRE(IsTrimmed(*part));
    }
    FUZZ_REQUIRE(!HasUpper(parts.Protocol) && !HasUpper(parts.Host) && !HasUpper(parts.Port));
    FUZZ_REQUIRE(!parts.Path.empty() && parts.Path.front() == '/');
    FUZZ_REQUIRE(parts.Query.empty() || parts.Query.front() == '?');
    // Each split takes the first of its characters, so none is left in the parts before it.
    FUZZ_REQUIRE(parts.Host.find_first_of("/:?") == std::string::npos);
    FUZZ_REQUIRE(parts.Port.find_first_of("/?") == std::string::npos);
    FUZZ_REQUIRE(parts.Path.find('?') == std::string::npos);
}

// A scheme as references spell it: a letter, then letters, digits, "+", "-" or ".", then ":".
bool HasScheme(std::string_view S) {
    const auto letter = [](char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); };
    if (S.empty() || !letter(S[0])) {
        return false;
    }
    for (size_t i = 1; i < S.size(); ++i) {
        const char c = S[i];
        if (c == ':') {
            return true;
        }
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return false;
}

// The path of an absolute address: after the scheme and the authority, before "?" or "#".
std::string_view PathOf(std::string_view Address) {
    Address.remove_prefix(Address.find(':') + 1);
    Address = Address.substr(0, Address.find_first_of("?#"));
    if (Address.substr(0, 2) == "//") {
        const size_t slash = Address.find('/', 2);
        Address = slash == std::string_view::npos ? std::string_view() : Address.substr(slash);
    }
    return Address;
}

bool HasDotSegment(std::string_view Path) {
    while (!Path.empty()) {
        const std::string_view segment = TakeUntil(Path, "/");
        if (segment == "." || segment == "..") {
            return true;
        }
    }
    return false;
}

void CheckResolve(std::string_view Location, std::string_view Requested) {
    const std::string target = ResolveLocation(Location, Requested);
    if (HasScheme(Location)) {
        FUZZ_REQUIRE(target == Location);
        return;
    }
    // The result is absolute, so resolving it again, against anything, keeps it.
    FUZZ_REQUIRE(HasScheme(target));
    FUZZ_REQUIRE(ResolveLocation(target, "other.example/x/y") == target);
    // A reference with a path of its own comes out without "." and ".." segments.
    std::string_view path = Location.substr(0, Location.find_first_of("?#"));
    if (path.substr(0, 2) == "//") {
        const size_t slash = path.find('/', 2);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    if (!path.empty()) {
        FUZZ_REQUIRE(!HasDotSegment(PathOf(target)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::string_view input(reinterpret_cast<const char*>(Data), Size);
    const std::string address(TakeUntil(input, std::string_view("\0", 1)));
    const std::string_view reference = TakeUntil(input, std::string_view("\0", 1));
    const std::string_view location = input;

    CheckParse(address);

    TVisitor visitor;
    visitor.SetAddress(address);
    const TBrowserAddress parts = TVisitor::ParseAddress(address);
    FUZZ_REQUIRE(visitor.Host() == parts.Host);
    FUZZ_REQUIRE(visitor.Scheme() == (parts.Protocol == "https" ? "https" : "http"));
    FUZZ_REQUIRE(visitor.Path() == parts.Path);
    FUZZ_REQUIRE(visitor.Directory() == parts.Path.substr(0, parts.Path.rfind('/')));
    // The port is a number in its plain spelling; a port text in that spelling is kept.
    FUZZ_REQUIRE(OnlyLineBreaksAreControls(visitor.GetRequestText()));
    const std::string portText = visitor.GetPortText();
    FUZZ_REQUIRE(IsPlainNumber(portText));
    FUZZ_REQUIRE(portText == parts.Port || !IsPlainNumber(parts.Port));

    TPageBase page{visitor.Host(), portText, visitor.Path(), visitor.Directory()};
    page.Scheme = visitor.Scheme();
    const std::string completed = CompleteAddress(reference, page);
    // A fragment, and a reference of a scheme the run refuses (whose reading has its own
    // table test), stay as they are.
    if ((!reference.empty() && reference.front() == '#') || !FetchableScheme(SchemeOf(reference))) {
        FUZZ_REQUIRE(completed == reference);
    } else if (OracleStartsWithNoCase(reference, "http://") ||
               OracleStartsWithNoCase(reference, "https://")) {
        FUZZ_REQUIRE(completed == reference);
    } else if (reference.starts_with("//")) {
        // Another host, over the page's scheme.
        FUZZ_REQUIRE(completed == page.Scheme + ":" + std::string(reference));
    } else {
        FUZZ_REQUIRE(completed.starts_with(page.Scheme + "://"));
        FUZZ_REQUIRE(completed.ends_with(reference));
        // A completed reference leads back to the page's own host and port.
        const TBrowserAddress target = TVisitor::ParseAddress(completed);
        FUZZ_REQUIRE(target.Host == page.Host);
        FUZZ_REQUIRE(target.Port == page.PortText);
    }

    CheckResolve(location, address);
    return 0;
}

// The address parser on arbitrary references and pages: what it writes is an http or https
// address in its canonical form, which reads back unchanged, and the resolver's shortcut for
// common references never gives anything else than the parser.
//
// Input: the reference, a zero byte, the page address.

#include "html/UAddresses.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool PrintableAscii(std::string_view S) {
    for (const char C : S) {
        const auto B = static_cast<unsigned char>(C);
        if (B <= 0x20 || B >= 0x7F) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::string_view Input(reinterpret_cast<const char*>(Data), Size);
    const std::string Reference(TakeUntil(Input, std::string_view("\0", 1)));
    const std::string Base(Input);

    const std::string Address = ResolveAddress(Reference, Base);
    FUZZ_REQUIRE(TAddressResolver(Base).Resolve(Reference) == Address);
    if (Address.empty()) {
        return 0;
    }
    FUZZ_REQUIRE(Address.starts_with("http://") || Address.starts_with("https://"));
    // Everything outside printable ASCII is encoded, and the fragment never comes along.
    FUZZ_REQUIRE(PrintableAscii(Address));
    FUZZ_REQUIRE(Address.find('#') == std::string::npos);
    // The canonical form reads back as itself, on any page or none, and is its own key.
    FUZZ_REQUIRE(ResolveAddress(Address, "") == Address);
    FUZZ_REQUIRE(ResolveAddress(Address, Base) == Address);
    FUZZ_REQUIRE(AddressKey(Address) == Address);
    return 0;
}

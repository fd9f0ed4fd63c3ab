// The "more pictures" scan on arbitrary pages: the fold keeps the first scan's entries in their
// places (each either as it was or replaced by a larger rendition the scan found), counts
// exactly what it added and replaced, and every address it brings is an absolute http(s)
// address that a request line can carry, once per key.

#include "html/UAddresses.h"
#include "html/UPageText.h"
#include "platform/CodePage.h"
#include "platform/StringList.h"
#include "scan/UPageScan.h"
#include "scan/UPictureList.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace {

bool IsCarriedAddress(const std::string& Value) {
    if (!(OracleStartsWithNoCase(Value, "http://") || OracleStartsWithNoCase(Value, "https://"))) {
        return false;
    }
    for (const char C : Value) {
        const auto B = static_cast<unsigned char>(C);
        if (B <= 0x20 || B >= 0x7F || C == '#') {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::string_view Page(reinterpret_cast<const char*>(Data), Size);
    const bool Utf8 = (TakeByte(Page) & 1) == 0;
    SetAnsiCodePage(Utf8 ? CP_UTF8 : CP_GBK);

    const TPageScan Scan = ScanPage(PageToUtf8(Page, ""), "http://example.com/d/page.html");
    std::set<std::string> Keys;
    for (const std::string& Address : Scan.Pictures) {
        FUZZ_REQUIRE(IsCarriedAddress(Address));
        FUZZ_REQUIRE(Keys.insert(AddressKey(Address)).second);
    }
    for (const auto& [Smaller, Larger] : Scan.Larger) {
        FUZZ_REQUIRE(IsCarriedAddress(Smaller) && IsCarriedAddress(Larger));
        FUZZ_REQUIRE(Keys.count(AddressKey(Larger)) == 1);
    }
    for (const std::string& Sheet : Scan.Stylesheets) {
        FUZZ_REQUIRE(IsCarriedAddress(Sheet));
    }

    TStringList References;
    References.Add("/Taken.jpg");
    References.Add("");
    TPictureList List;
    List.AddImages(References, {"example.com", "80", "/d/page.html", "/d", "http"});
    const TMergeCounts Counts = List.AddScan(Scan);
    FUZZ_REQUIRE(Counts.Added >= 0 && Counts.Replaced >= 0 && Counts.Replaced <= 2);
    FUZZ_REQUIRE(List.Count() == 2 + Counts.Added);
    int Replaced = 0;
    for (int I = 0; I < 2; ++I) {
        const bool Kept =
            List[I] == (I == 0 ? "http://example.com/Taken.jpg" : "http://example.com/d/");
        FUZZ_REQUIRE(Kept || IsCarriedAddress(List[I]));
        Replaced += Kept ? 0 : 1;
    }
    FUZZ_REQUIRE(Replaced == Counts.Replaced);
    std::set<std::string> Added;
    for (int I = 2; I < List.Count(); ++I) {
        FUZZ_REQUIRE(IsCarriedAddress(List[I]));
        FUZZ_REQUIRE(Added.insert(AddressKey(List[I])).second);
        FUZZ_REQUIRE(AddressKey(List[I]) != AddressKey(List[0]));
    }

    // The whole input as one srcset: the pick is one of its blank-free pieces.
    const std::string Largest = LargestCandidate(Page);
    FUZZ_REQUIRE(Largest.find_first_of(" \t\r\n\f") == std::string::npos);
    FUZZ_REQUIRE(Page.find(Largest) != std::string_view::npos);
    return 0;
}

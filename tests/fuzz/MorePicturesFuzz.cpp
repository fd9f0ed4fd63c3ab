// The "more pictures" scan on arbitrary pages: what it adds keeps the earlier entries in their
// places, is counted exactly, and never holds a value that the rules leave out.

#include "app/UMorePictures.h"
#include "platform/CodePage.h"
#include "platform/StringList.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::string_view Page(reinterpret_cast<const char*>(Data), Size);
    const bool Utf8 = (TakeByte(Page) & 1) == 0;
    SetAnsiCodePage(Utf8 ? CP_UTF8 : CP_GBK);

    TStringList List;
    List.Add("/Taken.jpg");
    List.Add("");
    const int Added = AddMorePictures(Page, List);
    FUZZ_REQUIRE(Added >= 0 && List.Count() == 2 + Added);
    FUZZ_REQUIRE(List[0] == "/Taken.jpg" && List[1].empty());
    std::set<std::string> Keys{"/taken.jpg"};
    for (int I = 2; I < List.Count(); ++I) {
        const std::string& Value = List[I];
        FUZZ_REQUIRE(!Value.empty());
        FUZZ_REQUIRE(Value.find_first_of("\t\r\n ") == std::string::npos);
        FUZZ_REQUIRE(OracleTrim(Value) == Value);
        FUZZ_REQUIRE(!OracleStartsWithNoCase(Value, "data:"));
        // Under UTF-8 no byte of a longer character is an ASCII letter, so folding every
        // byte is the comparison that ignores letter case.
        if (Utf8) {
            FUZZ_REQUIRE(Keys.insert(OracleLower(Value)).second);
        }
    }

    // The whole input as one srcset: the pick is one of its blank-free pieces.
    const std::string Largest = LargestCandidate(Page);
    FUZZ_REQUIRE(Largest.find_first_of(" \t\r\n\f") == std::string::npos);
    FUZZ_REQUIRE(Page.find(Largest) != std::string_view::npos);
    return 0;
}

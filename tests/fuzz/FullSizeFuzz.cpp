// The full-size table on any address: whatever it makes of one is a short list of other web
// addresses without a fragment, named after one of its rows.
//
// Input: the found address, then a zero byte and the first bytes of the candidate's answer.

#include "scan/UFullSize.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::string_view Input(reinterpret_cast<const char*>(Data), Size);
    const std::string_view Found = TakeUntil(Input, std::string_view("\0", 1));
    const auto Result = FullSizeOf(Found);
    if (!Result) {
        return 0;
    }
    FUZZ_REQUIRE(OracleStartsWithNoCase(Found, "http://") ||
                 OracleStartsWithNoCase(Found, "https://"));
    const auto Families = FullSizeFamilies();
    FUZZ_REQUIRE(std::find(Families.begin(), Families.end(), Result->Family) != Families.end());
    FUZZ_REQUIRE(!Result->Candidates.empty() && Result->Candidates.size() <= 3);
    for (const std::string& Candidate : Result->Candidates) {
        FUZZ_REQUIRE(Candidate != Found.substr(0, Found.find('#')));
        FUZZ_REQUIRE(OracleStartsWithNoCase(Candidate, "http://") ||
                     OracleStartsWithNoCase(Candidate, "https://"));
    }
    // A picture that cannot show it is larger is never taken for one that is.
    if (OutgrowsRendition(*Result, Input)) {
        FUZZ_REQUIRE(IsPictureHead(Input));
    }
    return 0;
}

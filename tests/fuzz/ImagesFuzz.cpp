// Picture reference extraction against a plain rendering of its rules: the whole page folded
// first, then every element scanned in turn.

#include "platform/CodePage.h"
#include "platform/StringList.h"
#include "scan/UImages.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The length of the character at Pos under the current code page: a lead byte followed by a
// byte that can close it makes two, anything else one.
size_t CharLength(std::string_view S, size_t Pos) {
    const auto lead = static_cast<unsigned char>(S[Pos]);
    if (!IsDbcsLeadByte(lead) || Pos + 1 >= S.size()) {
        return 1;
    }
    const auto trail = static_cast<unsigned char>(S[Pos + 1]);
    return trail >= 0x40 && trail != 0x7F && trail != 0xFF ? 2 : 1;
}

// Every occurrence of From (letters in any case) replaced by To, left to right.
std::string ReplaceNoCase(std::string_view S, std::string_view From, std::string_view To) {
    std::string out;
    for (size_t i = 0; i < S.size();) {
        if (OracleStartsWithNoCase(S.substr(i), From)) {
            out += To;
            i += From.size();
        } else {
            out += S[i++];
        }
    }
    return out;
}

std::string ReplaceExact(std::string_view S, std::string_view From, std::string_view To) {
    std::string out;
    for (size_t i = 0; i < S.size();) {
        if (S.substr(i, From.size()) == From) {
            out += To;
            i += From.size();
        } else {
            out += S[i++];
        }
    }
    return out;
}

// The first "src=" that starts a character.
size_t FindSrc(std::string_view S) {
    for (size_t i = 0; i < S.size(); i += CharLength(S, i)) {
        if (S.substr(i, 4) == "src=") {
            return i;
        }
    }
    return std::string_view::npos;
}

std::string ReferenceSrc(std::string_view Element) {
    const std::string text = ReplaceExact(Element, "'", "\"");
    const size_t src = FindSrc(text);
    if (src == std::string::npos) {
        return {};
    }
    size_t start = src + 4;
    char stop = ' ';
    if (start < text.size() && text[start] == '"') {
        ++start;
        stop = '"';
    }
    size_t end = text.find(stop, start);
    if (end == std::string::npos) {
        end = text.find('>', start);
    }
    std::string value = ReplaceExact(text.substr(start, end - start), "\"", "");
    auto blank = [](char C) { return static_cast<unsigned char>(C) <= 0x20; };
    while (!value.empty() && blank(value.back())) {
        value.pop_back();
    }
    size_t first = 0;
    while (first < value.size() && blank(value[first])) {
        ++first;
    }
    return value.substr(first);
}

// Letters folded, double-byte characters kept whole: the key under which entries are equal.
std::string CaseKey(std::string_view S) {
    std::string key;
    for (size_t i = 0; i < S.size();) {
        const size_t length = CharLength(S, i);
        key += length == 1 ? OracleLower(S.substr(i, 1)) : std::string(S.substr(i, 2));
        i += length;
    }
    return key;
}

std::vector<std::string> ReferenceList(std::string_view Page) {
    std::string folded = ReplaceNoCase(Page, "<img", "<img");
    folded = ReplaceNoCase(folded, " src=", " src=");
    for (char& c : folded) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    std::vector<std::string> list;
    std::vector<std::string> keys;
    for (size_t from = 0;;) {
        const size_t start = folded.find("<img ", from);
        if (start == std::string::npos) {
            break;
        }
        const size_t gt = folded.find('>', start);
        if (gt == std::string::npos) {
            break;
        }
        std::string value = ReferenceSrc(std::string_view(folded).substr(start, gt - start + 1));
        value = ReplaceExact(ReplaceExact(value, "&amp;", "&"), " ", "%20");
        std::string key = CaseKey(value);
        bool seen = false;
        for (const std::string& k : keys) {
            seen = seen || k == key;
        }
        if (!seen) {
            list.push_back(value);
            keys.push_back(std::move(key));
        }
        from = gt;
    }
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::string_view page(reinterpret_cast<const char*>(Data), Size);
    SetAnsiCodePage((TakeByte(page) & 1) != 0 ? CP_GBK : CP_UTF8);

    TStringList list;
    list.Add("left from before");
    ListImages(page, list);
    if (page.empty()) {
        FUZZ_REQUIRE(list.Count() == 1 && list[0] == "left from before");
    } else {
        const std::vector<std::string> expected = ReferenceList(page);
        FUZZ_REQUIRE(list.Count() == static_cast<int>(expected.size()));
        for (int i = 0; i < list.Count(); ++i) {
            FUZZ_REQUIRE(list[i] == expected[static_cast<size_t>(i)]);
            for (int j = 0; j < i; ++j) {
                FUZZ_REQUIRE(CaseKey(list[i]) != CaseKey(list[j]));
            }
            // Values never keep a line break, a space or a quote of the page.
            FUZZ_REQUIRE(list[i].find_first_of("\r\n \"'") == std::string::npos);
        }
    }

    // The whole input as one element text.
    FUZZ_REQUIRE(GetSrcValue(page) == ReferenceSrc(page));
    return 0;
}

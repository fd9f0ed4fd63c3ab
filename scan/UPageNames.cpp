// The names of a page's elements, and whether a selector's last part can name one of them.

#include "scan/UPageNames.h"

#include "platform/StringList.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace {

bool IsHtmlSpace(char C) {
    return C == ' ' || C == '\t' || C == '\n' || C == '\f' || C == '\r';
}

bool IsNameStart(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_' || C == '-' || C == '\\' ||
           static_cast<unsigned char>(C) >= 0x80;
}

// A CSS name from At (a class, an id, an element), its escapes undone; At ends after it.
std::string ReadCssName(std::string_view S, size_t& At) {
    std::string Out;
    while (At < S.size() && (IsNameStart(S[At]) || (S[At] >= '0' && S[At] <= '9'))) {
        if (S[At] == '\\' && At + 1 < S.size()) {
            ++At;
            if (std::isxdigit(static_cast<unsigned char>(S[At]))) {
                unsigned long Code = 0;
                for (int N = 0;
                     N < 6 && At < S.size() && std::isxdigit(static_cast<unsigned char>(S[At]));
                     ++N, ++At) {
                    Code = Code * 16 + static_cast<unsigned long>(
                                           std::isdigit(static_cast<unsigned char>(S[At]))
                                               ? S[At] - '0'
                                               : (S[At] | 0x20) - 'a' + 10);
                }
                if (At < S.size() && IsHtmlSpace(S[At])) {
                    ++At;
                }
                // Names outside ASCII stay as escapes would give them only in rare sheets; the
                // ASCII ones (".md\:flex" as ".md\3A flex") are what pages write.
                Out.push_back(Code < 0x80 ? static_cast<char>(Code) : '?');
                continue;
            }
        } else if (S[At] == '\\') {
            ++At;
            continue;
        }
        Out.push_back(S[At++]);
    }
    return Out;
}

// Steps over a bracketed or parenthesized part whose opening byte is at At, strings included.
void SkipNested(std::string_view S, size_t& At) {
    int Depth = 0;
    while (At < S.size()) {
        const char C = S[At++];
        if (C == '"' || C == '\'') {
            while (At < S.size() && S[At] != C) {
                At += S[At] == '\\' ? 2 : 1;
            }
            ++At;
        } else if (C == '(' || C == '[') {
            ++Depth;
        } else if ((C == ')' || C == ']') && --Depth <= 0) {
            return;
        }
    }
}

// The end of the selector of a list that starts at From: its "," or the end of the list.
// Compound receives where its last compound part starts.
size_t SelectorEnd(std::string_view List, size_t From, size_t& Compound) {
    size_t End = From;
    while (End < List.size() && List[End] != ',') {
        const char C = List[End];
        if (C == '"' || C == '\'') {
            ++End;
            while (End < List.size() && List[End] != C) {
                End += List[End] == '\\' ? 2 : 1;
            }
            ++End;
        } else if (C == '(' || C == '[') {
            SkipNested(List, End);
        } else if (IsHtmlSpace(C) || C == '>' || C == '+' || C == '~') {
            ++End;
            Compound = End;
        } else {
            End += C == '\\' ? 2 : 1;
        }
    }
    return std::min(End, List.size());
}

} // namespace

void TPageNames::AddClasses(std::string_view ClassList) {
    // Each class hashed as its bytes go by: a page may give every element a class.
    static constexpr std::array<bool, 256> Space = [] {
        std::array<bool, 256> Bytes{};
        for (const char C : {' ', '\t', '\n', '\f', '\r'}) {
            Bytes[static_cast<uint8_t>(C)] = true;
        }
        return Bytes;
    }();
    if (FBits.empty()) {
        FBits.assign(Bits / 64, 0);
    }
    uint64_t Value = Start(2);
    bool InName = false;
    for (const char C : ClassList) {
        if (Space[static_cast<uint8_t>(C)]) {
            if (InName) {
                Set(Value);
                Value = Start(2);
                InName = false;
            }
        } else {
            Value = Step(Value, C);
            InName = true;
        }
    }
    if (InName) {
        Set(Value);
    }
}

bool TPageNames::Has(std::string_view Name, uint64_t Kind) const {
    if (FBits.empty()) {
        return false;
    }
    const uint64_t Bit = BitOf(Hash(Name, Kind));
    return (FBits[Bit / 64] >> (Bit % 64) & 1) != 0;
}

bool TPageNames::MayMatch(std::string_view SelectorList) const {
    if (Trim(SelectorList).empty()) {
        return true;
    }
    // Each selector of the list in turn; its last compound part is what an element must be.
    for (size_t I = 0; I <= SelectorList.size();) {
        size_t Compound = I;
        const size_t End = SelectorEnd(SelectorList, I, Compound);
        if (PartMayMatch(SelectorList.substr(Compound, End - Compound))) {
            return true;
        }
        I = End + 1;
    }
    return false;
}

bool TPageNames::PartMayMatch(std::string_view Part) const {
    for (size_t At = 0; At < Part.size();) {
        const char C = Part[At];
        if (C == '.' || C == '#') {
            ++At;
            const std::string Name = ReadCssName(Part, At);
            if (!Name.empty() && !Has(Name, C == '.' ? 2 : 3)) {
                return false;
            }
        } else if (C == '[' || C == '(') {
            SkipNested(Part, At);
        } else if (C == ':') {
            while (At < Part.size() && Part[At] == ':') {
                ++At;
            }
            ReadCssName(Part, At);
            if (At < Part.size() && Part[At] == '(') {
                SkipNested(Part, At);
            }
        } else if (At == 0 && IsNameStart(C)) {
            const std::string Name = LowerCase(ReadCssName(Part, At));
            // A namespace prefix ("svg|rect") is not followed.
            if (At < Part.size() && Part[At] == '|') {
                return true;
            }
            if (!Has(Name, 1)) {
                return false;
            }
        } else {
            ++At;
        }
    }
    return true;
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The element names, classes and ids a page's markup holds, to tell whether a rule of its CSS
// can match it. Each name is one bit of a table by its hash, so that a page of a million
// elements costs no more than a few instructions each: a name that shares its bit with one of
// the page can only make a rule count as matching.
class TPageNames {
public:
    void AddElement(std::string_view Name) { Add(Name, 1); }
    void AddClasses(std::string_view ClassList);
    void AddId(std::string_view Id) { Add(Id, 3); }

    // Whether some selector of a selector list can match an element of the page: every element
    // name (in any letter case), class and id of its last compound part occurs in the markup. A
    // part that names none of them (":root", "*", "&") matches, and so does an empty list.
    bool MayMatch(std::string_view SelectorList) const;

private:
    static constexpr size_t Bits = size_t{1} << 20;
    // FNV-1a over the name's bytes from a start of its kind.
    static uint64_t Start(uint64_t Kind) { return 14695981039346656037ull ^ Kind; }
    static uint64_t Step(uint64_t Hash, char C) {
        return (Hash ^ static_cast<uint8_t>(C)) * 1099511628211ull;
    }
    static uint64_t BitOf(uint64_t Hash) { return (Hash ^ (Hash >> 29)) & (Bits - 1); }
    static uint64_t Hash(std::string_view Name, uint64_t Kind) {
        uint64_t Value = Start(Kind);
        for (const char C : Name) {
            Value = Step(Value, C);
        }
        return Value;
    }
    void Set(uint64_t Hash) {
        if (FBits.empty()) {
            FBits.assign(Bits / 64, 0);
        }
        const uint64_t Bit = BitOf(Hash);
        FBits[Bit / 64] |= uint64_t{1} << (Bit % 64);
    }
    void Add(std::string_view Name, uint64_t Kind) { Set(Hash(Name, Kind)); }
    bool Has(std::string_view Name, uint64_t Kind) const;
    // Whether an element of the page can be what one compound part of a selector names.
    bool PartMayMatch(std::string_view Part) const;

    std::vector<uint64_t> FBits;
};

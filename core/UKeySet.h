#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A set of texts for the keys a run compares by: a page's references, its resolved addresses,
// the addresses the browser found. A page may hold hundreds of thousands of them, so an entry
// costs no heap block of its own: the set keeps a copy of every key in one buffer, and its table
// is open addressing over eight-byte slots that hold a part of the key's hash, so that a probe
// reads a key only when the hashes agree. Keys are compared byte for byte; a caller that
// compares in another form (letter case folded) inserts that form.
class TKeySet {
public:
    // Sized for Expected keys at first; the set grows past that as keys come.
    explicit TKeySet(size_t Expected = 0);

    // Adds Key unless the set holds it already; true when it was added.
    bool Insert(std::string_view Key);
    bool Contains(std::string_view Key) const;
    size_t Count() const { return FHashes.size(); }

private:
    // An entry's number + 1 (0 for a free slot) and the high half of its hash; the low bits
    // of the hash pick the slot.
    struct TSlot {
        uint32_t Entry{0};
        uint32_t Check{0};
    };

    static uint64_t HashOf(std::string_view Key);
    static uint32_t CheckOf(uint64_t Hash) { return static_cast<uint32_t>(Hash >> 32); }
    std::string_view KeyOf(uint32_t Entry) const;
    // The slot that holds Key, or else the free slot where it goes.
    size_t Probe(std::string_view Key, uint64_t Hash) const;
    // Makes the table Slots long (a power of two) and places every entry again by its kept
    // hash, without reading a key.
    void Grow(size_t Slots);

    std::vector<TSlot> FSlots;
    // Entry by entry: its hash, and where its key ends in FText (it starts where the one before
    // ends).
    std::vector<uint64_t> FHashes;
    std::vector<size_t> FEnds;
    std::string FText;
};

// The set of keys: one buffer of texts and a table of small slots over it.

#include "core/UKeySet.h"

#include <functional>
#include <limits>
#include <stdexcept>

TKeySet::TKeySet(size_t Expected) {
    size_t Slots = 16;
    while (Slots < Expected * 2) {
        Slots *= 2;
    }
    Grow(Slots);
}

bool TKeySet::Insert(std::string_view Key) {
    const uint64_t Hash = HashOf(Key);
    size_t Slot = Probe(Key, Hash);
    if (FSlots[Slot].Entry != 0) {
        return false;
    }
    if (Count() >= std::numeric_limits<uint32_t>::max() - 1) {
        throw std::length_error("TKeySet holds as many keys as a slot can number");
    }
    // At most half the slots are taken, so that a probe ends after a few steps.
    if ((Count() + 1) * 2 > FSlots.size()) {
        Grow(FSlots.size() * 2);
        Slot = Probe(Key, Hash);
    }
    // Only the text can fail to grow here: Grow reserved the entries' room, so a failure leaves
    // the set as it was.
    FText.append(Key);
    FEnds.push_back(FText.size());
    FHashes.push_back(Hash);
    FSlots[Slot] = TSlot{static_cast<uint32_t>(Count()), CheckOf(Hash)};
    return true;
}

bool TKeySet::Contains(std::string_view Key) const {
    return FSlots[Probe(Key, HashOf(Key))].Entry != 0;
}

uint64_t TKeySet::HashOf(std::string_view Key) {
    // The library's hash of a text mixes every bit into the low ones, which pick the slot.
    return std::hash<std::string_view>{}(Key);
}

std::string_view TKeySet::KeyOf(uint32_t Entry) const {
    const size_t Start = Entry == 0 ? 0 : FEnds[Entry - 1];
    return std::string_view(FText).substr(Start, FEnds[Entry] - Start);
}

size_t TKeySet::Probe(std::string_view Key, uint64_t Hash) const {
    const size_t Mask = FSlots.size() - 1;
    const uint32_t Check = CheckOf(Hash);
    for (size_t Slot = Hash & Mask;; Slot = (Slot + 1) & Mask) {
        const TSlot& At = FSlots[Slot];
        if (At.Entry == 0 || (At.Check == Check && KeyOf(At.Entry - 1) == Key)) {
            return Slot;
        }
    }
}

void TKeySet::Grow(size_t Slots) {
    std::vector<TSlot> Table(Slots);
    FHashes.reserve(Slots / 2);
    FEnds.reserve(Slots / 2);
    const size_t Mask = Slots - 1;
    for (uint32_t Entry = 0; Entry < FHashes.size(); ++Entry) {
        size_t Slot = FHashes[Entry] & Mask;
        while (Table[Slot].Entry != 0) {
            Slot = (Slot + 1) & Mask;
        }
        Table[Slot] = TSlot{Entry + 1, CheckOf(FHashes[Entry])};
    }
    FSlots.swap(Table);
}

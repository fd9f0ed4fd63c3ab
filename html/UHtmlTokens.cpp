// The tokenizer: the states of the HTML Standard that decide where tags begin and end.

#include "html/UHtmlTokens.h"

#include "html/UCharRefs.h"
#include "html/UOpenElements.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace {

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

// The input stream's CR becomes LF before tokenizing, so CR is white space wherever LF is.
bool IsSpace(char C) {
    return C == ' ' || C == '\t' || C == '\n' || C == '\f' || C == '\r';
}

// The bytes that end the runs of a tag, looked up rather than compared one by one: white space,
// and what else ends a tag name, an attribute name and an unquoted value.
// Beside them, the bytes that make a name or a value differ from what the page holds.
enum : uint8_t {
    ccSpace = 1,
    ccTagNameEnd = 2,
    ccAttributeNameEnd = 4,
    ccUnquotedEnd = 8,
    ccNameChange = 16,
    ccValueChange = 32
};

constexpr std::array<uint8_t, 256> CharClasses = [] {
    std::array<uint8_t, 256> Classes{};
    for (const char C : {' ', '\t', '\n', '\f', '\r'}) {
        Classes[static_cast<uint8_t>(C)] =
            ccSpace | ccTagNameEnd | ccAttributeNameEnd | ccUnquotedEnd;
    }
    Classes['/'] = ccTagNameEnd | ccAttributeNameEnd;
    Classes['>'] = ccTagNameEnd | ccAttributeNameEnd | ccUnquotedEnd;
    Classes['='] = ccAttributeNameEnd;
    for (char C = 'A'; C <= 'Z'; ++C) {
        Classes[static_cast<uint8_t>(C)] = ccNameChange;
    }
    Classes['\0'] = ccNameChange | ccValueChange;
    Classes['&'] = ccValueChange;
    Classes['\r'] |= ccValueChange;
    return Classes;
}();

bool Is(char C, uint8_t Class) {
    return (CharClasses[static_cast<uint8_t>(C)] & Class) != 0;
}

bool IsAlpha(char C) {
    const char L = static_cast<char>(C | 0x20);
    return L >= 'a' && L <= 'z';
}

char Lower(char C) {
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C + ('a' - 'A')) : C;
}

// True when Text at At starts with Word, ignoring ASCII case (Word is lower case).
bool StartsWithLower(std::string_view Text, size_t At, std::string_view Word) {
    if (At > Text.size() || Text.size() - At < Word.size()) {
        return false;
    }
    for (size_t I = 0; I < Word.size(); ++I) {
        if (Lower(Text[At + I]) != Word[I]) {
            return false;
        }
    }
    return true;
}

// A tag or attribute name: ASCII upper case lowered, NUL replaced.
void AppendName(std::string& Out, std::string_view Raw) {
    const size_t From = Out.size();
    Out.resize(From + Raw.size());
    bool Nul = false;
    for (size_t I = 0; I < Raw.size(); ++I) {
        Nul = Nul || Raw[I] == '\0';
        Out[From + I] = Lower(Raw[I]);
    }
    if (!Nul) {
        return;
    }
    Out.resize(From);
    for (const char C : Raw) {
        if (C == '\0') {
            Out += ReplacementCharacter;
        } else {
            Out += Lower(C);
        }
    }
}

// An attribute value as the Standard's tokenizer leaves it: references decoded, CR LF and CR
// turned into LF, NUL replaced.
void DecodeValue(std::string_view Raw, std::string& Out) {
    Out.clear();
    for (size_t I = 0; I < Raw.size();) {
        size_t Plain = I;
        while (Plain < Raw.size() && Raw[Plain] != '&' && Raw[Plain] != '\r' &&
               Raw[Plain] != '\0') {
            ++Plain;
        }
        Out.append(Raw.data() + I, Plain - I);
        if (Plain == Raw.size()) {
            break;
        }
        I = Plain + 1;
        if (Raw[Plain] == '&') {
            I = AppendCharRef(Raw, I, Out);
        } else if (Raw[Plain] == '\r') {
            Out += '\n';
            if (I < Raw.size() && Raw[I] == '\n') {
                ++I;
            }
        } else {
            Out += ReplacementCharacter;
        }
    }
}

// Whether a quoted value holds a reference, a CR or a NUL; long values are searched with
// memchr, which outruns a loop over their bytes.
bool NeedsDecoding(std::string_view Raw) {
    constexpr size_t Short = 32;
    if (Raw.size() < Short) {
        return std::any_of(Raw.begin(), Raw.end(), [](char C) { return Is(C, ccValueChange); });
    }
    return std::memchr(Raw.data(), '&', Raw.size()) != nullptr ||
           std::memchr(Raw.data(), '\r', Raw.size()) != nullptr ||
           std::memchr(Raw.data(), '\0', Raw.size()) != nullptr;
}

} // namespace

THtmlTokenizer::THtmlTokenizer(std::string_view Page, const std::atomic<bool>* Cancel)
    : FPage(Page), FCancel(Cancel), FTree(std::make_unique<TOpenElements>()) {}

THtmlTokenizer::~THtmlTokenizer() = default;

std::vector<std::string_view> THtmlTokenizer::ElementNames() const {
    return FTree->SeenNames();
}

bool THtmlTokenizer::Next(THtmlToken& Token) {
    while (FPos < FPage.size()) {
        if (FCancel != nullptr && FCancel->load(std::memory_order_relaxed)) {
            FPos = FPage.size();
            return false;
        }
        if (FText != TText::ttData) {
            const size_t From = FPos;
            FPos = FText == TText::ttPlainText ? FPage.size()
                   : FText == TText::ttScript  ? ScriptEnd(From)
                                               : RawTextEnd(From);
            FText = TText::ttData;
            if (FDeliverText && FPos > From) {
                Token.Kind = THtmlToken::TKind::tkRawText;
                Token.Name = FTextOf;
                Token.Attributes.clear();
                Token.SelfClosing = false;
                Token.Space = THtmlSpace::hsHtml;
                Token.TemplateDepth = FTree->Templates();
                Token.Text.assign(FPage.data() + From, FPos - From);
                Token.Offset = From;
                return true;
            }
            continue;
        }
        const void* Less = std::memchr(FPage.data() + FPos, '<', FPage.size() - FPos);
        if (Less == nullptr) {
            FPos = FPage.size();
            return false;
        }
        const size_t At = static_cast<size_t>(static_cast<const char*>(Less) - FPage.data());
        FPos = At + 1;
        if (ReadMarkup(At, Token)) {
            return true;
        }
    }
    return false;
}

void THtmlTokenizer::SkipTo(char Byte, size_t From) {
    const size_t Found = From < FPage.size() ? FPage.find(Byte, From) : std::string_view::npos;
    FPos = Found == std::string_view::npos ? FPage.size() : Found + 1;
}

// Reads what follows a '<' in data: a tag, a comment, a DOCTYPE, a CDATA section, or the '<' as
// text. Returns true when it read a tag to deliver.
bool THtmlTokenizer::ReadMarkup(size_t Less, THtmlToken& Token) {
    const std::string_view S = FPage;
    const size_t I = Less + 1;
    if (I >= S.size()) {
        return false;
    }
    if (IsAlpha(S[I])) {
        return ReadTag(Less, I, false, Token);
    }
    if (S[I] == '/') {
        if (I + 1 >= S.size()) {
            return false;
        }
        if (IsAlpha(S[I + 1])) {
            return ReadTag(Less, I + 1, true, Token);
        }
        if (S[I + 1] == '>') {
            FPos = I + 2;
        } else {
            SkipTo('>', I + 1); // a bogus comment
        }
        return false;
    }
    if (S[I] == '?') {
        SkipTo('>', I);
        return false;
    }
    if (S[I] != '!') {
        return false; // the '<' was text
    }
    const size_t Declaration = I + 1;
    if (S.substr(Declaration, 2) == "--") {
        // The comment ends at the first "-->" whose dashes may be the opening ones ("<!-->",
        // "<!--->"), or at the first "--!>" after the opening.
        for (size_t Dash = Declaration; Dash + 2 < S.size(); ++Dash) {
            const void* Found = std::memchr(S.data() + Dash, '-', S.size() - Dash);
            if (Found == nullptr) {
                break;
            }
            Dash = static_cast<size_t>(static_cast<const char*>(Found) - S.data());
            if (Dash + 2 >= S.size() || S[Dash + 1] != '-') {
                continue;
            }
            if (S[Dash + 2] == '>') {
                FPos = Dash + 3;
                return false;
            }
            if (Dash >= Declaration + 2 && S[Dash + 2] == '!' && Dash + 3 < S.size() &&
                S[Dash + 3] == '>') {
                FPos = Dash + 4;
                return false;
            }
        }
        FPos = S.size();
        return false;
    }
    if (StartsWithLower(S, Declaration, "doctype")) {
        SkipTo('>', Declaration + 7);
        return false;
    }
    if (S.substr(Declaration, 7) == "[CDATA[" && FTree->InForeignContent()) {
        const size_t End = S.find("]]>", Declaration + 7);
        FPos = End == std::string_view::npos ? S.size() : End + 3;
        return false;
    }
    SkipTo('>', Declaration); // a bogus comment
    return false;
}

// Reads a tag whose name starts at NameStart, from the tag name state to the '>' that ends it.
// A tag that the page's end cuts off is dropped, as the Standard drops it.
bool THtmlTokenizer::ReadTag(size_t Less, size_t NameStart, bool End, THtmlToken& Token) {
    const std::string_view S = FPage;
    size_t I = NameStart;
    while (I < S.size() && !Is(S[I], ccTagNameEnd)) {
        ++I;
    }
    Token.Kind = End ? THtmlToken::TKind::tkEndTag : THtmlToken::TKind::tkStartTag;
    Token.Name.clear();
    AppendName(Token.Name, S.substr(NameStart, I - NameStart));
    Token.Attributes.clear();
    Token.SelfClosing = false;
    Token.Text.clear();
    Token.Offset = Less;
    if (FStore.size() > 1) {
        FStore.erase(FStore.begin(), FStore.end() - 1);
    }
    FStoreUsed = 0;
    for (;;) {
        while (I < S.size() && Is(S[I], ccSpace)) {
            ++I;
        }
        if (I >= S.size()) {
            FPos = S.size();
            return false;
        }
        if (S[I] == '>') {
            ++I;
            break;
        }
        if (S[I] == '/') {
            ++I;
            if (I < S.size() && S[I] == '>') {
                Token.SelfClosing = !End;
                ++I;
                break;
            }
            continue;
        }
        // The attribute name; a '=' that starts it belongs to it.
        const size_t NameFrom = I;
        uint8_t Seen = CharClasses[static_cast<uint8_t>(S[I])];
        ++I;
        while (I < S.size()) {
            const uint8_t Class = CharClasses[static_cast<uint8_t>(S[I])];
            if ((Class & ccAttributeNameEnd) != 0) {
                break;
            }
            Seen |= Class;
            ++I;
        }
        std::string_view Name = S.substr(NameFrom, I - NameFrom);
        std::string_view Value;
        // What differs from the page is decoded only for start tags: an end tag's attributes
        // are dropped.
        bool Decode = false;
        size_t After = I;
        while (After < S.size() && Is(S[After], ccSpace)) {
            ++After;
        }
        if (After < S.size() && S[After] == '=') {
            ++After;
            while (After < S.size() && Is(S[After], ccSpace)) {
                ++After;
            }
            if (After >= S.size()) {
                FPos = S.size();
                return false;
            }
            const char Quote = S[After];
            if (Quote == '"' || Quote == '\'') {
                const void* Close = std::memchr(S.data() + After + 1, Quote, S.size() - After - 1);
                if (Close == nullptr) {
                    FPos = S.size();
                    return false;
                }
                const size_t CloseAt =
                    static_cast<size_t>(static_cast<const char*>(Close) - S.data());
                Value = S.substr(After + 1, CloseAt - After - 1);
                Decode = !End && NeedsDecoding(Value);
                I = CloseAt + 1;
            } else if (Quote != '>') {
                size_t Stop = After;
                uint8_t ValueSeen = 0;
                while (Stop < S.size()) {
                    const uint8_t Class = CharClasses[static_cast<uint8_t>(S[Stop])];
                    if ((Class & ccUnquotedEnd) != 0) {
                        break;
                    }
                    ValueSeen |= Class;
                    ++Stop;
                }
                Value = S.substr(After, Stop - After);
                Decode = !End && (ValueSeen & ccValueChange) != 0;
                I = Stop;
            } else {
                I = After;
            }
        } else {
            I = After;
        }
        if (End) {
            continue;
        }
        if ((Seen & ccNameChange) != 0) {
            FScratch.clear();
            AppendName(FScratch, Name);
            Name = Keep(FScratch);
        }
        if (Decode) {
            DecodeValue(Value, FScratch);
            Value = Keep(FScratch);
        }
        AddAttribute(Token, Name, Value);
    }
    FPos = I;
    DropLaterDuplicates(Token.Attributes);
    if (End) {
        FTree->EndTag(Token);
        return true;
    }
    FText = FTree->StartTag(Token);
    if (FText != TText::ttData) {
        FTextOf = Token.Name;
        FDeliverText = FTextOf == "style" || FTextOf == "script";
    }
    return true;
}

// Text that differs from the page's bytes, kept until the next tag. A block that is full is
// followed by one twice its size, so that no view of the tag moves.
std::string_view THtmlTokenizer::Keep(std::string_view Text) {
    if (Text.empty()) {
        return {};
    }
    if (FStore.empty() || FStore.back().Capacity - FStoreUsed < Text.size()) {
        constexpr size_t FirstBlock = 4096;
        const size_t Capacity =
            std::max({Text.size(), FirstBlock, FStore.empty() ? 0 : FStore.back().Capacity * 2});
        FStore.push_back({std::make_unique_for_overwrite<char[]>(Capacity), Capacity});
        FStoreUsed = 0;
    }
    char* At = FStore.back().Bytes.get() + FStoreUsed;
    std::memcpy(At, Text.data(), Text.size());
    FStoreUsed += Text.size();
    return {At, Text.size()};
}

// Few attributes are compared one by one as they come; past them, the later duplicates are
// dropped once the tag is read.
constexpr size_t FewAttributes = 16;

void THtmlTokenizer::AddAttribute(THtmlToken& Token, std::string_view Name,
                                  std::string_view Value) {
    std::vector<THtmlAttribute>& List = Token.Attributes;
    if (List.size() < FewAttributes) {
        for (const THtmlAttribute& A : List) {
            if (A.Name == Name) {
                return;
            }
        }
    }
    // A tag with thousands of attributes is likely to have many more: the list grows fourfold
    // rather than twofold then, so that fewer of them are copied and fewer fresh pages touched
    // on the way; room never written costs no memory.
    constexpr size_t ManyAttributes = 4096;
    if (List.size() == List.capacity() && List.size() >= ManyAttributes) {
        List.reserve(List.size() * 4);
    }
    List.push_back({Name, Value});
}

// The names are hashed in page order and parted into groups by their hashes' top bits in one
// stable pass; each key carries its name, so that the groups are read in runs and no attribute
// is looked up at random. A group is small enough for an open-addressing table that stays in
// the cache, where each name meets the earlier names of its hash in page order. So a tag of a
// hundred thousand attributes costs a few passes over them, whatever its size.
void THtmlTokenizer::DropLaterDuplicates(std::vector<THtmlAttribute>& List) {
    const size_t Count = List.size();
    if (Count <= FewAttributes) {
        return;
    }
    constexpr unsigned MaxBits = 11;
    constexpr size_t GroupSize = 32;
    unsigned Bits = 0;
    while (Bits < MaxBits && (size_t{1} << Bits) * GroupSize < Count) {
        ++Bits;
    }
    const auto GroupOf = [Bits](uint32_t Hash) -> size_t {
        return Bits == 0 ? 0 : Hash >> (32 - Bits);
    };
    std::array<uint32_t, (size_t{1} << MaxBits) + 1> Ends{};
    FHashes.resize(Count);
    for (size_t I = 0; I < Count; ++I) {
        const uint32_t Hash = HtmlNameHash(List[I].Name);
        FHashes[I] = Hash;
        ++Ends[GroupOf(Hash) + 1];
    }
    const size_t Groups = size_t{1} << Bits;
    for (size_t G = 0; G < Groups; ++G) {
        Ends[G + 1] += Ends[G];
    }
    // Every key is written below: the room is not cleared first.
    if (FKeysRoom < Count) {
        FKeysRoom = std::max(Count, FKeysRoom * 2);
        FKeys = std::make_unique_for_overwrite<TKey[]>(FKeysRoom);
    }
    for (size_t I = 0; I < Count; ++I) {
        const uint32_t Hash = FHashes[I];
        FKeys[Ends[GroupOf(Hash)]++] = {List[I].Name, Hash, static_cast<uint32_t>(I)};
    }
    // Each group's start has moved on to its end.
    FDropped.assign(Count, 0);
    constexpr uint32_t Empty = UINT32_MAX;
    bool Any = false;
    for (size_t G = 0, From = 0; G < Groups; From = Ends[G], ++G) {
        const size_t Size = Ends[G] - From;
        if (Size < 2) {
            continue;
        }
        size_t TableSize = 4;
        while (TableSize < Size * 2) {
            TableSize *= 2;
        }
        const size_t Mask = TableSize - 1;
        FSlots.assign(TableSize, Empty);
        for (size_t K = From; K < Ends[G]; ++K) {
            const TKey& Key = FKeys[K];
            for (size_t At = Key.Hash & Mask;; At = (At + 1) & Mask) {
                uint32_t& Slot = FSlots[At];
                if (Slot == Empty) {
                    Slot = static_cast<uint32_t>(K);
                    break;
                }
                const TKey& Earlier = FKeys[Slot];
                if (Earlier.Hash == Key.Hash && Earlier.Name == Key.Name) {
                    FDropped[Key.Index] = 1;
                    Any = true;
                    break;
                }
            }
        }
    }
    if (!Any) {
        return;
    }
    size_t Kept = 0;
    for (size_t I = 0; I < Count; ++I) {
        if (FDropped[I] == 0) {
            List[Kept++] = List[I];
        }
    }
    List.resize(Kept);
}

// True when the bytes at Less are the end tag that ends the current raw text: "</" and the
// element's name in any case, followed by white space, '/' or '>'.
bool THtmlTokenizer::IsEndTagOfText(size_t Less) const {
    const std::string_view S = FPage;
    if (Less + 1 >= S.size() || S[Less + 1] != '/' || !StartsWithLower(S, Less + 2, FTextOf)) {
        return false;
    }
    const size_t After = Less + 2 + FTextOf.size();
    return After < S.size() && (IsSpace(S[After]) || S[After] == '/' || S[After] == '>');
}

size_t THtmlTokenizer::RawTextEnd(size_t From) const {
    const std::string_view S = FPage;
    while (From < S.size()) {
        const void* Less = std::memchr(S.data() + From, '<', S.size() - From);
        if (Less == nullptr) {
            break;
        }
        const size_t At = static_cast<size_t>(static_cast<const char*>(Less) - S.data());
        if (IsEndTagOfText(At)) {
            return At;
        }
        From = At + 1;
    }
    return S.size();
}

// The end of script data: the first "</script" outside the escaped text that "<!--" opens
// with "<script" inside it, which only "</script" or "-->" closes again.
size_t THtmlTokenizer::ScriptEnd(size_t From) const {
    const std::string_view S = FPage;
    const auto ScriptWordAt = [&](size_t At) {
        return StartsWithLower(S, At, "script") && At + 6 < S.size() &&
               (IsSpace(S[At + 6]) || S[At + 6] == '/' || S[At + 6] == '>');
    };
    size_t I = From;
    while (I < S.size()) {
        const void* Less = std::memchr(S.data() + I, '<', S.size() - I);
        if (Less == nullptr) {
            return S.size();
        }
        const size_t At = static_cast<size_t>(static_cast<const char*>(Less) - S.data());
        if (IsEndTagOfText(At)) {
            return At;
        }
        if (S.substr(At + 1, 3) != "!--") {
            I = At + 1;
            continue;
        }
        // Escaped text. Only '<' and runs of dashes matter in it, so both are found with
        // memchr; a run of two or more dashes followed by '>' leaves it, the dashes of "<!--"
        // included ("<!-->" is no escape at all).
        I = At + 2;
        bool Double = false;
        const auto Next = [&](char Byte, size_t Start) {
            const void* Found =
                Start < S.size() ? std::memchr(S.data() + Start, Byte, S.size() - Start) : nullptr;
            return Found == nullptr
                       ? S.size()
                       : static_cast<size_t>(static_cast<const char*>(Found) - S.data());
        };
        size_t Dash = Next('-', I);
        size_t Open = Next('<', I + 2);
        for (;;) {
            if (Dash < Open) {
                size_t End = Dash;
                while (End < S.size() && S[End] == '-') {
                    ++End;
                }
                if (End - Dash >= 2 && End < S.size() && S[End] == '>') {
                    I = End + 1;
                    break;
                }
                Dash = Next('-', End);
                continue;
            }
            if (Open >= S.size()) {
                return S.size();
            }
            size_t After = Open + 1;
            if (!Double && IsEndTagOfText(Open)) {
                return Open;
            }
            if (!Double && ScriptWordAt(Open + 1)) {
                Double = true;
                After = Open + 8;
            } else if (Double && Open + 1 < S.size() && S[Open + 1] == '/' &&
                       ScriptWordAt(Open + 2)) {
                Double = false;
                After = Open + 9;
            }
            Open = Next('<', After);
            if (Dash < After) {
                Dash = Next('-', After);
            }
        }
    }
    return S.size();
}

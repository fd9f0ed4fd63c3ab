// The wider scan: one pass of the tokenizer over a page, and the pictures its values name.

#include "scan/UPageScan.h"

#include "html/UAddresses.h"
#include "html/UCss.h"
#include "html/UHtmlTokens.h"
#include "html/UMediaQueries.h"
#include "html/USrcSet.h"
#include "platform/CodePage.h"
#include "scan/UJsonLd.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

bool IsHtmlSpace(char C) {
    return C == ' ' || C == '\t' || C == '\n' || C == '\f' || C == '\r';
}

bool IsDataValue(std::string_view Value) {
    return StartsWithNoCase(Trim(Value), "data:");
}

// Whether a value can be an address at all: text a script fills in ("{{ url }}", "'+x+'"),
// JSON and markup hold bytes that no address a page writes does.
bool CanBeAddress(std::string_view Value) {
    static constexpr std::array<bool, 256> NoAddress = [] {
        std::array<bool, 256> Bytes{};
        for (const char C : std::string_view("\"'`{}<>")) {
            Bytes[static_cast<uint8_t>(C)] = true;
        }
        return Bytes;
    }();
    return std::none_of(Value.begin(), Value.end(),
                        [](char C) { return NoAddress[static_cast<uint8_t>(C)]; });
}

// The number a JSON key gives a rendition ("2x", "1024", "1600w", "320px"); 0 for a key that
// gives none.
double RenditionSize(const QString& Key) {
    const std::string Text = Key.toStdString();
    char* End = nullptr;
    const double Value = std::strtod(Text.c_str(), &End);
    if (End == Text.c_str() || !(Value > 0)) {
        return 0;
    }
    const std::string_view Unit(End);
    return Unit.empty() || SameText(Unit, "w") || SameText(Unit, "x") || SameText(Unit, "px")
               ? Value
               : 0;
}

// The addresses among the string values of a JSON document, each with the rendition size of
// its key, in document order; without recursion, as a hostile document may nest deeply.
void JsonAddresses(const QJsonValue& Root, std::vector<std::pair<std::string, double>>& Out) {
    std::vector<std::pair<QJsonValue, double>> Stack{{Root, 0.0}};
    while (!Stack.empty()) {
        const auto [Value, Size] = Stack.back();
        Stack.pop_back();
        if (Value.isString()) {
            std::string Text = Value.toString().toStdString();
            if (!Trim(Text).empty() && CanBeAddress(Text) && !IsDataValue(Text)) {
                Out.emplace_back(std::move(Text), Size);
            }
        } else if (Value.isArray()) {
            const QJsonArray Array = Value.toArray();
            for (auto It = Array.end(); It != Array.begin();) {
                Stack.emplace_back(*--It, Size);
            }
        } else if (Value.isObject()) {
            const QJsonObject Object = Value.toObject();
            std::vector<std::pair<QJsonValue, double>> Children;
            for (auto It = Object.begin(); It != Object.end(); ++It) {
                const double Own = RenditionSize(It.key());
                Children.emplace_back(It.value(), Own > 0 ? Own : Size);
            }
            for (auto It = Children.rbegin(); It != Children.rend(); ++It) {
                Stack.push_back(*It);
            }
        }
    }
}

bool HasToken(std::string_view List, std::string_view Token) {
    size_t I = 0;
    while (I < List.size()) {
        while (I < List.size() && IsHtmlSpace(List[I])) {
            ++I;
        }
        const size_t Start = I;
        while (I < List.size() && !IsHtmlSpace(List[I])) {
            ++I;
        }
        if (I > Start && SameText(List.substr(Start, I - Start), Token)) {
            return true;
        }
    }
    return false;
}

// A data-bgset value ("a.jpg 800w, b.jpg 1600w [media] | c.jpg"): the largest candidate of
// all its sets.
std::string LargestOfBgSet(std::string_view Value) {
    std::string Joined;
    bool InMedia = false;
    for (const char C : Value) {
        if (C == '[') {
            InMedia = true;
        } else if (C == ']') {
            InMedia = false;
        } else if (!InMedia) {
            Joined.push_back(C == '|' ? ',' : C);
        }
    }
    return LargestCandidate(Joined);
}

// Whether a value of CSS is a picture: an image-set()'s, a url() of a property that takes only
// pictures, or one that names a picture file; nothing of @font-face.
bool IsCssPicture(const TCssValue& Value) {
    if (Value.InFontFace || Value.Kind == TCssValueKind::cvImport) {
        return false;
    }
    return Value.Kind == TCssValueKind::cvImageSet || IsPictureProperty(Value.Property) ||
           NamesPictureFile(Value.Address);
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

// ---- Addresses by key ----

// A set of addresses, each with a number, that the page's thousands of addresses fill without
// a heap block per entry: open addressing over views of texts that outlive the set.
class TKeySet {
public:
    explicit TKeySet(size_t Expected) {
        size_t Size = 16;
        while (Size < Expected * 2) {
            Size *= 2;
        }
        FSlots.resize(Size);
    }

    static constexpr int NotFound = INT_MIN;

    // Adds Key with Value; false, and the set unchanged, when it holds Key already.
    bool Insert(std::string_view Key, int Value) {
        if ((FCount + 1) * 2 > FSlots.size()) {
            Grow();
        }
        const size_t Hash = std::hash<std::string_view>{}(Key);
        TSlot& Slot = Probe(Key, Hash);
        if (Slot.Used) {
            return false;
        }
        Slot = {Key, Hash, Value, true};
        ++FCount;
        return true;
    }

    // The value of Key, or NotFound.
    int Find(std::string_view Key) {
        const TSlot& Slot = Probe(Key, std::hash<std::string_view>{}(Key));
        return Slot.Used ? Slot.Value : NotFound;
    }

private:
    struct TSlot {
        std::string_view Key;
        size_t Hash{0};
        int Value{0};
        bool Used{false};
    };

    TSlot& Probe(std::string_view Key, size_t Hash) {
        const size_t Mask = FSlots.size() - 1;
        for (size_t I = Hash & Mask;; I = (I + 1) & Mask) {
            TSlot& Slot = FSlots[I];
            if (!Slot.Used || (Slot.Hash == Hash && Slot.Key == Key)) {
                return Slot;
            }
        }
    }

    void Grow() {
        std::vector<TSlot> Old(FSlots.size() * 2);
        Old.swap(FSlots);
        for (const TSlot& Slot : Old) {
            if (Slot.Used) {
                Probe(Slot.Key, Slot.Hash) = Slot;
            }
        }
    }

    std::vector<TSlot> FSlots;
    size_t FCount{0};
};

// ---- The page ----

// The attributes the scan reads, by name.
enum TAttr : uint8_t {
    // The names an element carries, first: most elements that have attributes have these.
    atClass,
    atId,
    atSrc,
    atSrcset,
    atDataSrc,
    atDataOriginal,
    atDataLazySrc,
    atDataSrcset,
    atDataLazySrcset,
    atHref,
    atXlinkHref,
    atProperty,
    atName,
    atItemprop,
    atContent,
    atRel,
    atAs,
    atImagesrcset,
    atType,
    atMedia,
    atPoster,
    atData,
    atStyle,
    atDataBg,
    atDataBackgroundImage,
    atDataBgset,
    atCount
};
constexpr std::string_view AttrNames[atCount] = {
    "class",
    "id",
    "src",
    "srcset",
    "data-src",
    "data-original",
    "data-lazy-src",
    "data-srcset",
    "data-lazy-srcset",
    "href",
    "xlink:href",
    "property",
    "name",
    "itemprop",
    "content",
    "rel",
    "as",
    "imagesrcset",
    "type",
    "media",
    "poster",
    "data",
    "style",
    "data-bg",
    "data-background-image",
    "data-bgset",
};

constexpr size_t MaxNameLength = 21;

// The attributes of one start tag that the scan reads, found in one pass over all of them.
struct TKnown {
    std::array<const std::string_view*, atCount> Values{};
    bool Any{false};

    explicit TKnown(const THtmlToken& Token) {
        static const std::array<std::vector<TAttr>, MaxNameLength + 1> ByLength = [] {
            std::array<std::vector<TAttr>, MaxNameLength + 1> Table;
            for (int I = 0; I < atCount; ++I) {
                Table[AttrNames[I].size()].push_back(static_cast<TAttr>(I));
            }
            return Table;
        }();
        for (const THtmlAttribute& Attribute : Token.Attributes) {
            const std::string_view Name = Attribute.Name;
            // Most attributes of a page are none of these: the length rules out most before
            // any comparison.
            if (Name.size() > MaxNameLength) {
                continue;
            }
            for (const TAttr Known : ByLength[Name.size()]) {
                if (Values[Known] == nullptr && AttrNames[Known] == Name) {
                    Values[Known] = &Attribute.Value;
                    // The names an element carries count for the page, not for its pictures.
                    Any = Any || Known > atId;
                    break;
                }
            }
        }
    }
};

const std::string_view* AttributeOf(const TKnown& Token, TAttr Name) {
    return Token.Values[Name];
}

std::string_view ValueOf(const TKnown& Token, TAttr Name) {
    const std::string_view* Value = Token.Values[Name];
    return Value == nullptr ? std::string_view() : *Value;
}

// The first of the named attributes with a value that is not blank.
std::string_view FirstOf(const TKnown& Token, std::initializer_list<TAttr> Names) {
    for (const TAttr Name : Names) {
        if (const std::string_view Value = ValueOf(Token, Name); !Trim(Value).empty()) {
            return Value;
        }
    }
    return {};
}

// The first of the named lazy-loading attributes that stands for an address (see LazyAddress):
// the value itself, or the address of its JSON kept in Storage.
std::string_view FirstLazy(const TKnown& Token, std::initializer_list<TAttr> Names,
                           std::string& Storage) {
    for (const TAttr Name : Names) {
        const std::string_view Value = ValueOf(Token, Name);
        if (Trim(Value).empty()) {
            continue;
        }
        if (CanBeAddress(Value)) {
            return Value;
        }
        if (Storage = LazyAddress(Value); !Storage.empty()) {
            return Storage;
        }
    }
    return {};
}

// The largest candidate of an element's set: of a lazy-loading script's own set when it holds
// one (a JSON one by its addresses), else of srcset.
std::string LargestOfSets(const TKnown& Token) {
    for (const TAttr Name : {atDataSrcset, atDataLazySrcset}) {
        const std::string_view Value = ValueOf(Token, Name);
        if (Trim(Value).empty()) {
            continue;
        }
        if (CanBeAddress(Value)) {
            return LargestCandidate(Value);
        }
        if (std::string Address = LazyAddress(Value); !Address.empty()) {
            return Address;
        }
    }
    return LargestCandidate(ValueOf(Token, atSrcset));
}

// One picture as the page gives it, before resolution: the value that stands for it and the
// values of its smaller renditions.
struct TRecord {
    std::string Best;
    std::vector<std::string> Smaller;
    // A link's picture: the <img>'s own largest rendition, which the link's stands for.
    std::string Fallback;
    // The rule of a <style> element the value comes from, an index into the scan's selectors;
    // -1 where no selector decides.
    int Rule{-1};
};

class TScan {
public:
    TScan(std::string_view Page, std::string_view PageAddress, const std::atomic<bool>* Cancel)
        : FTokens(Page, Cancel), FPageAddress(PageAddress) {
        // A browser makes these whether the markup writes them or not.
        for (const char* Name : {"html", "head", "body"}) {
            FNames.AddElement(Name);
        }
    }

    TPageScan Run() {
        THtmlToken Token;
        while (FTokens.Next(Token)) {
            if (Token.TemplateDepth > 0) {
                continue;
            }
            if (Token.Kind == THtmlToken::TKind::tkStartTag) {
                StartTag(Token);
            } else if (Token.Kind == THtmlToken::TKind::tkEndTag) {
                EndTag(Token);
            } else {
                RawText(Token);
            }
        }
        CloseAnchor();
        ClosePicture();
        return Resolved();
    }

private:
    void Add(std::string_view Value, int Rule = -1) {
        if (!Trim(Value).empty() && !IsDataValue(Value)) {
            FRecords.push_back({std::string(Value), {}, {}, Rule});
        }
    }

    // The pictures of a style attribute (Syntax csDeclarations) or a <style> element; a rule's
    // pictures count once the whole page tells whether its selector can match.
    void AddCss(std::string_view Css, TCssSyntax Syntax) {
        FCss.clear();
        ReadCssValues(Css, Syntax, FCss);
        for (TCssValue& Value : FCss) {
            if (Value.Kind == TCssValueKind::cvImport) {
                FImports.push_back(std::move(Value.Address));
            } else if (IsCssPicture(Value)) {
                int Rule = -1;
                if (!Value.Selector.empty()) {
                    if (FSelectors.empty() || FSelectors.back() != Value.Selector) {
                        FSelectors.push_back(std::move(Value.Selector));
                    }
                    Rule = static_cast<int>(FSelectors.size()) - 1;
                }
                Add(Value.Address, Rule);
            }
        }
    }

    void AddNames(const TKnown& Token) {
        if (const std::string_view* Class = AttributeOf(Token, atClass)) {
            FNames.AddClasses(*Class);
        }
        if (const std::string_view* Id = AttributeOf(Token, atId)) {
            FNames.AddId(*Id);
        }
    }

    // Whether an HTML element of this name is one the scan looks at beyond the attributes
    // that count on any element; by length first, as most tags of a page are none of them.
    static bool IsOwnTag(std::string_view Name) {
        switch (Name.size()) {
        case 1:
            return Name[0] == 'a';
        case 3:
            return Name == "img";
        case 4:
            return Name == "meta" || Name == "link" || Name == "base";
        case 5:
            return Name == "video" || Name == "input";
        case 6:
            return Name == "source" || Name == "object" || Name == "script";
        case 7:
            return Name == "picture";
        default:
            return false;
        }
    }

    void StartTag(const THtmlToken& Tag) {
        const std::string& Name = Tag.Name;
        const bool Html = Tag.Space == THtmlSpace::hsHtml;
        const bool Own = Html ? IsOwnTag(Name) : Tag.Space == THtmlSpace::hsSvg && Name == "image";
        if (!Own && Tag.Attributes.empty()) {
            return;
        }
        const TKnown Token(Tag);
        AddNames(Token);
        if (Own && Html) {
            if (Name == "img") {
                Image(Token);
            } else if (Name == "picture") {
                ClosePicture();
                FPicture = TPictureState{};
                FPicture->Open = true;
            } else if (Name == "source") {
                Source(Token);
            } else if (Name == "a") {
                CloseAnchor();
                if (const std::string_view Href = ValueOf(Token, atHref);
                    NamesPictureFile(Trim(Href)) && !IsDataValue(Href)) {
                    FAnchor = TAnchorState{FRecords.size(), std::string(Href), {}};
                    FRecords.push_back({});
                }
            } else if (Name == "meta") {
                const std::string_view Property = Trim(ValueOf(Token, atProperty));
                const std::string_view MetaName = Trim(ValueOf(Token, atName));
                const std::string_view ItemProp = Trim(ValueOf(Token, atItemprop));
                if (SameText(Property, "og:image") || SameText(Property, "og:image:url") ||
                    SameText(Property, "og:image:secure_url") || SameText(MetaName, "og:image") ||
                    SameText(MetaName, "twitter:image") ||
                    SameText(MetaName, "twitter:image:src") ||
                    SameText(Property, "twitter:image") || SameText(ItemProp, "image")) {
                    Add(ValueOf(Token, atContent));
                }
            } else if (Name == "link") {
                Link(Token);
            } else if (Name == "base") {
                if (const std::string_view* Href = AttributeOf(Token, atHref); Href && !FBaseSeen) {
                    FBaseSeen = true;
                    if (std::string Base = ResolveAddress(*Href, FPageAddress); !Base.empty()) {
                        FBase = std::move(Base);
                    }
                }
            } else if (Name == "video") {
                Add(ValueOf(Token, atPoster));
            } else if (Name == "input") {
                if (SameText(Trim(ValueOf(Token, atType)), "image")) {
                    Add(ValueOf(Token, atSrc));
                }
            } else if (Name == "object") {
                const std::string_view Data = ValueOf(Token, atData);
                if (IsPictureType(ValueOf(Token, atType)) || NamesPictureFile(Trim(Data))) {
                    Add(Data);
                }
            } else if (Name == "script") {
                FJsonLd = SameText(Trim(ValueOf(Token, atType)), "application/ld+json");
            }
        } else if (Own) {
            Add(FirstOf(Token, {atHref, atXlinkHref}));
        }
        if (!Token.Any) {
            return;
        }
        Add(FirstLazy(Token, {atDataBg, atDataBackgroundImage}, FLazy));
        if (const std::string_view BgSet = ValueOf(Token, atDataBgset);
            !BgSet.empty() && CanBeAddress(BgSet)) {
            Add(LargestOfBgSet(BgSet));
        }
        if (const std::string_view* Style = AttributeOf(Token, atStyle)) {
            AddCss(*Style, TCssSyntax::csDeclarations);
        }
    }

    void EndTag(const THtmlToken& Token) {
        if (Token.Space != THtmlSpace::hsHtml) {
            return;
        }
        if (Token.Name == "a") {
            CloseAnchor();
        } else if (Token.Name == "picture") {
            ClosePicture();
        }
    }

    void RawText(const THtmlToken& Token) {
        if (Token.Name == "style") {
            AddCss(Token.Text, TCssSyntax::csSheet);
        } else if (Token.Name == "script" && FJsonLd) {
            for (const std::string& Value : JsonLdImages(Token.Text)) {
                Add(Value);
            }
        }
    }

    void Image(const TKnown& Token) {
        const std::string_view Src = ValueOf(Token, atSrc);
        const std::string_view Lazy =
            FirstLazy(Token, {atDataSrc, atDataOriginal, atDataLazySrc}, FLazy);
        // A lazy-loading script puts its own set in place of the one the markup starts with.
        const std::string Set = LargestOfSets(Token);
        TRecord Record;
        const bool FromSource = FPicture && FPicture->Open && !FPicture->Chosen.empty();
        const std::string_view Chosen =
            FromSource ? std::string_view(FPicture->Chosen) : std::string_view();
        for (const std::string_view Value : {Chosen, std::string_view(Set), Lazy, Src}) {
            if (Trim(Value).empty() || IsDataValue(Value)) {
                continue;
            }
            if (Record.Best.empty()) {
                Record.Best = Value;
            } else {
                Record.Smaller.emplace_back(Value);
            }
        }
        if (FPicture && FPicture->Open) {
            FPicture->HasImage = true;
        }
        if (Record.Best.empty()) {
            return;
        }
        // A list that took a lazy attribute's text for the src ("src=" inside "data-src=", its
        // quotes as the page writes them) holds the picture by that text: it is a smaller
        // rendition of the picture, so that the fold puts the address in its place.
        for (const TAttr Name : {atDataSrc, atDataOriginal, atDataLazySrc}) {
            const std::string_view Value = ValueOf(Token, Name);
            if (Trim(Value).empty() || CanBeAddress(Value)) {
                continue;
            }
            Record.Smaller.emplace_back(Value);
            std::string Written;
            for (const char C : Value) {
                Written += C == '"' ? std::string_view("&quot;") : std::string_view(&C, 1);
            }
            if (Written != Value) {
                Record.Smaller.push_back(std::move(Written));
            }
        }
        if (FAnchor) {
            FAnchor->Images.push_back(FRecords.size());
        }
        FRecords.push_back(std::move(Record));
    }

    void Source(const TKnown& Token) {
        if (!FPicture || !FPicture->Open || FPicture->HasImage || FPicture->Decided) {
            return;
        }
        const std::string_view Type = Trim(ValueOf(Token, atType));
        if (!Type.empty() && !IsPictureType(Type)) {
            return;
        }
        if (!MatchesWideScreen(ValueOf(Token, atMedia))) {
            return;
        }
        const std::string Largest = LargestOfSets(Token);
        // A browser takes the first source that fits, even when its set holds nothing usable.
        FPicture->Decided = true;
        if (!IsDataValue(Largest)) {
            FPicture->Chosen = Largest;
        }
    }

    void ClosePicture() {
        if (FPicture && !FPicture->HasImage) {
            Add(FPicture->Chosen);
        }
        FPicture.reset();
    }

    void Link(const TKnown& Token) {
        const std::string_view Rel = ValueOf(Token, atRel);
        const std::string_view Href = ValueOf(Token, atHref);
        if (HasToken(Rel, "stylesheet") && !HasToken(Rel, "alternate")) {
            if (!Trim(Href).empty()) {
                FSheets.emplace_back(Href);
            }
        } else if (HasToken(Rel, "image_src")) {
            Add(Href);
        } else if (HasToken(Rel, "preload") && SameText(Trim(ValueOf(Token, atAs)), "image")) {
            const std::string Set = LargestCandidate(ValueOf(Token, atImagesrcset));
            if (!Set.empty()) {
                FRecords.push_back({Set, {}, {}, -1});
                if (!Trim(Href).empty() && !IsDataValue(Href)) {
                    FRecords.back().Smaller.emplace_back(Href);
                }
            } else {
                Add(Href);
            }
        }
    }

    // A link to a picture file that wraps exactly one picture is that picture's full-size
    // rendition; any other stands for a picture of its own.
    void CloseAnchor() {
        if (!FAnchor) {
            return;
        }
        if (FAnchor->Images.size() == 1) {
            TRecord& Image = FRecords[FAnchor->Images[0]];
            Image.Fallback = Image.Best;
            Image.Smaller.insert(Image.Smaller.begin(), std::move(Image.Best));
            Image.Best = std::move(FAnchor->Href);
        } else {
            FRecords[FAnchor->Slot].Best = std::move(FAnchor->Href);
        }
        FAnchor.reset();
    }

    TPageScan Resolved() {
        for (const std::string_view Name : FTokens.ElementNames()) {
            FNames.AddElement(Name);
        }
        TPageScan Scan;
        Scan.Base = FBase.empty() ? std::string(FPageAddress) : FBase;
        const TAddressResolver Resolver(Scan.Base);
        // A resolved address is its own key: scheme and host are in lower case already. The
        // pictures' texts stay where they are, as the set holds views of them.
        Scan.Pictures.reserve(FRecords.size());
        TKeySet Seen(FRecords.size());
        // Whether each rule's selector can match the page, decided once per rule.
        std::vector<int8_t> Matches(FSelectors.size(), -1);
        for (TRecord& Record : FRecords) {
            if (Record.Best.empty()) {
                continue;
            }
            if (Record.Rule >= 0) {
                int8_t& Match = Matches[static_cast<size_t>(Record.Rule)];
                if (Match < 0) {
                    Match = FNames.MayMatch(FSelectors[static_cast<size_t>(Record.Rule)]) ? 1 : 0;
                }
                if (Match == 0) {
                    continue;
                }
            }
            std::string Best = Resolver.Resolve(Record.Best);
            if (Best.empty()) {
                continue;
            }
            if (!Record.Fallback.empty()) {
                if (std::string Fallback = Resolver.Resolve(Record.Fallback);
                    !Fallback.empty() && Fallback != Best) {
                    Scan.Fallbacks.emplace_back(Best, std::move(Fallback));
                }
            }
            for (const std::string& Value : Record.Smaller) {
                std::string Smaller = Resolver.Resolve(Value);
                if (!Smaller.empty() && Smaller != Best) {
                    Scan.Larger.emplace_back(std::move(Smaller), Best);
                }
            }
            Scan.Pictures.push_back(std::move(Best));
            if (!Seen.Insert(Scan.Pictures.back(), 0)) {
                Scan.Pictures.pop_back();
            }
        }
        std::unordered_set<std::string> SeenSheets;
        for (const std::vector<std::string>* Sheets : {&FSheets, &FImports}) {
            for (const std::string& Sheet : *Sheets) {
                std::string Address = Resolver.Resolve(Sheet);
                if (!Address.empty() && SeenSheets.insert(Address).second) {
                    Scan.Stylesheets.push_back(std::move(Address));
                }
            }
        }
        Scan.Names = std::move(FNames);
        return Scan;
    }

    struct TPictureState {
        bool Open{false};
        bool Decided{false};
        bool HasImage{false};
        std::string Chosen;
    };
    struct TAnchorState {
        size_t Slot;
        std::string Href;
        std::vector<size_t> Images;
    };

    THtmlTokenizer FTokens;
    std::string_view FPageAddress;
    std::string FBase;
    bool FBaseSeen{false};
    bool FJsonLd{false};
    std::vector<TRecord> FRecords;
    std::vector<std::string> FSheets;
    std::vector<std::string> FImports;
    std::vector<TCssValue> FCss;
    // The address a lazy-loading attribute's JSON gave.
    std::string FLazy;
    // The selectors of the <style> rules that gave pictures, in page order.
    std::vector<std::string> FSelectors;
    TPageNames FNames;
    std::optional<TPictureState> FPicture;
    std::optional<TAnchorState> FAnchor;
};

} // namespace

TPageScan ScanPage(std::string_view Page, std::string_view PageAddress,
                   const std::atomic<bool>* Cancel) {
    return TScan(Page, PageAddress, Cancel).Run();
}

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
    size_t I = 0;
    while (I <= SelectorList.size()) {
        size_t Compound = I;
        size_t End = I;
        while (End < SelectorList.size() && SelectorList[End] != ',') {
            const char C = SelectorList[End];
            if (C == '(' || C == '[' || C == '"' || C == '\'') {
                if (C == '"' || C == '\'') {
                    ++End;
                    while (End < SelectorList.size() && SelectorList[End] != C) {
                        End += SelectorList[End] == '\\' ? 2 : 1;
                    }
                    ++End;
                } else {
                    SkipNested(SelectorList, End);
                }
            } else if (IsHtmlSpace(C) || C == '>' || C == '+' || C == '~') {
                ++End;
                Compound = End;
            } else {
                End += C == '\\' ? 2 : 1;
            }
        }
        End = std::min(End, SelectorList.size());
        const std::string_view Part = SelectorList.substr(Compound, End - Compound);
        bool Matches = true;
        for (size_t At = 0; At < Part.size() && Matches;) {
            const char C = Part[At];
            if (C == '.' || C == '#') {
                ++At;
                const std::string Name = ReadCssName(Part, At);
                Matches = Name.empty() || Has(Name, C == '.' ? 2 : 3);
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
                    break;
                }
                Matches = Has(Name, 1);
            } else {
                ++At;
            }
        }
        if (Matches) {
            return true;
        }
        I = End + 1;
    }
    return false;
}

bool IsPictureProperty(std::string_view Property) {
    static constexpr std::string_view Properties[] = {
        "background", "background-image", "border-image", "border-image-source",
        "list-style", "list-style-image", "mask",         "mask-image",
        "content",    "cursor",
    };
    if (Property.starts_with("-webkit-")) {
        Property.remove_prefix(8);
    }
    return std::find(std::begin(Properties), std::end(Properties), Property) !=
           std::end(Properties);
}

std::string LazyAddress(std::string_view Value) {
    const std::string_view Text = Trim(Value);
    if (Text.empty()) {
        return {};
    }
    if (CanBeAddress(Text)) {
        return std::string(Value);
    }
    if (Text.front() != '{' && Text.front() != '[') {
        return {};
    }
    QJsonParseError Error;
    const QJsonDocument Document = QJsonDocument::fromJson(
        QByteArray(Text.data(), static_cast<qsizetype>(Text.size())), &Error);
    if (Error.error != QJsonParseError::NoError) {
        return {};
    }
    std::vector<std::pair<std::string, double>> Addresses;
    JsonAddresses(Document.isArray() ? QJsonValue(Document.array()) : QJsonValue(Document.object()),
                  Addresses);
    if (Addresses.empty()) {
        return {};
    }
    const auto* Best = &Addresses.front();
    for (const auto& Candidate : Addresses) {
        if (Candidate.second > Best->second) {
            Best = &Candidate;
        }
    }
    return Best->first;
}

void ReadCss(std::string_view Css, std::vector<std::string>& Pictures,
             std::vector<std::string>* Imports, const TPageNames* Names) {
    std::vector<TCssValue> Values;
    ReadCssValues(Css, TCssSyntax::csSheet, Values);
    for (TCssValue& Value : Values) {
        if (Value.Kind == TCssValueKind::cvImport) {
            if (Imports != nullptr) {
                Imports->push_back(std::move(Value.Address));
            }
        } else if (IsCssPicture(Value) && (Names == nullptr || Names->MayMatch(Value.Selector))) {
            Pictures.push_back(std::move(Value.Address));
        }
    }
}

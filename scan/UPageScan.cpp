// The wider scan: one pass of the tokenizer over a page, and the pictures its values name.

#include "scan/UPageScan.h"

#include "core/UKeySet.h"
#include "html/UAddresses.h"
#include "html/UCss.h"
#include "html/UHtmlTokens.h"
#include "html/UMediaQueries.h"
#include "html/USrcSet.h"
#include "scan/UJsonLd.h"
#include "scan/ULazyValues.h"
#include "scan/UTagAttributes.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace {

bool IsHtmlSpace(char C) {
    return C == ' ' || C == '\t' || C == '\n' || C == '\f' || C == '\r';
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

// The first of the named lazy-loading attributes that stands for an address (see LazyAddress):
// the value itself, or the address of its JSON kept in Storage.
std::string_view FirstLazy(const TTagAttributes& Token, std::initializer_list<TAttr> Names,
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
std::string LargestOfSets(const TTagAttributes& Token) {
    for (const TAttr Name : {atDataSrcset, atDataLazySrcset}) {
        const std::string_view Value = ValueOf(Token, Name);
        if (Trim(Value).empty()) {
            continue;
        }
        if (CanBeAddress(Value)) {
            return LargestCandidate(Value, ValueOf(Token, atSizes));
        }
        if (std::string Address = LazyAddress(Value); !Address.empty()) {
            return Address;
        }
    }
    return LargestCandidate(ValueOf(Token, atSrcset), ValueOf(Token, atSizes));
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

// One pass over a page's tokens. Each element is read as it comes and its pictures kept as
// records; they are resolved only at the end, once the page has told its base and which rules
// of its <style> elements can match.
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

    void AddNames(const TTagAttributes& Token) {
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
        const TTagAttributes Token(Tag);
        AddNames(Token);
        if (Own && Html) {
            HtmlElement(Name, Token);
        } else if (Own) {
            Add(FirstOf(Token, {atHref, atXlinkHref}));
        }
        if (Token.Any) {
            AnyElement(Token);
        }
    }

    // The HTML elements the scan looks at by their names (see IsOwnTag).
    void HtmlElement(const std::string& Name, const TTagAttributes& Token) {
        if (Name == "img") {
            Image(Token);
        } else if (Name == "picture") {
            ClosePicture();
            FPicture = TPictureState{};
            FPicture->Open = true;
        } else if (Name == "source") {
            Source(Token);
        } else if (Name == "a") {
            Anchor(Token);
        } else if (Name == "meta") {
            Meta(Token);
        } else if (Name == "link") {
            Link(Token);
        } else if (Name == "base") {
            ReadBase(Token);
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
    }

    // The attributes that name pictures on any element.
    void AnyElement(const TTagAttributes& Token) {
        Add(FirstLazy(Token, {atDataBg, atDataBackgroundImage}, FLazy));
        if (const std::string_view BgSet = ValueOf(Token, atDataBgset);
            !BgSet.empty() && CanBeAddress(BgSet)) {
            Add(LargestOfBgSet(BgSet));
        }
        if (const std::string_view* Style = AttributeOf(Token, atStyle)) {
            AddCss(*Style, TCssSyntax::csDeclarations);
        }
    }

    void Anchor(const TTagAttributes& Token) {
        CloseAnchor();
        if (const std::string_view Href = ValueOf(Token, atHref);
            NamesPictureFile(Trim(Href)) && !IsDataValue(Href)) {
            FAnchor = TAnchorState{FRecords.size(), std::string(Href), {}};
            FRecords.push_back({});
        }
    }

    void Meta(const TTagAttributes& Token) {
        const std::string_view Property = Trim(ValueOf(Token, atProperty));
        const std::string_view MetaName = Trim(ValueOf(Token, atName));
        const std::string_view ItemProp = Trim(ValueOf(Token, atItemprop));
        if (SameText(Property, "og:image") || SameText(Property, "og:image:url") ||
            SameText(Property, "og:image:secure_url") || SameText(MetaName, "og:image") ||
            SameText(MetaName, "twitter:image") || SameText(MetaName, "twitter:image:src") ||
            SameText(Property, "twitter:image") || SameText(ItemProp, "image")) {
            Add(ValueOf(Token, atContent));
        }
    }

    // The first <base href> of the page, whether or not it resolves, is the one that counts.
    void ReadBase(const TTagAttributes& Token) {
        if (const std::string_view* Href = AttributeOf(Token, atHref); Href && !FBaseSeen) {
            FBaseSeen = true;
            if (std::string Address = ResolveAddress(*Href, FPageAddress); !Address.empty()) {
                FBase = std::move(Address);
            }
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

    void Image(const TTagAttributes& Token) {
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

    void Source(const TTagAttributes& Token) {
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

    void Link(const TTagAttributes& Token) {
        const std::string_view Rel = ValueOf(Token, atRel);
        const std::string_view Href = ValueOf(Token, atHref);
        if (HasToken(Rel, "stylesheet") && !HasToken(Rel, "alternate")) {
            if (!Trim(Href).empty()) {
                FSheets.emplace_back(Href);
            }
        } else if (HasToken(Rel, "image_src")) {
            Add(Href);
        } else if (HasToken(Rel, "preload") && SameText(Trim(ValueOf(Token, atAs)), "image")) {
            const std::string Set =
                LargestCandidate(ValueOf(Token, atImagesrcset), ValueOf(Token, atImagesizes));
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

    // Every record resolved against the page's base, each picture once; the pictures of a
    // <style> rule only when its selector can match the page.
    TPageScan Resolved() {
        for (const std::string_view Name : FTokens.ElementNames()) {
            FNames.AddElement(Name);
        }
        TPageScan Scan;
        Scan.Base = FBase.empty() ? std::string(FPageAddress) : FBase;
        const TAddressResolver Resolver(Scan.Base);
        Scan.Pictures.reserve(FRecords.size());
        // A resolved address is its own key: scheme and host are in lower case already.
        TKeySet Seen(FRecords.size());
        // Whether each rule's selector can match the page, decided once per rule.
        std::vector<int8_t> Matches(FSelectors.size(), -1);
        for (const TRecord& Record : FRecords) {
            if (!Record.Best.empty() && RuleMayMatch(Record.Rule, Matches)) {
                AddResolved(Record, Resolver, Seen, Scan);
            }
        }
        TKeySet SeenSheets;
        for (const std::vector<std::string>* Sheets : {&FSheets, &FImports}) {
            for (const std::string& Sheet : *Sheets) {
                std::string Address = Resolver.Resolve(Sheet);
                if (!Address.empty() && SeenSheets.Insert(Address)) {
                    Scan.Stylesheets.push_back(std::move(Address));
                }
            }
        }
        Scan.Names = std::move(FNames);
        return Scan;
    }

    // Whether the rule a record comes from (-1: none) can match the page; Matches keeps each
    // rule's answer (-1 while not asked yet).
    bool RuleMayMatch(int Rule, std::vector<int8_t>& Matches) const {
        if (Rule < 0) {
            return true;
        }
        int8_t& Match = Matches[static_cast<size_t>(Rule)];
        if (Match < 0) {
            Match = FNames.MayMatch(FSelectors[static_cast<size_t>(Rule)]) ? 1 : 0;
        }
        return Match != 0;
    }

    // One record's picture, its fallback and its smaller renditions, resolved into Scan.
    static void AddResolved(const TRecord& Record, const TAddressResolver& Resolver, TKeySet& Seen,
                            TPageScan& Scan) {
        std::string Best = Resolver.Resolve(Record.Best);
        if (Best.empty()) {
            return;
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
        if (Seen.Insert(Best)) {
            Scan.Pictures.push_back(std::move(Best));
        }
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

#include "scan/UPageScan.h"

#include "html/UAddresses.h"
#include "html/UHtmlTokens.h"
#include "platform/CodePage.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <unordered_set>
#include <vector>

namespace {

bool IsHtmlSpace(char C) {
    return C == ' ' || C == '\t' || C == '\n' || C == '\f' || C == '\r';
}

// One candidate of a srcset value; a descriptor that is absent or unreadable is 0.
struct TCandidate {
    std::string_view Address;
    double Width{0};
    double Density{0};
};

std::vector<TCandidate> Candidates(std::string_view S) {
    std::vector<TCandidate> Out;
    size_t I = 0;
    while (I < S.size()) {
        while (I < S.size() && (IsHtmlSpace(S[I]) || S[I] == ',')) {
            ++I;
        }
        if (I >= S.size()) {
            break;
        }
        const size_t Start = I;
        while (I < S.size() && !IsHtmlSpace(S[I])) {
            ++I;
        }
        TCandidate Candidate;
        Candidate.Address = S.substr(Start, I - Start);
        // An address that ends in commas ends the candidate; the commas are not its own.
        if (Candidate.Address.back() == ',') {
            while (!Candidate.Address.empty() && Candidate.Address.back() == ',') {
                Candidate.Address.remove_suffix(1);
            }
            if (!Candidate.Address.empty()) {
                Out.push_back(Candidate);
            }
            continue;
        }
        // The descriptors run to the next comma outside parentheses.
        int Depth = 0;
        const size_t From = I;
        while (I < S.size() && (S[I] != ',' || Depth > 0)) {
            Depth += S[I] == '(' ? 1 : S[I] == ')' && Depth > 0 ? -1 : 0;
            ++I;
        }
        const std::string_view Descriptors = S.substr(From, I - From);
        for (size_t D = 0; D < Descriptors.size();) {
            while (D < Descriptors.size() && IsHtmlSpace(Descriptors[D])) {
                ++D;
            }
            const size_t TokenStart = D;
            while (D < Descriptors.size() && !IsHtmlSpace(Descriptors[D])) {
                ++D;
            }
            const std::string_view Token = Descriptors.substr(TokenStart, D - TokenStart);
            if (Token.size() < 2) {
                continue;
            }
            const std::string Number(Token.substr(0, Token.size() - 1));
            char* End = nullptr;
            const double Value = std::strtod(Number.c_str(), &End);
            if (End != Number.c_str() + Number.size() || !(Value > 0)) {
                continue;
            }
            const char Kind = AsciiLower(Token.back());
            if (Kind == 'w') {
                Candidate.Width = Value;
            } else if (Kind == 'x') {
                Candidate.Density = Value;
            }
        }
        Out.push_back(Candidate);
    }
    return Out;
}

constexpr std::string_view PictureExtensions[] = {".jpg",  ".jpeg", ".jpe", ".png", ".gif",
                                                  ".webp", ".avif", ".bmp", ".svg"};

bool IsDataValue(std::string_view Value) {
    return StartsWithNoCase(Trim(Value), "data:");
}

// ---- CSS ----

bool IsNameChar(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' ||
           C == '_' || static_cast<unsigned char>(C) >= 0x80;
}

bool IsHex(char C) {
    return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}

void AppendUtf8(std::string& Out, unsigned long Code) {
    if (Code == 0 || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) {
        Code = 0xFFFD;
    }
    if (Code < 0x80) {
        Out.push_back(static_cast<char>(Code));
    } else if (Code < 0x800) {
        Out.push_back(static_cast<char>(0xC0 | (Code >> 6)));
        Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
    } else if (Code < 0x10000) {
        Out.push_back(static_cast<char>(0xE0 | (Code >> 12)));
        Out.push_back(static_cast<char>(0x80 | ((Code >> 6) & 0x3F)));
        Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
    } else {
        Out.push_back(static_cast<char>(0xF0 | (Code >> 18)));
        Out.push_back(static_cast<char>(0x80 | ((Code >> 12) & 0x3F)));
        Out.push_back(static_cast<char>(0x80 | ((Code >> 6) & 0x3F)));
        Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
    }
}

// A reader of CSS that knows what a picture reference needs: comments, strings with their
// escapes, url() and image-set() and @import. Everything else is stepped over a byte at a time.
class TCssReader {
public:
    TCssReader(std::string_view Css, std::vector<std::string>& Pictures,
               std::vector<std::string>* Imports)
        : S(Css), FPictures(Pictures), FImports(Imports) {}

    void Read() {
        while (I < S.size()) {
            const char C = S[I];
            if (C == '/' && I + 1 < S.size() && S[I + 1] == '*') {
                SkipComment();
            } else if (C == '"' || C == '\'') {
                ReadString();
            } else if (C == '@' && Word("@import")) {
                I += 7;
                ReadImport();
            } else if ((C == 'u' || C == 'U') && Word("url(")) {
                I += 4;
                if (std::optional<std::string> Value = ReadUrl();
                    Value && NamesPictureFile(*Value)) {
                    FPictures.push_back(std::move(*Value));
                }
            } else if ((C == 'i' || C == 'I') && Word("image-set(")) {
                I += 10;
                ReadImageSet();
            } else if (C == '-' && Word("-webkit-image-set(")) {
                I += 18;
                ReadImageSet();
            } else {
                ++I;
            }
        }
    }

private:
    // Whether Lower starts at I as a name of its own.
    bool Word(std::string_view Lower) const {
        return (I == 0 || !IsNameChar(S[I - 1]) || S[I] == '@') &&
               StartsWithNoCase(S.substr(I), Lower);
    }

    void SkipComment() {
        const size_t End = S.find("*/", I + 2);
        I = End == std::string_view::npos ? S.size() : End + 2;
    }

    void SkipBlanks() {
        while (I < S.size()) {
            if (S[I] == ' ' || S[I] == '\t' || S[I] == '\n' || S[I] == '\r' || S[I] == '\f') {
                ++I;
            } else if (S[I] == '/' && I + 1 < S.size() && S[I + 1] == '*') {
                SkipComment();
            } else {
                break;
            }
        }
    }

    // One escape after its backslash.
    void ReadEscape(std::string& Out) {
        if (I >= S.size()) {
            return;
        }
        if (IsHex(S[I])) {
            unsigned long Code = 0;
            for (int N = 0; N < 6 && I < S.size() && IsHex(S[I]); ++N, ++I) {
                Code = Code * 16 + static_cast<unsigned long>(
                                       std::strtoul(std::string(1, S[I]).c_str(), nullptr, 16));
            }
            if (I < S.size() && (S[I] == ' ' || S[I] == '\t' || S[I] == '\n')) {
                ++I;
            }
            AppendUtf8(Out, Code);
        } else if (S[I] == '\n') {
            ++I;
        } else {
            Out.push_back(S[I++]);
        }
    }

    std::string ReadString() {
        const char Quote = S[I++];
        std::string Out;
        while (I < S.size() && S[I] != Quote && S[I] != '\n') {
            if (S[I] == '\\') {
                ++I;
                ReadEscape(Out);
            } else {
                Out.push_back(S[I++]);
            }
        }
        if (I < S.size()) {
            ++I;
        }
        return Out;
    }

    // The value of a url( whose "(" is just behind I; nothing when it is not closed.
    std::optional<std::string> ReadUrl() {
        SkipBlanks();
        std::string Out;
        if (I < S.size() && (S[I] == '"' || S[I] == '\'')) {
            Out = ReadString();
            SkipBlanks();
        } else {
            while (I < S.size() && S[I] != ')') {
                if (S[I] == '\\') {
                    ++I;
                    ReadEscape(Out);
                } else {
                    Out.push_back(S[I++]);
                }
            }
        }
        if (I >= S.size() || S[I] != ')') {
            return std::nullopt;
        }
        ++I;
        return std::string(Trim(Out));
    }

    void ReadImport() {
        SkipBlanks();
        std::optional<std::string> Target;
        if (I < S.size() && (S[I] == '"' || S[I] == '\'')) {
            Target = ReadString();
        } else if (Word("url(")) {
            I += 4;
            Target = ReadUrl();
        }
        if (Target && !Target->empty() && FImports != nullptr) {
            FImports->push_back(std::move(*Target));
        }
    }

    // The candidates of an image-set( whose "(" is just behind I, each an address (a string or
    // a url()) and a resolution; the largest resolution wins, the first of equals.
    void ReadImageSet() {
        std::string Best;
        double BestDensity = 0;
        std::string Address;
        double Density = 1;
        bool HaveAddress = false;
        const auto EndCandidate = [&] {
            if (HaveAddress && Density > BestDensity) {
                Best = Address;
                BestDensity = Density;
            }
            Address.clear();
            Density = 1;
            HaveAddress = false;
        };
        while (true) {
            SkipBlanks();
            if (I >= S.size()) {
                return;
            }
            const char C = S[I];
            if (C == ')') {
                ++I;
                break;
            }
            if (C == ',') {
                ++I;
                EndCandidate();
            } else if (C == '"' || C == '\'') {
                Address = ReadString();
                HaveAddress = true;
            } else if (Word("url(")) {
                I += 4;
                if (std::optional<std::string> Value = ReadUrl()) {
                    Address = std::move(*Value);
                    HaveAddress = true;
                }
            } else if (Word("type(")) {
                SkipParenthesis();
            } else {
                const size_t Start = I;
                while (I < S.size() && S[I] != ',' && S[I] != ')' && S[I] != ' ' && S[I] != '\t' &&
                       S[I] != '\n' && S[I] != '(') {
                    ++I;
                }
                if (I == Start) {
                    SkipParenthesis();
                    continue;
                }
                Density = ResolutionOf(S.substr(Start, I - Start));
            }
        }
        EndCandidate();
        if (!Best.empty()) {
            FPictures.push_back(Best);
        }
    }

    void SkipParenthesis() {
        int Depth = 0;
        while (I < S.size()) {
            const char C = S[I];
            if (C == '"' || C == '\'') {
                ReadString();
                continue;
            }
            ++I;
            if (C == '(') {
                ++Depth;
            } else if (C == ')' && --Depth <= 0) {
                return;
            }
        }
    }

    // A resolution in dots per pixel: "2x", "2dppx", "192dpi", "75.6dpcm"; 0 when unreadable.
    static double ResolutionOf(std::string_view Text) {
        const std::string Number(Text);
        char* End = nullptr;
        const double Value = std::strtod(Number.c_str(), &End);
        const std::string_view Unit(End, static_cast<size_t>(Number.c_str() + Number.size() - End));
        if (!(Value > 0)) {
            return 0;
        }
        if (SameText(Unit, "x") || SameText(Unit, "dppx")) {
            return Value;
        }
        if (SameText(Unit, "dpi")) {
            return Value / 96;
        }
        if (SameText(Unit, "dpcm")) {
            return Value * 2.54 / 96;
        }
        return 0;
    }

    std::string_view S;
    size_t I{0};
    std::vector<std::string>& FPictures;
    std::vector<std::string>* FImports;
};

// ---- JSON-LD ----

void TakeImage(const QJsonValue& Value, std::vector<std::string>& Out) {
    if (Value.isString()) {
        Out.push_back(Value.toString().toStdString());
    } else if (Value.isArray()) {
        for (const QJsonValue& Item : Value.toArray()) {
            TakeImage(Item, Out);
        }
    } else if (Value.isObject()) {
        const QJsonObject Object = Value.toObject();
        // The file itself before the address that names it.
        if (const QJsonValue Content = Object.value("contentUrl"); Content.isString()) {
            Out.push_back(Content.toString().toStdString());
        } else if (const QJsonValue Url = Object.value("url"); Url.isString()) {
            Out.push_back(Url.toString().toStdString());
        }
    }
}

// Walks the whole document without recursion: a hostile one may nest deeply.
void WalkJson(const QJsonValue& Root, std::vector<std::string>& Out) {
    std::vector<QJsonValue> Stack{Root};
    while (!Stack.empty()) {
        const QJsonValue Value = Stack.back();
        Stack.pop_back();
        if (Value.isArray()) {
            const QJsonArray Array = Value.toArray();
            for (auto It = Array.end(); It != Array.begin();) {
                Stack.push_back(*--It);
            }
        } else if (Value.isObject()) {
            const QJsonObject Object = Value.toObject();
            std::vector<QJsonValue> Children;
            for (auto It = Object.begin(); It != Object.end(); ++It) {
                if (It.key() == QLatin1String("image")) {
                    TakeImage(It.value(), Out);
                } else {
                    Children.push_back(It.value());
                }
            }
            for (auto It = Children.rbegin(); It != Children.rend(); ++It) {
                Stack.push_back(*It);
            }
        }
    }
}

// ---- Media queries ----

constexpr double ScreenWidth = 1920;
constexpr double ScreenHeight = 1080;

// A number and the unit written after it ("12px", "2 dppx"); nothing when no number leads.
struct TDimension {
    double Value;
    std::string Unit;
};

std::optional<TDimension> DimensionOf(std::string_view Text) {
    const std::string Number(Trim(Text));
    char* End = nullptr;
    const double Value = std::strtod(Number.c_str(), &End);
    if (End == Number.c_str()) {
        return std::nullopt;
    }
    return TDimension{Value, std::string(Trim(std::string_view(End)))};
}

// A length in CSS pixels; nothing when unreadable.
std::optional<double> PixelsOf(std::string_view Text) {
    const std::optional<TDimension> Length = DimensionOf(Text);
    if (!Length) {
        return std::nullopt;
    }
    if (Length->Unit.empty() && Length->Value == 0) {
        return 0.0;
    }
    if (SameText(Length->Unit, "px")) {
        return Length->Value;
    }
    if (SameText(Length->Unit, "em") || SameText(Length->Unit, "rem")) {
        return Length->Value * 16;
    }
    return std::nullopt;
}

std::optional<double> ResolutionValue(std::string_view Text) {
    const std::optional<TDimension> Resolution = DimensionOf(Text);
    if (!Resolution) {
        return std::nullopt;
    }
    if (Resolution->Unit.empty() || SameText(Resolution->Unit, "x") ||
        SameText(Resolution->Unit, "dppx")) {
        return Resolution->Value;
    }
    if (SameText(Resolution->Unit, "dpi")) {
        return Resolution->Value / 96;
    }
    return std::nullopt;
}

// One "(feature: value)" of a query.
bool FeatureMatches(std::string_view Feature) {
    const size_t Colon = Feature.find(':');
    const std::string Name = LowerCase(Trim(Feature.substr(0, Colon)));
    const std::string_view Value =
        Colon == std::string_view::npos ? std::string_view() : Trim(Feature.substr(Colon + 1));
    const auto Length = [&](double Screen, int Direction) {
        const std::optional<double> Pixels = PixelsOf(Value);
        return Pixels && (Direction > 0 ? Screen >= *Pixels : Screen <= *Pixels);
    };
    if (Name == "min-width") {
        return Length(ScreenWidth, 1);
    }
    if (Name == "max-width") {
        return Length(ScreenWidth, -1);
    }
    if (Name == "min-height") {
        return Length(ScreenHeight, 1);
    }
    if (Name == "max-height") {
        return Length(ScreenHeight, -1);
    }
    if (Name == "width") {
        return PixelsOf(Value) == ScreenWidth;
    }
    if (Name == "orientation") {
        return SameText(Value, "landscape");
    }
    if (Name == "prefers-color-scheme") {
        return SameText(Value, "light");
    }
    if (Name == "hover") {
        return Colon == std::string_view::npos || SameText(Value, "hover");
    }
    if (Name == "pointer" || Name == "any-pointer") {
        return Colon == std::string_view::npos || SameText(Value, "fine");
    }
    if (Name == "min-resolution" || Name == "-webkit-min-device-pixel-ratio" ||
        Name == "min-device-pixel-ratio") {
        const std::optional<double> Dots = ResolutionValue(Value);
        return Dots && *Dots <= 1;
    }
    if (Name == "max-resolution" || Name == "-webkit-max-device-pixel-ratio" ||
        Name == "max-device-pixel-ratio") {
        const std::optional<double> Dots = ResolutionValue(Value);
        return Dots && *Dots >= 1;
    }
    if (Name == "color") {
        return true;
    }
    return false;
}

// One query of a list: "[not|only] [type] [and (feature)]..." or "(feature) [and (feature)]...".
bool QueryMatches(std::string_view Query) {
    Query = Trim(Query);
    bool Negated = false;
    bool Result = true;
    bool First = true;
    size_t I = 0;
    while (I < Query.size()) {
        while (I < Query.size() && static_cast<unsigned char>(Query[I]) <= ' ') {
            ++I;
        }
        if (I >= Query.size()) {
            break;
        }
        if (Query[I] == '(') {
            int Depth = 0;
            const size_t Start = I + 1;
            while (I < Query.size()) {
                Depth += Query[I] == '(' ? 1 : Query[I] == ')' ? -1 : 0;
                ++I;
                if (Depth == 0) {
                    break;
                }
            }
            const std::string_view Inside = Query.substr(Start, I - Start - (Depth == 0 ? 1 : 0));
            Result = Result && FeatureMatches(Inside);
        } else {
            const size_t Start = I;
            while (I < Query.size() && static_cast<unsigned char>(Query[I]) > ' ' &&
                   Query[I] != '(') {
                ++I;
            }
            const std::string Word = LowerCase(Query.substr(Start, I - Start));
            if (First && Word == "not") {
                Negated = true;
            } else if (Word == "only" || Word == "and" || Word == "screen" || Word == "all") {
            } else {
                // "print", "or" and whatever else is unknown here.
                Result = false;
            }
        }
        First = false;
    }
    return Negated ? !Result : Result;
}

bool IsPictureType(std::string_view Type) {
    static constexpr std::string_view Types[] = {
        "image/jpeg",    "image/jpg", "image/pjpeg",  "image/png",
        "image/apng",    "image/gif", "image/webp",   "image/avif",
        "image/svg+xml", "image/bmp", "image/x-icon", "image/vnd.microsoft.icon",
    };
    const std::string_view Bare = Trim(Type.substr(0, Type.find(';')));
    return std::any_of(std::begin(Types), std::end(Types),
                       [Bare](std::string_view Known) { return SameText(Bare, Known); });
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
                    Any = true;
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

// One picture as the page gives it, before resolution: the value that stands for it and the
// values of its smaller renditions.
struct TRecord {
    std::string Best;
    std::vector<std::string> Smaller;
};

class TScan {
public:
    TScan(std::string_view Page, std::string_view PageAddress, const std::atomic<bool>* Cancel)
        : FTokens(Page, Cancel), FPageAddress(PageAddress) {}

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
    void Add(std::string_view Value) {
        if (!Trim(Value).empty() && !IsDataValue(Value)) {
            FRecords.push_back({std::string(Value), {}});
        }
    }

    void AddCss(std::string_view Css) {
        FCss.clear();
        ReadCss(Css, FCss, &FImports);
        for (const std::string& Value : FCss) {
            Add(Value);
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
        Add(FirstOf(Token, {atDataBg, atDataBackgroundImage}));
        if (const std::string_view BgSet = ValueOf(Token, atDataBgset); !BgSet.empty()) {
            Add(LargestOfBgSet(BgSet));
        }
        if (const std::string_view* Style = AttributeOf(Token, atStyle)) {
            AddCss(*Style);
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
            AddCss(Token.Text);
        } else if (Token.Name == "script" && FJsonLd) {
            for (const std::string& Value : JsonLdImages(Token.Text)) {
                Add(Value);
            }
        }
    }

    void Image(const TKnown& Token) {
        const std::string_view Src = ValueOf(Token, atSrc);
        const std::string_view Lazy = FirstOf(Token, {atDataSrc, atDataOriginal, atDataLazySrc});
        // A lazy-loading script puts its own set in place of the one the markup starts with.
        const std::string Set =
            LargestCandidate(FirstOf(Token, {atDataSrcset, atDataLazySrcset, atSrcset}));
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
        const std::string Largest =
            LargestCandidate(FirstOf(Token, {atDataSrcset, atDataLazySrcset, atSrcset}));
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
                FRecords.push_back({Set, {}});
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
            Image.Smaller.insert(Image.Smaller.begin(), std::move(Image.Best));
            Image.Best = std::move(FAnchor->Href);
        } else {
            FRecords[FAnchor->Slot].Best = std::move(FAnchor->Href);
        }
        FAnchor.reset();
    }

    TPageScan Resolved() {
        TPageScan Scan;
        Scan.Base = FBase.empty() ? std::string(FPageAddress) : FBase;
        const TAddressResolver Resolver(Scan.Base);
        // A resolved address is its own key: scheme and host are in lower case already. The
        // pictures' texts stay where they are, as the set holds views of them.
        Scan.Pictures.reserve(FRecords.size());
        TKeySet Seen(FRecords.size());
        for (TRecord& Record : FRecords) {
            if (Record.Best.empty()) {
                continue;
            }
            std::string Best = Resolver.Resolve(Record.Best);
            if (Best.empty()) {
                continue;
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
    std::vector<std::string> FCss;
    std::optional<TPictureState> FPicture;
    std::optional<TAnchorState> FAnchor;
};

} // namespace

TPageScan ScanPage(std::string_view Page, std::string_view PageAddress,
                   const std::atomic<bool>* Cancel) {
    return TScan(Page, PageAddress, Cancel).Run();
}

void ReadCss(std::string_view Css, std::vector<std::string>& Pictures,
             std::vector<std::string>* Imports) {
    TCssReader(Css, Pictures, Imports).Read();
}

std::vector<std::string> JsonLdImages(std::string_view Json) {
    std::vector<std::string> Out;
    QJsonParseError Error;
    const QJsonDocument Document = QJsonDocument::fromJson(
        QByteArray(Json.data(), static_cast<qsizetype>(Json.size())), &Error);
    if (Error.error != QJsonParseError::NoError) {
        return Out;
    }
    WalkJson(Document.isArray() ? QJsonValue(Document.array()) : QJsonValue(Document.object()),
             Out);
    return Out;
}

bool MatchesWideScreen(std::string_view Media) {
    if (Trim(Media).empty()) {
        return true;
    }
    int Depth = 0;
    size_t Start = 0;
    for (size_t I = 0; I <= Media.size(); ++I) {
        if (I == Media.size() || (Media[I] == ',' && Depth == 0)) {
            if (QueryMatches(Media.substr(Start, I - Start))) {
                return true;
            }
            Start = I + 1;
        } else if (Media[I] == '(') {
            ++Depth;
        } else if (Media[I] == ')' && Depth > 0) {
            --Depth;
        }
    }
    return false;
}

std::string LargestCandidate(std::string_view SrcSet) {
    const std::vector<TCandidate> All = Candidates(SrcSet);
    if (All.empty()) {
        return {};
    }
    const TCandidate* Best = nullptr;
    for (const TCandidate& Candidate : All) {
        if (Candidate.Width > 0 && (Best == nullptr || Candidate.Width > Best->Width)) {
            Best = &Candidate;
        }
    }
    if (Best == nullptr) {
        double BestDensity = 0;
        for (const TCandidate& Candidate : All) {
            const double Density = Candidate.Density > 0 ? Candidate.Density : 1;
            if (Best == nullptr || Density > BestDensity) {
                Best = &Candidate;
                BestDensity = Density;
            }
        }
    }
    return std::string(Best->Address);
}

bool NamesPictureFile(std::string_view Reference) {
    const std::string_view Path = Reference.substr(0, Reference.find_first_of("?#"));
    return std::any_of(
        std::begin(PictureExtensions), std::end(PictureExtensions),
        [Path](std::string_view Extension) { return EndsWithNoCase(Path, Extension); });
}

std::string MorePictureExtension(std::string_view ContentType) {
    static const std::pair<std::string_view, std::string_view> Types[] = {
        {"image/webp", ".webp"},  {"image/avif", ".avif"}, {"image/svg+xml", ".svg"},
        {"image/x-icon", ".ico"}, {"image/tiff", ".tif"},
    };
    for (const auto& [Type, Extension] : Types) {
        if (SameText(ContentType, Type)) {
            return std::string(Extension);
        }
    }
    return {};
}

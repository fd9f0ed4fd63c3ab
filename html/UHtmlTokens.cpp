#include "html/UHtmlTokens.h"

#include "html/HtmlEntities.h"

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

bool IsDigit(char C) {
    return C >= '0' && C <= '9';
}

bool IsAlnum(char C) {
    return IsAlpha(C) || IsDigit(C);
}

char Lower(char C) {
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C + ('a' - 'A')) : C;
}

bool IsOneOf(std::string_view Name, std::initializer_list<std::string_view> Names) {
    return std::find(Names.begin(), Names.end(), Name) != Names.end();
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

void AppendUtf8(std::string& Out, uint32_t Code) {
    if (Code < 0x80) {
        Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
        Out += static_cast<char>(0xC0 | (Code >> 6));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
        Out += static_cast<char>(0xE0 | (Code >> 12));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (Code >> 18));
        Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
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

// FNV-1a with a final mix: FNV's low bits, which pick a slot, are weak for names that differ in
// their last bytes.
uint32_t HashOf(std::string_view Key) {
    uint32_t Hash = 2166136261u;
    for (const char C : Key) {
        Hash = (Hash ^ static_cast<uint8_t>(C)) * 16777619u;
    }
    Hash ^= Hash >> 16;
    Hash *= 0x85EBCA6Bu;
    Hash ^= Hash >> 13;
    Hash *= 0xC2B2AE35u;
    return Hash ^ (Hash >> 16);
}

// What a numeric character reference stands for: the code points the Standard maps elsewhere
// (NUL, surrogates, beyond Unicode, and the C1 controls that windows-1252 gives a glyph).
uint32_t NumericReferenceCode(uint32_t Code) {
    static constexpr uint16_t Windows1252[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    if (Code == 0 || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) {
        return 0xFFFD;
    }
    if (Code >= 0x80 && Code <= 0x9F && Windows1252[Code - 0x80] != 0) {
        return Windows1252[Code - 0x80];
    }
    return Code;
}

// Reads the character reference whose '&' is at Value[At - 1] and appends what it stands for
// in an attribute value; returns where reading goes on. A reference that is not one appends the
// '&' alone, and the bytes after it are read as ordinary text again.
size_t AppendReference(std::string_view Value, size_t At, std::string& Out) {
    if (At < Value.size() && Value[At] == '#') {
        size_t I = At + 1;
        const bool Hex = I < Value.size() && (Value[I] | 0x20) == 'x';
        I += Hex ? 1 : 0;
        const size_t Digits = I;
        uint32_t Code = 0;
        for (; I < Value.size(); ++I) {
            const char C = Value[I];
            uint32_t Digit = 0;
            if (IsDigit(C)) {
                Digit = static_cast<uint32_t>(C - '0');
            } else if (Hex && (C | 0x20) >= 'a' && (C | 0x20) <= 'f') {
                Digit = static_cast<uint32_t>((C | 0x20) - 'a' + 10);
            } else {
                break;
            }
            // Saturates above Unicode's range, so that endless digits cannot overflow.
            Code = std::min<uint32_t>(Code * (Hex ? 16 : 10) + Digit, 0x110000);
        }
        if (I == Digits) {
            Out += '&';
            return At;
        }
        if (I < Value.size() && Value[I] == ';') {
            ++I;
        }
        AppendUtf8(Out, NumericReferenceCode(Code));
        return I;
    }
    if (At < Value.size() && IsAlnum(Value[At])) {
        std::string_view Text;
        const size_t Length = MatchHtmlEntity(Value.substr(At), Text);
        const size_t After = At + Length;
        // In an attribute a name without its semicolon that runs on into '=' or an alphanumeric
        // is left as written, so that query strings such as "?a=1&copy=2" survive.
        if (Length == 0 || (Value[After - 1] != ';' && After < Value.size() &&
                            (Value[After] == '=' || IsAlnum(Value[After])))) {
            Out += '&';
            return At;
        }
        Out += Text;
        return After;
    }
    Out += '&';
    return At;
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
            I = AppendReference(Raw, I, Out);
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

// The stack of open elements, kept only as far as it decides an element's namespace, where
// template content begins and ends, and whether a tag switches the tokenizer to raw text. Every
// element is found again in constant time: each frame links to the frame below it of the same
// name, and carries the nearest HTML frame, scope boundaries and special element below it.
struct THtmlTokenizer::TTree {
    enum : uint8_t { fkHtmlPoint = 1, fkTextPoint = 2, fkAnnotation = 4 };
    enum : uint8_t {
        nfScope = 1,
        nfSpecial = 2,
        nfFormatting = 4,
        nfClosesP = 8,
        nfNeverOpen = 16,
        nfTablePart = 32,
        nfBreakout = 64
    };
    struct TFrame {
        int Name;
        int SameBelow;
        int Html;
        int Boundary;
        int TableBoundary;
        int Special;
        int Templates;
        THtmlSpace Space;
        uint8_t Kind;
    };

    std::vector<TFrame> Open;
    // The names seen, each with its id: an open-addressing table of ids (-1: empty).
    std::vector<std::string> Names;
    std::vector<int> NameSlots = std::vector<int>(256, -1);
    std::vector<int> TopHtml;
    std::vector<int> TopForeign;
    // What the tree builder makes of an HTML element of each name.
    std::vector<uint8_t> Flags;
    // The text that follows an HTML element's start tag.
    std::vector<TText> TextAfter;
    int TemplateId{Id("template")};
    int TableId{Id("table")};
    int PId{Id("p")};
    int SvgId{Id("svg")};
    int MathId{Id("math")};
    int ImageId{Id("image")};
    int ImgId{Id("img")};
    int FontId{Id("font")};
    int MglyphId{Id("mglyph")};
    int MalignmarkId{Id("malignmark")};
    int ColId{Id("col")};
    int TdId{Id("td")};
    int ThId{Id("th")};
    int TrId{Id("tr")};
    int TbodyId{Id("tbody")};
    int TheadId{Id("thead")};
    int TfootId{Id("tfoot")};

    TTree() {
        for (const char* Name :
             {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"}) {
            Flags[static_cast<size_t>(Id(Name))] |= nfScope;
        }
        for (const char* Name :
             {"address",    "applet",   "area",       "article",  "aside",   "base",
              "basefont",   "bgsound",  "blockquote", "body",     "br",      "button",
              "caption",    "center",   "col",        "colgroup", "dd",      "details",
              "dir",        "div",      "dl",         "dt",       "embed",   "fieldset",
              "figcaption", "figure",   "footer",     "form",     "frame",   "frameset",
              "h1",         "h2",       "h3",         "h4",       "h5",      "h6",
              "head",       "header",   "hgroup",     "hr",       "html",    "iframe",
              "img",        "input",    "keygen",     "li",       "link",    "listing",
              "main",       "marquee",  "menu",       "meta",     "nav",     "noembed",
              "noframes",   "noscript", "object",     "ol",       "p",       "param",
              "plaintext",  "pre",      "script",     "search",   "section", "select",
              "source",     "style",    "summary",    "table",    "tbody",   "td",
              "template",   "textarea", "tfoot",      "th",       "thead",   "title",
              "tr",         "track",    "ul",         "wbr",      "xmp"}) {
            Flags[static_cast<size_t>(Id(Name))] |= nfSpecial;
        }
        for (const char* Name : {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small",
                                 "strike", "strong", "tt", "u"}) {
            Flags[static_cast<size_t>(Id(Name))] |= nfFormatting;
        }
        for (const char* Name :
             {"address", "article", "aside",   "blockquote", "center",     "details", "dialog",
              "dir",     "div",     "dl",      "fieldset",   "figcaption", "figure",  "footer",
              "header",  "hgroup",  "main",    "menu",       "nav",        "ol",      "p",
              "search",  "section", "summary", "ul",         "h1",         "h2",      "h3",
              "h4",      "h5",      "h6",      "pre",        "listing",    "form",    "plaintext",
              "xmp",     "hr",      "li",      "dd",         "dt"}) {
            Flags[static_cast<size_t>(Id(Name))] |= nfClosesP;
        }
        // Void elements, and the ones that exist once and take the attributes of later tags.
        for (const char* Name :
             {"area",  "base",   "basefont", "bgsound", "br",     "col",  "embed",
              "frame", "hr",     "img",      "input",   "keygen", "link", "meta",
              "param", "source", "track",    "wbr",     "html",   "head", "body"}) {
            Flags[static_cast<size_t>(Id(Name))] |= nfNeverOpen;
        }
        for (const char* Name :
             {"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"}) {
            Flags[static_cast<size_t>(Id(Name))] |= nfTablePart;
        }
        for (const char* Name :
             {"b",       "big",   "blockquote", "body",   "br",     "center", "code", "dd",
              "div",     "dl",    "dt",         "em",     "embed",  "h1",     "h2",   "h3",
              "h4",      "h5",    "h6",         "head",   "hr",     "i",      "img",  "li",
              "listing", "menu",  "meta",       "nobr",   "ol",     "p",      "pre",  "ruby",
              "s",       "small", "span",       "strong", "strike", "sub",    "sup",  "table",
              "tt",      "u",     "ul",         "var"}) {
            Flags[static_cast<size_t>(Id(Name))] |= nfBreakout;
        }
        TextAfter[static_cast<size_t>(Id("title"))] = TText::ttRcData;
        TextAfter[static_cast<size_t>(Id("textarea"))] = TText::ttRcData;
        for (const char* Name : {"style", "xmp", "iframe", "noembed", "noframes", "noscript"}) {
            TextAfter[static_cast<size_t>(Id(Name))] = TText::ttRawText;
        }
        TextAfter[static_cast<size_t>(Id("script"))] = TText::ttScript;
        TextAfter[static_cast<size_t>(Id("plaintext"))] = TText::ttPlainText;
    }

    // Tag names are short: compared in place rather than by a call.
    static bool SameName(const std::string& Known, std::string_view Name) {
        if (Known.size() != Name.size()) {
            return false;
        }
        for (size_t I = 0; I < Name.size(); ++I) {
            if (Known[I] != Name[I]) {
                return false;
            }
        }
        return true;
    }

    // The slot of Name: where its id is, or the empty slot where it would go.
    size_t SlotOf(std::string_view Name) const {
        const size_t Mask = NameSlots.size() - 1;
        size_t At = HashOf(Name) & Mask;
        while (NameSlots[At] >= 0 && !SameName(Names[static_cast<size_t>(NameSlots[At])], Name)) {
            At = (At + 1) & Mask;
        }
        return At;
    }

    // The id of Name, given it on first sight.
    int Id(std::string_view Name) {
        const size_t At = SlotOf(Name);
        if (NameSlots[At] >= 0) {
            return NameSlots[At];
        }
        const int New = static_cast<int>(Names.size());
        Names.emplace_back(Name);
        NameSlots[At] = New;
        TopHtml.push_back(-1);
        TopForeign.push_back(-1);
        Flags.push_back(0);
        TextAfter.push_back(TText::ttData);
        if (Names.size() * 2 > NameSlots.size()) {
            NameSlots.assign(NameSlots.size() * 2, -1);
            for (size_t I = 0; I < Names.size(); ++I) {
                NameSlots[SlotOf(Names[I])] = static_cast<int>(I);
            }
        }
        return New;
    }

    // The id of Name; -1 for a name never seen, which no open element has.
    int Find(std::string_view Name) const { return NameSlots[SlotOf(Name)]; }

    int Templates() const { return Open.empty() ? 0 : Open.back().Templates; }

    void Push(int Name, THtmlSpace Space, uint8_t Kind) {
        const int Index = static_cast<int>(Open.size());
        const TFrame* Below = Open.empty() ? nullptr : &Open.back();
        const bool Template = Space == THtmlSpace::hsHtml && Name == TemplateId;
        // Past a depth no page needs, HTML elements are not followed, as browsers cap the depth
        // of their trees too; templates and foreign elements, which decide what the tags mean,
        // still are.
        constexpr size_t MaxHtmlDepth = 1 << 16;
        if (Open.size() >= MaxHtmlDepth && Space == THtmlSpace::hsHtml && !Template) {
            return;
        }
        std::vector<int>& Top = Space == THtmlSpace::hsHtml ? TopHtml : TopForeign;
        TFrame Frame{};
        Frame.Name = Name;
        Frame.SameBelow = Top[Name];
        Frame.Html = Space == THtmlSpace::hsHtml ? Index : Below ? Below->Html : -1;
        const uint8_t Of = Space == THtmlSpace::hsHtml ? Flags[static_cast<size_t>(Name)] : 0;
        const bool Table = Space == THtmlSpace::hsHtml && Name == TableId;
        // The foreign elements that are integration points end scopes and are special too.
        Frame.Boundary = (Of & nfScope) || Kind != 0 ? Index : Below ? Below->Boundary : -1;
        Frame.TableBoundary = Template || Table ? Index : Below ? Below->TableBoundary : -1;
        Frame.Special = (Of & nfSpecial) || Kind != 0 ? Index : Below ? Below->Special : -1;
        Frame.Templates = (Below ? Below->Templates : 0) + (Template ? 1 : 0);
        Frame.Space = Space;
        Frame.Kind = Kind;
        Top[Name] = Index;
        Open.push_back(Frame);
    }

    // Closes the element at Index and everything opened after it.
    void PopTo(int Index) {
        while (static_cast<int>(Open.size()) > Index) {
            const TFrame& Frame = Open.back();
            (Frame.Space == THtmlSpace::hsHtml ? TopHtml : TopForeign)[Frame.Name] =
                Frame.SameBelow;
            Open.pop_back();
        }
    }

    bool InForeignContent() const {
        return !Open.empty() && Open.back().Space != THtmlSpace::hsHtml;
    }

    bool BreaksOut(int Name, const THtmlToken& Token) const {
        if (Name == FontId) {
            return std::any_of(Token.Attributes.begin(), Token.Attributes.end(), [](const auto& A) {
                return A.Name == "color" || A.Name == "face" || A.Name == "size";
            });
        }
        return (Flags[static_cast<size_t>(Name)] & nfBreakout) != 0;
    }

    // Sets the token's namespace and template depth, and opens its element. Returns the text
    // that follows the tag.
    TText StartTag(THtmlToken& Token) {
        int Name = Id(Token.Name);
        const TFrame* Top = Open.empty() ? nullptr : &Open.back();
        bool Html = !Top || Top->Space == THtmlSpace::hsHtml || (Top->Kind & fkHtmlPoint) ||
                    ((Top->Kind & fkTextPoint) && Name != MglyphId && Name != MalignmarkId) ||
                    ((Top->Kind & fkAnnotation) && Name == SvgId);
        if (!Html && BreaksOut(Name, Token)) {
            // The tree builder pops the foreign elements and reads the tag again as HTML.
            while (InForeignContent() && (Open.back().Kind & (fkHtmlPoint | fkTextPoint)) == 0) {
                PopTo(static_cast<int>(Open.size()) - 1);
            }
            Html = true;
        }
        Token.TemplateDepth = Templates();
        if (!Html) {
            Token.Space = Top->Space;
            if (!Token.SelfClosing) {
                Push(Name, Token.Space, ForeignKind(Token));
            }
            return TText::ttData;
        }
        if (Name == ImageId) {
            Token.Name = "img";
            Name = ImgId;
        }
        if (Name == SvgId || Name == MathId) {
            Token.Space = Name == SvgId ? THtmlSpace::hsSvg : THtmlSpace::hsMathMl;
            if (!Token.SelfClosing) {
                Push(Name, Token.Space, 0);
            }
            return TText::ttData;
        }
        Token.Space = THtmlSpace::hsHtml;
        const uint8_t Of = Flags[static_cast<size_t>(Name)];
        if (Of & nfClosesP) {
            const int P = TopHtml[static_cast<size_t>(PId)];
            if (P >= 0 && P >= Open.back().Boundary) {
                PopTo(P);
            }
        }
        if (Of & nfTablePart) {
            OpenTablePart(Name);
        } else if ((Of & nfNeverOpen) == 0) {
            // An HTML element ignores its self-closing flag.
            Push(Name, THtmlSpace::hsHtml, 0);
        }
        return TextAfter[static_cast<size_t>(Name)];
    }

    // A cell, row or row group closes the open one of its kind, as the table modes of the tree
    // builder do; outside a table, where the tree builder drops them, they open nothing.
    void OpenTablePart(int Name) {
        const int Table = TopHtml[TableId];
        const int Boundary = Open.empty() ? -1 : Open.back().TableBoundary;
        if (Table < 0 || Table < Boundary) {
            if (Templates() > 0 && Name != ColId) {
                Push(Name, THtmlSpace::hsHtml, 0);
            }
            return;
        }
        int Keep = Table;
        const auto KeepAbove = [&](int Part) { Keep = std::max(Keep, TopHtml[Part]); };
        if (Name == TdId || Name == ThId) {
            KeepAbove(TrId);
        }
        if (Name == TdId || Name == ThId || Name == TrId) {
            KeepAbove(TbodyId);
            KeepAbove(TheadId);
            KeepAbove(TfootId);
        }
        PopTo(Keep + 1);
        if (Name != ColId) {
            Push(Name, THtmlSpace::hsHtml, 0);
        }
    }

    // Sets the token's namespace and template depth, and closes what it closes.
    void EndTag(THtmlToken& Token) {
        Token.Space = THtmlSpace::hsHtml;
        Token.TemplateDepth = Templates();
        if (Open.empty()) {
            return;
        }
        const int Name = Find(Token.Name);
        if (InForeignContent()) {
            if (Token.Name == "br" || Token.Name == "p") {
                while (InForeignContent() &&
                       (Open.back().Kind & (fkHtmlPoint | fkTextPoint)) == 0) {
                    PopTo(static_cast<int>(Open.size()) - 1);
                }
            } else {
                // The foreign elements above the nearest HTML one are searched by name; past
                // them the tag is read as in HTML.
                const int Match = Name < 0 ? -1 : TopForeign[Name];
                if (Match >= 0 && Match > Open.back().Html) {
                    Token.Space = Open[Match].Space;
                    PopTo(Match);
                    Token.TemplateDepth = Templates();
                    return;
                }
            }
        }
        const int Match = Name < 0 ? -1 : TopHtml[Name];
        if (Match < 0) {
            Token.TemplateDepth = Templates();
            return;
        }
        const TFrame& Top = Open.back();
        const uint8_t Of = Flags[static_cast<size_t>(Name)];
        bool Close = false;
        if (Name == TemplateId) {
            Close = true;
        } else if (Name == TableId || (Of & nfTablePart)) {
            Close = Match >= Top.TableBoundary;
        } else if (Of & nfFormatting) {
            // With a special element inside, the adoption agency moves that one out of the
            // formatting element and leaves it open.
            Close = Match >= Top.Boundary && Top.Special <= Match;
        } else if (Of & nfSpecial) {
            Close = Match >= Top.Boundary;
        } else {
            // Any other end tag finds its element only before a special element.
            Close = Top.Special <= Match;
        }
        if (Close) {
            PopTo(Match);
        }
        Token.TemplateDepth = Templates();
    }

    static uint8_t ForeignKind(const THtmlToken& Token) {
        if (Token.Space == THtmlSpace::hsSvg) {
            return IsOneOf(Token.Name, {"foreignobject", "desc", "title"}) ? fkHtmlPoint : 0;
        }
        if (IsOneOf(Token.Name, {"mi", "mo", "mn", "ms", "mtext"})) {
            return fkTextPoint;
        }
        if (Token.Name != "annotation-xml") {
            return 0;
        }
        for (const THtmlAttribute& A : Token.Attributes) {
            if (A.Name == "encoding") {
                std::string Encoding;
                AppendName(Encoding, A.Value);
                if (Encoding == "text/html" || Encoding == "application/xhtml+xml") {
                    return fkAnnotation | fkHtmlPoint;
                }
            }
        }
        return fkAnnotation;
    }
};

THtmlTokenizer::THtmlTokenizer(std::string_view Page, const std::atomic<bool>* Cancel)
    : FPage(Page), FCancel(Cancel), FTree(std::make_unique<TTree>()) {}

THtmlTokenizer::~THtmlTokenizer() = default;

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
        const uint32_t Hash = HashOf(List[I].Name);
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

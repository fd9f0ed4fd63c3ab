// The stack of open elements that the tokenizer keeps beside its tags.

#include "html/UOpenElements.h"

#include <algorithm>

namespace {

// Follows which elements are open while tags stream by, giving each tag its namespace and template
// depth and each start tag the kind of text after it. Names become small integers that index
// tables of flags, text kinds and the innermost open element of that name. Each frame of the stack
// also carries the indices of the nearest boundaries at or below it, so scope questions are index
// comparisons instead of walks down the stack. Push and PopTo make the changes to the stack and
// keep those tables in step with it; StartTag and EndTag decide what to push and pop.
bool IsOneOf(std::string_view Name, std::initializer_list<std::string_view> Names) {
    return std::find(Names.begin(), Names.end(), Name) != Names.end();
}

// Whether Text is Lower (ASCII lower case) in any letter case.
bool SameLower(std::string_view Text, std::string_view Lower) {
    // The sizes are compared first because std::equal reads as many bytes of Lower as Text has.
    return Text.size() == Lower.size() &&
           std::equal(Text.begin(), Text.end(), Lower.begin(), [](char A, char B) {
               return (A >= 'A' && A <= 'Z' ? static_cast<char>(A + ('a' - 'A')) : A) == B;
           });
}

} // namespace

// FNV-1a with a final mix: FNV's low bits, which pick a slot, are weak for names that differ in
// their last bytes.
uint32_t HtmlNameHash(std::string_view Key) {
    uint32_t Hash = 2166136261u;
    for (const char C : Key) {
        // Without the cast, bytes from 0x80 up would be sign-extended where char is signed and
        // hash differently there.
        Hash = (Hash ^ static_cast<uint8_t>(C)) * 16777619u;
    }
    Hash ^= Hash >> 16;
    Hash *= 0x85EBCA6Bu;
    Hash ^= Hash >> 13;
    Hash *= 0xC2B2AE35u;
    return Hash ^ (Hash >> 16);
}

// Gives the known names their ids and properties. The flags are or-ed in because a name can be in
// several lists: "table" ends scopes, is special and breaks out of foreign content. Registering a
// name here does not mark it as seen.
TOpenElements::TOpenElements() {
    for (const char* Name :
         {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"}) {
        Flags[static_cast<size_t>(Id(Name))] |= nfScope;
    }
    for (const char* Name :
         {"address", "applet",     "area",     "article",    "aside",     "base",     "basefont",
          "bgsound", "blockquote", "body",     "br",         "button",    "caption",  "center",
          "col",     "colgroup",   "dd",       "details",    "dir",       "div",      "dl",
          "dt",      "embed",      "fieldset", "figcaption", "figure",    "footer",   "form",
          "frame",   "frameset",   "h1",       "h2",         "h3",        "h4",       "h5",
          "h6",      "head",       "header",   "hgroup",     "hr",        "html",     "iframe",
          "img",     "input",      "keygen",   "li",         "link",      "listing",  "main",
          "marquee", "menu",       "meta",     "nav",        "noembed",   "noframes", "noscript",
          "object",  "ol",         "p",        "param",      "plaintext", "pre",      "script",
          "search",  "section",    "select",   "source",     "style",     "summary",  "table",
          "tbody",   "td",         "template", "textarea",   "tfoot",     "th",       "thead",
          "title",   "tr",         "track",    "ul",         "wbr",       "xmp"}) {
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
    for (const char* Name : {"area",  "base",   "basefont", "bgsound", "br",     "col",  "embed",
                             "frame", "hr",     "img",      "input",   "keygen", "link", "meta",
                             "param", "source", "track",    "wbr",     "html",   "head", "body"}) {
        // "hr" is also in the list above, so it closes an open p although it is never pushed
        // itself.
        Flags[static_cast<size_t>(Id(Name))] |= nfNeverOpen;
    }
    for (const char* Name :
         {"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"}) {
        Flags[static_cast<size_t>(Id(Name))] |= nfTablePart;
    }
    for (const char* Name :
         {"b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
          "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
          "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
          "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
          "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"}) {
        // "font" is missing here because it breaks out only with certain attributes, which
        // BreaksOut checks.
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

inline bool TOpenElements::SameName(const std::string& Known, std::string_view Name) {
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

// Returns the id of a name, adding it when new. The per-name tables grow together, so an id is a
// valid index into each of them.
inline int TOpenElements::Id(std::string_view Name) {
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
    Seen.push_back(0);
    TextAfter.push_back(TText::ttData);
    // Keeps the table at most half full, so a probe always meets a free slot and ends. With 64
    // slots, the 33rd name doubles it to 128. Slots depend on the size, so all names are placed
    // anew, while their ids stay.
    if (Names.size() * 2 > NameSlots.size()) {
        NameSlots.assign(NameSlots.size() * 2, -1);
        for (size_t I = 0; I < Names.size(); ++I) {
            NameSlots[SlotOf(Names[I])] = static_cast<int>(I);
        }
    }
    return New;
}

// Returns the slot that holds Name or, failing that, the free slot where it belongs, so it serves
// lookup and insertion. The mask works only for a power-of-two size: with 64 slots, hash 130
// starts at slot 2 and collisions move on to 3, 4 and so on, wrapping at the end.
inline size_t TOpenElements::SlotOf(std::string_view Name) const {
    const size_t Mask = NameSlots.size() - 1;
    size_t At = HtmlNameHash(Name) & Mask;
    while (NameSlots[At] >= 0 && !SameName(Names[static_cast<size_t>(NameSlots[At])], Name)) {
        At = (At + 1) & Mask;
    }
    return At;
}

// Puts an element on the stack with its cached indices: each one is the element itself if it
// qualifies, else the value of the frame below, or -1 when there is none.
inline void TOpenElements::Push(int Name, THtmlSpace Space, uint8_t Kind) {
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
    // HTML and foreign elements of one name are tracked apart, so an SVG title is not taken for an
    // HTML one.
    std::vector<int>& Top = Space == THtmlSpace::hsHtml ? TopHtml : TopForeign;
    TFrame Frame{};
    Frame.Name = Name;
    // Links to the next lower open element of the same name. With a div at 2 and a new one at 5,
    // SameBelow is 2 and the table then says 5; popping puts 2 back.
    Frame.SameBelow = Top[Name];
    Frame.Html = Space == THtmlSpace::hsHtml ? Index : Below ? Below->Html : -1;
    // The flags describe HTML elements; a foreign element that shares such a name gets none of
    // them.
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
    // Must come last: adding a frame can move the stack and leave Below dangling.
    Open.push_back(Frame);
}

// Closes elements until Index are left, so the one at Index goes too. Going from the top down lets
// each SameBelow restore its table entry in turn, ending at the innermost element that stays open.
inline void TOpenElements::PopTo(int Index) {
    while (static_cast<int>(Open.size()) > Index) {
        const TFrame& Frame = Open.back();
        (Frame.Space == THtmlSpace::hsHtml ? TopHtml : TopForeign)[Frame.Name] = Frame.SameBelow;
        Open.pop_back();
    }
}

// An integration point is itself a foreign element, so this is true directly inside one, even
// though most tags there are read as HTML.
bool TOpenElements::InForeignContent() const {
    return !Open.empty() && Open.back().Space != THtmlSpace::hsHtml;
}

inline bool TOpenElements::BreaksOut(int Name, const THtmlToken& Token) const {
    if (Name == FontId) {
        return std::any_of(Token.Attributes.begin(), Token.Attributes.end(), [](const auto& A) {
            return A.Name == "color" || A.Name == "face" || A.Name == "size";
        });
    }
    return (Flags[static_cast<size_t>(Name)] & nfBreakout) != 0;
}

// Settles how a start tag is read, updates the stack and returns the kind of text that follows.
// The token's name, attributes and self-closing flag must be filled in, since they decide the
// namespace; its Space, TemplateDepth and possibly Name are written here.
TOpenElements::TText TOpenElements::StartTag(THtmlToken& Token) {
    int Name = Id(Token.Name);
    Seen[static_cast<size_t>(Name)] = 1;
    const TFrame* Top = Open.empty() ? nullptr : &Open.back();
    // Whether the tag follows the HTML rules. Integration points let HTML in: in svg, title, b the
    // b is HTML. Inside a MathML text point mglyph and malignmark stay MathML, and a plain
    // annotation-xml lets only svg through.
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
    // Taken before the push, so an outermost template tag reports 0 and the tags in its content
    // report 1.
    Token.TemplateDepth = Templates();
    if (!Html) {
        // Top is still valid here, because the popping above happens only on the way to Html being
        // true.
        Token.Space = Top->Space;
        if (!Token.SelfClosing) {
            Push(Name, Token.Space, ForeignKind(Token));
        }
        // Foreign elements never switch the text: a style or title inside svg is followed by
        // ordinary markup.
        return TText::ttData;
    }
    // Comes after the foreign branch, so an SVG image keeps its name.
    if (Name == ImageId) {
        Token.Name = "img";
        Name = ImgId;
        Seen[static_cast<size_t>(Name)] = 1;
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
        // A p is closed only if no scope boundary lies above it. With p at 0 and b at 1, a div
        // closes both. With p at 0 and object at 1, the boundary is 1 and the p stays open. The
        // first test also guards against an empty stack.
        if (P >= 0 && P >= Open.back().Boundary) {
            PopTo(P);
        }
    }
    // Tested before nfNeverOpen because "col" has both flags and must still close the parts open
    // in its table.
    if (Of & nfTablePart) {
        OpenTablePart(Name);
    } else if ((Of & nfNeverOpen) == 0) {
        // An HTML element ignores its self-closing flag.
        Push(Name, THtmlSpace::hsHtml, 0);
    }
    return TextAfter[static_cast<size_t>(Name)];
}

// Places a table part by closing whatever is open in the current table down to the parent this
// part needs.
inline void TOpenElements::OpenTablePart(int Name) {
    const int Table = TopHtml[TableId];
    const int Boundary = Open.empty() ? -1 : Open.back().TableBoundary;
    // A table below the nearest template does not count: with table at 0 and template at 1, a tr
    // in the template is outside that table. Such a part is pushed if a template is open and
    // otherwise ignored.
    if (Table < 0 || Table < Boundary) {
        if (Templates() > 0 && Name != ColId) {
            Push(Name, THtmlSpace::hsHtml, 0);
        }
        return;
    }
    int Keep = Table;
    // Taking the highest index also discards rows and sections of an outer table, as they lie
    // below Table. With table 0, tbody 1, tr 2 and td 3, a new td keeps up to 2 and replaces the
    // old td; a new tr keeps up to 1 and closes both tr and td.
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

// Finds the element an end tag closes and pops it with everything above it. A tag that matches
// nothing, or is blocked by a boundary, leaves the HTML elements as they are.
void TOpenElements::EndTag(THtmlToken& Token) {
    Token.Space = THtmlSpace::hsHtml;
    Token.TemplateDepth = Templates();
    if (Open.empty()) {
        return;
    }
    const int Name = Find(Token.Name);
    if (InForeignContent()) {
        // These two end tags break out of foreign content just as the breakout start tags do.
        if (Token.Name == "br" || Token.Name == "p") {
            while (InForeignContent() && (Open.back().Kind & (fkHtmlPoint | fkTextPoint)) == 0) {
                PopTo(static_cast<int>(Open.size()) - 1);
            }
        } else {
            // The foreign elements above the nearest HTML one are searched by name; past
            // them the tag is read as in HTML.
            const int Match = Name < 0 ? -1 : TopForeign[Name];
            // With svg 0, foreignobject 1, div 2, svg 3 and g 4, the nearest HTML element is 2. An
            // svg end tag closes 3, but a foreignobject end tag finds 1, which is below 2, and
            // goes on to the HTML lookup.
            if (Match >= 0 && Match > Open.back().Html) {
                // Read before PopTo removes that frame.
                Token.Space = Open[Match].Space;
                PopTo(Match);
                Token.TemplateDepth = Templates();
                return;
            }
        }
    }
    const int Match = Name < 0 ? -1 : TopHtml[Name];
    // Also protects the Open.back() below, since breaking out of foreign content may have emptied
    // the stack.
    if (Match < 0) {
        Token.TemplateDepth = Templates();
        return;
    }
    const TFrame& Top = Open.back();
    const uint8_t Of = Flags[static_cast<size_t>(Name)];
    bool Close = false;
    if (Name == TemplateId) {
        // No boundary holds a template end tag back; it closes up to the innermost open template.
        Close = true;
    } else if (Name == TableId || (Of & nfTablePart)) {
        // Keeps an end tag within its own table: with table 0, tr 1, td 2 and table 3, a tr end
        // tag finds 1, which is below 3, and is ignored.
        Close = Match >= Top.TableBoundary;
    } else if (Of & nfFormatting) {
        // With a special element inside, the adoption agency moves that one out of the
        // formatting element and leaves it open.
        Close = Match >= Top.Boundary && Top.Special <= Match;
    } else if (Of & nfSpecial) {
        // Ordinary elements in between do not matter: with div 0 and span 1, the div end tag
        // closes both.
        Close = Match >= Top.Boundary;
    } else {
        // Any other end tag finds its element only before a special element.
        Close = Top.Special <= Match;
    }
    if (Close) {
        PopTo(Match);
    }
    // Read after popping, so the end tag of an outermost template reports 0, as its start tag did.
    Token.TemplateDepth = Templates();
}

// Tells whether a foreign element is an integration point. Token.Space must already be set, since
// the same name can mean different things in SVG and MathML.
inline uint8_t TOpenElements::ForeignKind(const THtmlToken& Token) {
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
            if (SameLower(A.Value, "text/html") || SameLower(A.Value, "application/xhtml+xml")) {
                // With an HTML encoding every start tag inside is read as HTML; without one, only
                // svg gets that treatment.
                return fkAnnotation | fkHtmlPoint;
            }
        }
    }
    return fkAnnotation;
}

// The names come in the order their ids were given, not in page order. The views point into this
// object's own strings and must not outlive it.
std::vector<std::string_view> TOpenElements::SeenNames() const {
    std::vector<std::string_view> Out;
    for (size_t I = 0; I < Names.size(); ++I) {
        if (Seen[I] != 0) {
            Out.emplace_back(Names[I]);
        }
    }
    return Out;
}

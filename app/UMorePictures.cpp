#include "app/UMorePictures.h"

#include "app/URunFiles.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <gumbo.h>
#include <initializer_list>
#include <unordered_set>
#include <vector>

namespace {

std::string LowerAsciiOf(std::string_view S) {
    std::string Out(S);
    for (char& C : Out) {
        C = AsciiLower(C);
    }
    return Out;
}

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

// ---- The references of one element ----

constexpr std::string_view PictureExtensions[] = {".jpg",  ".jpeg", ".png", ".gif",
                                                  ".webp", ".avif", ".bmp"};

std::string_view AttributeOf(const GumboElement& Element, const char* Name) {
    const GumboAttribute* Attribute = gumbo_get_attribute(&Element.attributes, Name);
    return Attribute == nullptr ? std::string_view() : std::string_view(Attribute->value);
}

// Adds the picture files that the url(...) values of a piece of CSS name.
void AddCssUrls(std::string_view Css, std::vector<std::string>& Out) {
    for (size_t I = 0; I + 4 <= Css.size(); ++I) {
        if (!StartsWithNoCase(Css.substr(I), "url(")) {
            continue;
        }
        size_t J = I + 4;
        while (J < Css.size() && IsHtmlSpace(Css[J])) {
            ++J;
        }
        size_t End;
        if (J < Css.size() && (Css[J] == '"' || Css[J] == '\'')) {
            const char Quote = Css[J++];
            End = Css.find(Quote, J);
        } else {
            End = Css.find(')', J);
        }
        if (End == std::string_view::npos) {
            return;
        }
        const std::string_view Value = Css.substr(J, End - J);
        if (NamesPictureFile(Trim(Value))) {
            Out.emplace_back(Value);
        }
        I = End;
    }
}

// The raw values one element gives, in the order of the setting's kinds.
void ElementValues(const GumboNode& Node, std::vector<std::string>& Out) {
    const GumboElement& Element = Node.v.element;
    const GumboTag Tag = Element.tag;
    if (Tag == GUMBO_TAG_IMG || Tag == GUMBO_TAG_SOURCE) {
        if (const std::string_view SrcSet = AttributeOf(Element, "srcset"); !SrcSet.empty()) {
            Out.push_back(LargestCandidate(SrcSet));
        }
    }
    if (Tag == GUMBO_TAG_IMG) {
        for (const char* Name : {"data-src", "data-original", "data-lazy-src"}) {
            if (const GumboAttribute* Attribute = gumbo_get_attribute(&Element.attributes, Name)) {
                Out.emplace_back(Attribute->value);
            }
        }
        if (const std::string_view SrcSet = AttributeOf(Element, "data-srcset"); !SrcSet.empty()) {
            Out.push_back(LargestCandidate(SrcSet));
        }
    } else if (Tag == GUMBO_TAG_A) {
        const std::string_view Href = AttributeOf(Element, "href");
        if (NamesPictureFile(Trim(Href))) {
            Out.emplace_back(Href);
        }
    } else if (Tag == GUMBO_TAG_META) {
        const std::string_view Property = Trim(AttributeOf(Element, "property"));
        const std::string_view Name = Trim(AttributeOf(Element, "name"));
        if (SameText(Property, "og:image") || SameText(Name, "twitter:image")) {
            if (const GumboAttribute* Content =
                    gumbo_get_attribute(&Element.attributes, "content")) {
                Out.emplace_back(Content->value);
            }
        }
    } else if (Tag == GUMBO_TAG_STYLE) {
        for (unsigned I = 0; I < Element.children.length; ++I) {
            const auto* Child = static_cast<const GumboNode*>(Element.children.data[I]);
            if (Child->type == GUMBO_NODE_TEXT || Child->type == GUMBO_NODE_WHITESPACE) {
                AddCssUrls(Child->v.text.text, Out);
            }
        }
    }
    AddCssUrls(AttributeOf(Element, "style"), Out);
}

// A reference as the run takes it: trimmed, without the tabs and line breaks that a URL
// parser drops, with spaces written as ListImages writes them. Empty for a value to leave out.
std::string Cleaned(std::string_view Value) {
    Value = Trim(Value);
    if (Value.empty() || StartsWithNoCase(Value, "data:")) {
        return {};
    }
    std::string Out;
    Out.reserve(Value.size());
    for (const char C : Value) {
        if (C == ' ') {
            Out.append("%20");
        } else if (C != '\t' && C != '\n' && C != '\r') {
            Out.push_back(C);
        }
    }
    return Out;
}

// ---- The page, slice by slice ----

// The tree builder grows its stack of open elements with every formatting element left open
// (an unclosed <b> is reopened around everything after it), and its scope checks walk that
// stack, so one parse of a large page with such markup takes time that grows with the square
// of its size. The page is parsed in slices instead, each a document of its own that ends
// where the last start tag of the slice before began; a start tag that the tokenizer met in
// its data state begins the next slice in the same state. A slice holding no such tag past
// its start (one long script) is parsed again twice as long.
constexpr size_t SliceBytes = 16 * 1024;

constexpr unsigned NotFromTheSource =
    GUMBO_INSERTION_BY_PARSER | GUMBO_INSERTION_CONVERTED_FROM_END_TAG |
    GUMBO_INSERTION_FROM_ISINDEX | GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT |
    GUMBO_INSERTION_ADOPTION_AGENCY_CLONED;

// The offset in Slice of the start tag that made Node, or npos for a node the parser made.
size_t SourceOffset(const GumboNode& Node, std::string_view Slice) {
    const GumboStringPiece& Tag = Node.v.element.original_tag;
    if ((Node.parse_flags & NotFromTheSource) != 0 || Tag.data == nullptr || Tag.length < 2 ||
        Tag.data[1] == '/' || Tag.data < Slice.data() || Tag.data >= Slice.data() + Slice.size()) {
        return std::string_view::npos;
    }
    return static_cast<size_t>(Tag.data - Slice.data());
}

struct TFound {
    size_t Offset;
    std::string Value;
};

class TParse {
public:
    explicit TParse(std::string_view Slice) : FSlice(Slice) {
        GumboOptions Options = kGumboDefaultOptions;
        // The errors are not read, and recording them costs a copy of the open elements each.
        Options.max_errors = 0;
        FOutput = gumbo_parse_with_options(&Options, Slice.data(), Slice.size());
    }
    ~TParse() { gumbo_destroy_output(&kGumboDefaultOptions, FOutput); }
    TParse(const TParse&) = delete;
    TParse& operator=(const TParse&) = delete;

    // The offset of the last start tag after the slice's first byte, or 0 when there is none.
    size_t LastStartTag() const {
        size_t Last = 0;
        Walk([&](const GumboNode& Node, size_t Offset) {
            (void)Node;
            Last = std::max(Last, Offset);
        });
        return Last;
    }

    // The values of the elements that start before Before, with their offsets in the page.
    void Collect(size_t Before, size_t Base, std::vector<TFound>& Found) const {
        std::vector<std::string> Values;
        Walk([&](const GumboNode& Node, size_t Offset) {
            if (Offset >= Before) {
                return;
            }
            Values.clear();
            ElementValues(Node, Values);
            for (std::string& Value : Values) {
                Found.push_back({Base + Offset, std::move(Value)});
            }
        });
    }

private:
    // Every element that a start tag of the slice made, with its offset. The tree may be
    // deep, so it is walked without recursion.
    template <typename TVisit> void Walk(TVisit Visit) const {
        std::vector<const GumboNode*> Stack{FOutput->document};
        while (!Stack.empty()) {
            const GumboNode* Node = Stack.back();
            Stack.pop_back();
            const GumboVector* Children = nullptr;
            if (Node->type == GUMBO_NODE_DOCUMENT) {
                Children = &Node->v.document.children;
            } else if (Node->type == GUMBO_NODE_ELEMENT || Node->type == GUMBO_NODE_TEMPLATE) {
                if (const size_t Offset = SourceOffset(*Node, FSlice);
                    Offset != std::string_view::npos) {
                    Visit(*Node, Offset);
                }
                Children = &Node->v.element.children;
            }
            if (Children != nullptr) {
                for (unsigned I = Children->length; I > 0; --I) {
                    Stack.push_back(static_cast<const GumboNode*>(Children->data[I - 1]));
                }
            }
        }
    }

    std::string_view FSlice;
    GumboOutput* FOutput{nullptr};
};

// The values of the page in page order; the page is UTF-8, as the parser reads it.
std::vector<TFound> PageValues(std::string_view Page) {
    std::vector<TFound> Found;
    size_t Start = 0;
    size_t Length = SliceBytes;
    while (Start < Page.size()) {
        const std::string_view Slice = Page.substr(Start, Length);
        const TParse Parse(Slice);
        if (Start + Slice.size() >= Page.size()) {
            Parse.Collect(Slice.size(), Start, Found);
            break;
        }
        const size_t Cut = Parse.LastStartTag();
        if (Cut == 0) {
            Length *= 2;
            continue;
        }
        Parse.Collect(Cut, Start, Found);
        Start += Cut;
        Length = SliceBytes;
    }
    // Foster parenting and misnested formatting move elements in the tree; the page's order is
    // the order of their start tags.
    std::stable_sort(Found.begin(), Found.end(),
                     [](const TFound& A, const TFound& B) { return A.Offset < B.Offset; });
    return Found;
}

} // namespace

bool MorePicturesOn(const TStringList& Settings) {
    return OptionOn(Settings, "more");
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

int AddMorePictures(std::string_view Page, TStringList& List) {
    const bool Utf8 = AnsiCodePage() == CP_UTF8;
    int Added = 0;
    // Like the scan before it, this one must not take the run down when memory runs out on a
    // huge page: what it added so far stays.
    try {
        const std::string Converted = Utf8 ? std::string() : AnsiToUtf8(Page);
        const std::string_view Text = Utf8 ? Page : std::string_view(Converted);
        // Letter case is folded in ASCII on UTF-8 text, where no byte of a longer character
        // is an ASCII letter.
        std::unordered_set<std::string> Seen;
        for (int I = 0; I < List.Count(); ++I) {
            Seen.insert(LowerAsciiOf(Utf8 ? List[I] : AnsiToUtf8(List[I])));
        }
        for (const TFound& Found : PageValues(Text)) {
            const std::string Value = Cleaned(Found.Value);
            if (Value.empty() || !Seen.insert(LowerAsciiOf(Value)).second) {
                continue;
            }
            List.Add(Utf8 ? Value : Utf8ToAnsi(Value));
            ++Added;
        }
    } catch (const std::exception&) {
    }
    return Added;
}

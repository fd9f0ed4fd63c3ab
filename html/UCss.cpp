// A reader of CSS that hands back every url(), image-set() and @import with where it stands.

#include "html/UCss.h"

#include "platform/StringList.h"

#include <cstdlib>
#include <optional>

namespace {

// CSS names are ASCII: the page's code page plays no part.
std::string AsciiLowerCase(std::string_view Text) {
    std::string Out(Text);
    for (char& C : Out) {
        C = AsciiLower(C);
    }
    return Out;
}

// Bytes from 0x80 up count as name characters, so every byte of a multi-byte UTF-8 letter belongs
// to the name. Word relies on this to refuse a keyword that is only the tail of a longer name.
bool IsNameChar(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' ||
           C == '_' || static_cast<unsigned char>(C) >= 0x80;
}

bool IsHex(char C) {
    return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}

// NUL, surrogates and codes above 0x10FFFF become U+FFFD. Code 0xE9, for example, takes the
// two-byte branch and is written as C3 A9.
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

// A reader of CSS that knows what a value's place needs: comments, strings with their escapes,
// blocks with their preludes, declarations with their properties, url(), image-set() and
// @import. Everything else is stepped over a byte at a time.
class TCssReader {
public:
    TCssReader(std::string_view Css, TCssSyntax Syntax, std::vector<TCssValue>& Values)
        : S(Css), FValues(Values) {
        // This bottom block stands for the text outside all braces and is never popped, so
        // FBlocks.back() is valid throughout. Its kind decides whether a ":" at the top level ends
        // a property, as in a style attribute, or is only part of a selector.
        FBlocks.push_back({Syntax == TCssSyntax::csSheet ? TBlock::bkRules : TBlock::bkDeclarations,
                           false, std::string_view::npos, 0});
    }

    void Read() {
        while (I < S.size()) {
            const char C = S[I];
            if (C == '/' && I + 1 < S.size() && S[I + 1] == '*') {
                SkipComment();
            } else if (C == '"' || C == '\'') {
                ReadString();
            } else if (C == '{') {
                OpenBlock();
            } else if (C == '}') {
                CloseBlock();
            } else if (C == ';') {
                ++I;
                StartStatement();
            } else if (C == ':') {
                // Only the first ":" of a declaration ends its property; later ones belong to the
                // value. A nested rule such as "a:hover {" also sets the mark, but OpenBlock
                // clears it again.
                if (FBlocks.back().Kind == TBlock::bkDeclarations && FPropertyEnd == 0) {
                    FPropertyEnd = I;
                }
                ++I;
            } else if (C == '@' && Word("@import")) {
                I += 7;
                ReadImport();
            } else if ((C == 'u' || C == 'U') && Word("url(")) {
                I += 4;
                // When the url( is not properly closed nothing is emitted, and reading goes on
                // from wherever ReadUrl stopped.
                if (std::optional<std::string> Value = ReadUrl()) {
                    Emit(TCssValueKind::cvUrl, std::move(*Value));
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
    // A block and what its statements are: rules, declarations, or a keyframe's selectors.
    struct TBlock {
        enum TKind { bkRules, bkDeclarations, bkKeyframes };
        TKind Kind;
        // Handed down to nested blocks by OpenBlock.
        bool FontFace;
        // The selector of the innermost style rule, as a range of S; npos where none decides.
        size_t SelectorBegin;
        size_t SelectorEnd;
    };
    // Past this depth blocks are only counted: no page nests so deep, and a hostile one must not
    // grow the stack with every "{".
    static constexpr size_t MaxDepth = 256;

    void StartStatement() {
        FStatement = I;
        FPropertyEnd = 0;
    }

    // Pushes a block whose kind and selector follow from the prelude, which is the text from
    // FStatement to the "{", and from the block around it.
    void OpenBlock() {
        const size_t PreludeEnd = I++;
        // A reference into FBlocks, valid only until the push_back below, which may move the
        // elements.
        const TBlock& Outer = FBlocks.back();
        // Values found in blocks that are only counted are reported with the selector and kind of
        // the deepest block on the stack.
        if (FBlocks.size() >= MaxDepth) {
            ++FDeeper;
            StartStatement();
            return;
        }
        // The defaults already fit at-rules such as @page and the steps of a keyframe:
        // declarations that no selector decides.
        TBlock Block{TBlock::bkDeclarations, Outer.FontFace, std::string_view::npos, 0};
        // Most blocks are style rules: only an at-rule's prelude is read again.
        const std::string_view Written = S.substr(FStatement, PreludeEnd - FStatement);
        // A cheap filter only: the "@" may also stand in a comment or in an attribute selector, so
        // the first character of the cleaned prelude decides below.
        const bool AtRule = Written.find('@') != std::string_view::npos;
        const std::string Prelude = AtRule ? WithoutComments(Written) : std::string();
        if (Outer.Kind == TBlock::bkKeyframes) {
            // A keyframe's "from" or "50%" names no element.
        } else if (!Prelude.empty() && Prelude[0] == '@') {
            size_t NameEnd = 1;
            while (NameEnd < Prelude.size() && IsNameChar(Prelude[NameEnd])) {
                ++NameEnd;
            }
            const std::string Name =
                AsciiLowerCase(std::string_view(Prelude).substr(1, NameEnd - 1));
            if (Name == "font-face") {
                Block.FontFace = true;
            } else if (Name.ends_with("keyframes")) {
                // Matching the end of the name takes in prefixed forms such as
                // "-webkit-keyframes".
                Block.Kind = TBlock::bkKeyframes;
            } else if (Name == "media" || Name == "supports" || Name == "layer" ||
                       Name == "container" || Name == "document" || Name == "-moz-document" ||
                       Name == "scope" || Name == "starting-style") {
                // A group: its rules, or inside a style rule its declarations, as around it.
                Block.Kind = Outer.Kind;
                // In "a { @media print { background: url(x) } }" the inner block keeps the range
                // of "a", so the value is reported with the selector "a" and the property
                // "background".
                Block.SelectorBegin = Outer.SelectorBegin;
                Block.SelectorEnd = Outer.SelectorEnd;
            }
        } else {
            // Only the range is stored; the text is copied in Emit, so rules without values cost
            // no string. A nested style rule replaces the outer selector and is not joined to it.
            Block.SelectorBegin = FStatement;
            Block.SelectorEnd = PreludeEnd;
        }
        FBlocks.push_back(Block);
        StartStatement();
    }

    void CloseBlock() {
        ++I;
        // Counted blocks are the innermost ones, so they close before the stack is touched. A
        // stray "}" at the top level pops nothing but still starts a new statement.
        if (FDeeper > 0) {
            --FDeeper;
        } else if (FBlocks.size() > 1) {
            FBlocks.pop_back();
        }
        StartStatement();
    }

    void Emit(TCssValueKind Kind, std::string Address) {
        TCssValue Value;
        Value.Kind = Kind;
        Value.Address = std::move(Address);
        const TBlock& Block = FBlocks.back();
        Value.InFontFace = Block.FontFace;
        // In "b{color:red;background:url(x)}" the statement begins at 12 and its ":" is at 22, so
        // the ten bytes between them give "background". Without a ":" the property stays empty.
        if (Kind != TCssValueKind::cvImport && Block.Kind == TBlock::bkDeclarations &&
            FPropertyEnd > FStatement) {
            Value.Property =
                AsciiLowerCase(WithoutComments(S.substr(FStatement, FPropertyEnd - FStatement)));
        }
        if (Block.SelectorBegin != std::string_view::npos) {
            Value.Selector = WithoutComments(
                S.substr(Block.SelectorBegin, Block.SelectorEnd - Block.SelectorBegin));
        }
        FValues.push_back(std::move(Value));
    }

    // Text without its comments and the blanks at its ends.
    static std::string WithoutComments(std::string_view Text) {
        if (Text.find("/*") == std::string_view::npos) {
            return std::string(Trim(Text));
        }
        std::string Out;
        for (size_t At = 0; At < Text.size();) {
            const size_t Open = Text.find("/*", At);
            Out.append(Text.substr(At, Open == std::string_view::npos ? Open : Open - At));
            if (Open == std::string_view::npos) {
                break;
            }
            const size_t Close = Text.find("*/", Open + 2);
            At = Close == std::string_view::npos ? Text.size() : Close + 2;
        }
        return std::string(Trim(Out));
    }

    // Whether Lower starts at I as a name of its own.
    bool Word(std::string_view Lower) const {
        // The character before must not belong to a name, so "my-url(" does not match, nor does
        // the "image-set(" within "-webkit-image-set(". An "@" starts a new word whatever precedes
        // it.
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
            // Six digits at most, so Code cannot overflow. In "\26 b" the blank ends the number
            // and is swallowed, giving "&b"; without the blank, "\26b" is the single code 0x26B.
            for (int N = 0; N < 6 && I < S.size() && IsHex(S[I]); ++N, ++I) {
                Code = Code * 16 + static_cast<unsigned long>(
                                       std::strtoul(std::string(1, S[I]).c_str(), nullptr, 16));
            }
            if (I < S.size() && (S[I] == ' ' || S[I] == '\t' || S[I] == '\n')) {
                ++I;
            }
            AppendUtf8(Out, Code);
        } else if (S[I] == '\n') {
            // A backslash before a line break continues the string on the next line and adds
            // nothing to it.
            ++I;
        } else {
            Out.push_back(S[I++]);
        }
    }

    std::string ReadString() {
        const char Quote = S[I++];
        std::string Out;
        // An unescaped line break ends the string as well, so a missing quote spoils one line and
        // not the rest of the sheet.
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
            // An unquoted value runs to the ")" whatever it holds, so the ";" in
            // "data:image/png;base64,..." does not end the statement.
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
        // Whatever follows the target, such as a media list, is left to Read. An empty target is
        // dropped here, while an empty url() elsewhere is still emitted.
        if (Target && !Target->empty()) {
            Emit(TCssValueKind::cvImport, std::move(*Target));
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
            // BestDensity starts at 0, so a candidate whose resolution is unreadable (0) cannot
            // win, and one without a resolution counts as 1. With "a.png" 1x, "b.png" 2x, the
            // first is taken at the comma and replaced at the ")", since 2 > 1.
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
            // A set that never closes yields no value, even if candidates were read.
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
                // Skipped whole, since the string inside type() would otherwise be taken as the
                // candidate's address.
                SkipParenthesis();
            } else {
                const size_t Start = I;
                while (I < S.size() && S[I] != ',' && S[I] != ')' && S[I] != ' ' && S[I] != '\t' &&
                       S[I] != '\n' && S[I] != '(') {
                    ++I;
                }
                // Blanks, "," and ")" are handled above, so an empty run means a "(". Skipping to
                // its partner keeps the loop moving and hides the commas inside from the
                // candidates.
                if (I == Start) {
                    SkipParenthesis();
                    continue;
                }
                Density = ResolutionOf(S.substr(Start, I - Start));
            }
        }
        EndCandidate();
        if (!Best.empty()) {
            Emit(TCssValueKind::cvImageSet, std::move(Best));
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
        // The copy gives strtod the terminating NUL that a view lacks. Unit points into this copy.
        const std::string Number(Text);
        char* End = nullptr;
        const double Value = std::strtod(Number.c_str(), &End);
        const std::string_view Unit(End, static_cast<size_t>(Number.c_str() + Number.size() - End));
        // Written as a negation so that NaN is refused along with zero and negative numbers.
        if (!(Value > 0)) {
            return 0;
        }
        if (SameText(Unit, "x") || SameText(Unit, "dppx")) {
            return Value;
        }
        if (SameText(Unit, "dpi")) {
            // There are 96 CSS pixels to an inch: "192dpi" gives 192 / 96 = 2, the same as "2x".
            // For dpcm the 2.54 centimetres of an inch come in first.
            return Value / 96;
        }
        if (SameText(Unit, "dpcm")) {
            return Value * 2.54 / 96;
        }
        return 0;
    }

    // A view of the caller's text, which must outlive the reader, as must the vector behind
    // FValues.
    std::string_view S;
    size_t I{0};
    std::vector<TCssValue>& FValues;
    std::vector<TBlock> FBlocks;
    size_t FDeeper{0};
    // Where the statement or declaration being read began, and the ":" that ends its property
    // (0 before one is seen).
    size_t FStatement{0};
    size_t FPropertyEnd{0};
};

} // namespace

void ReadCssValues(std::string_view Css, TCssSyntax Syntax, std::vector<TCssValue>& Values) {
    TCssReader(Css, Syntax, Values).Read();
}

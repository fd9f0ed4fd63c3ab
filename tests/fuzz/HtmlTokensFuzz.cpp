// The tokenizer on arbitrary pages: tokens come in page order, each where the page says it is,
// with lower-case names and no attribute name twice, and a cancel ends the stream at once.

#include "html/UHtmlTokens.h"
#include "tests/fuzz/FuzzSupport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace {

// A name as the tokenizer leaves it: not empty, no ASCII upper case, none of the bytes that end
// a name.
bool IsTokenName(std::string_view Name) {
    if (Name.empty()) {
        return false;
    }
    for (const char C : Name) {
        if ((C >= 'A' && C <= 'Z') || C == ' ' || C == '\t' || C == '\n' || C == '\f' ||
            C == '\r' || C == '/' || C == '>' || C == '\0') {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view Page(reinterpret_cast<const char*>(Data), Size);
    THtmlTokenizer Tokenizer(Page);
    THtmlToken Token;
    size_t Count = 0;
    size_t Next = 0;
    while (Tokenizer.Next(Token)) {
        ++Count;
        FUZZ_REQUIRE(Token.Offset >= Next && Token.Offset < Page.size());
        FUZZ_REQUIRE(Token.TemplateDepth >= 0);
        FUZZ_REQUIRE(IsTokenName(Token.Name));
        if (Token.Kind == THtmlToken::TKind::tkRawText) {
            FUZZ_REQUIRE(Token.Name == "style" || Token.Name == "script");
            FUZZ_REQUIRE(!Token.Text.empty() &&
                         Page.substr(Token.Offset, Token.Text.size()) == Token.Text);
            FUZZ_REQUIRE(Token.Attributes.empty() && Token.Space == THtmlSpace::hsHtml);
            Next = Token.Offset + Token.Text.size();
            continue;
        }
        const bool End = Token.Kind == THtmlToken::TKind::tkEndTag;
        FUZZ_REQUIRE(Page.substr(Token.Offset, End ? 2 : 1) == (End ? "</" : "<"));
        FUZZ_REQUIRE(!End || (Token.Attributes.empty() && !Token.SelfClosing));
        // Outside foreign content <image> is <img>.
        FUZZ_REQUIRE(End || Token.Space != THtmlSpace::hsHtml || Token.Name != "image");
        std::set<std::string> Names;
        for (const THtmlAttribute& A : Token.Attributes) {
            FUZZ_REQUIRE(IsTokenName(A.Name));
            FUZZ_REQUIRE(Names.emplace(A.Name).second);
        }
        // The shortest tag is "<a>".
        Next = Token.Offset + 3;
    }
    FUZZ_REQUIRE(!Tokenizer.Next(Token));

    // Cancelled after the first token, the stream ends there.
    std::atomic<bool> Cancel{false};
    THtmlTokenizer Cancelled(Page, &Cancel);
    FUZZ_REQUIRE(Cancelled.Next(Token) == (Count > 0));
    Cancel = true;
    FUZZ_REQUIRE(!Cancelled.Next(Token));
    return 0;
}

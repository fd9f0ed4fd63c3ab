#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The start and end tags of a page, read by the HTML Standard's tokenization rules in one pass
// without building a tree. The few tree facts the tokenizer needs (which elements switch it to
// raw text, foreign content, template content) are tracked on the side.

// The namespace an element is in.
enum class THtmlSpace { hsHtml, hsSvg, hsMathMl };

struct THtmlAttribute {
    std::string Name;  // lower-cased (ASCII)
    std::string Value; // character references decoded (as UTF-8)
};

struct THtmlToken {
    enum class TKind { tkStartTag, tkEndTag, tkRawText };
    TKind Kind{TKind::tkStartTag};
    // The lower-cased tag name; "image" outside foreign content is reported as "img". For
    // tkRawText the name of the element the text belongs to ("style", "script").
    std::string Name;
    // Start tags only; a later attribute with a name already seen is dropped.
    std::vector<THtmlAttribute> Attributes;
    bool SelfClosing{false};
    // The namespace the element is in.
    THtmlSpace Space{THtmlSpace::hsHtml};
    // Above 0 inside the content of a <template>.
    int TemplateDepth{0};
    // tkRawText: the raw content of a <style> or <script> element.
    std::string Text;
    // The byte offset of the token's '<' in the page; for tkRawText, of its first byte.
    size_t Offset{0};
};

// Reads the tags of Page (UTF-8) one at a time. Data between tags is skipped; the content of
// <style> and <script> is delivered as tkRawText tokens, other raw text and RCDATA is skipped.
class THtmlTokenizer {
public:
    explicit THtmlTokenizer(std::string_view Page, const std::atomic<bool>* Cancel = nullptr);

    // The next token; false at the end of the page, or once *Cancel is true.
    bool Next(THtmlToken& Token);

private:
    std::string_view FPage;
    const std::atomic<bool>* FCancel{nullptr};
    size_t FPos{0};
};

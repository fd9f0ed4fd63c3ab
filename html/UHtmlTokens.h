#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The start and end tags of a page, read by the HTML Standard's tokenization rules in one pass
// without building a tree. The few tree facts the tokenizer needs (which elements switch it to
// raw text, foreign content, template content) are tracked on the side.

// The namespace an element is in.
enum class THtmlSpace { hsHtml, hsSvg, hsMathMl };

// What the text after a start tag is, until its end tag.
enum class THtmlText { ttData, ttRcData, ttRawText, ttScript, ttPlainText };

class TOpenElements;

// Views of the page's own bytes where the tokenizer leaves them as they are, else of the
// tokenizer's storage: a tag of a hundred thousand attributes then costs no heap block for any
// of them. Both stay valid until the next call of Next() and while the page lives.
struct THtmlAttribute {
    std::string_view Name;  // lower-cased (ASCII)
    std::string_view Value; // character references decoded (as UTF-8)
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
    ~THtmlTokenizer();
    THtmlTokenizer(const THtmlTokenizer&) = delete;
    THtmlTokenizer& operator=(const THtmlTokenizer&) = delete;

    // The next token; false at the end of the page, or once *Cancel is true.
    bool Next(THtmlToken& Token);

    // The names of the elements whose start tags were read so far, once each ("image" outside
    // foreign content as "img").
    std::vector<std::string_view> ElementNames() const;

private:
    using TText = THtmlText;

    bool ReadMarkup(size_t Less, THtmlToken& Token);
    bool ReadTag(size_t Less, size_t NameStart, bool End, THtmlToken& Token);
    void AddAttribute(THtmlToken& Token, std::string_view Name, std::string_view Value);
    void DropLaterDuplicates(std::vector<THtmlAttribute>& List);
    std::string_view Keep(std::string_view Text);
    size_t RawTextEnd(size_t From) const;
    size_t ScriptEnd(size_t From) const;
    bool IsEndTagOfText(size_t Less) const;
    void SkipTo(char Byte, size_t From);

    std::string_view FPage;
    const std::atomic<bool>* FCancel{nullptr};
    size_t FPos{0};
    TText FText{TText::ttData};
    bool FDeliverText{false};
    std::string FTextOf;
    // The open elements, as far as the tokenizer needs them.
    std::unique_ptr<TOpenElements> FTree;
    // The names and values of the current tag that differ from their bytes in the page, in
    // blocks that never move while the tag is read; the last and largest is kept for the next.
    struct TBlock {
        std::unique_ptr<char[]> Bytes;
        size_t Capacity{0};
    };
    std::vector<TBlock> FStore;
    size_t FStoreUsed{0};
    std::string FScratch;
    // Room for finding the later duplicates among many attributes: their hashes in page order,
    // the names with their hashes and indices grouped by hash, the open-addressing table of one
    // group, and which attributes go.
    struct TKey {
        std::string_view Name;
        uint32_t Hash;
        uint32_t Index;
    };
    std::vector<uint32_t> FHashes;
    std::unique_ptr<TKey[]> FKeys;
    size_t FKeysRoom{0};
    std::vector<uint32_t> FSlots;
    std::vector<uint8_t> FDropped;
};

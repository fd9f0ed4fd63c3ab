#pragma once

// The stack of open elements that the tokenizer keeps beside its tags.

#include "html/UHtmlTokens.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The hash that the names of elements and of a tag's attributes are looked up by.
uint32_t HtmlNameHash(std::string_view Key);

// The stack of open elements, kept only as far as it decides an element's namespace, where
// template content begins and ends, and whether a tag switches the tokenizer to raw text. Every
// element is found again in constant time: each frame links to the frame below it of the same
// name, and carries the nearest HTML frame, scope boundaries and special element below it.
class TOpenElements {
public:
    using TText = THtmlText;

    TOpenElements();

    // The number of <template> elements open.
    int Templates() const { return Open.empty() ? 0 : Open.back().Templates; }

    // Whether the current element is an SVG or MathML one.
    bool InForeignContent() const;

    // Sets the token's namespace and template depth, and opens its element. Returns the text
    // that follows the tag.
    TText StartTag(THtmlToken& Token);

    // Sets the token's namespace and template depth, and closes what it closes.
    void EndTag(THtmlToken& Token);

    // The names of the elements whose start tags were read, once each.
    std::vector<std::string_view> SeenNames() const;

private:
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
    // Whether a start tag of each name was read.
    std::vector<uint8_t> Seen;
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

    // Tag names are short: compared in place rather than by a call.
    static bool SameName(const std::string& Known, std::string_view Name);

    // The slot of Name: where its id is, or the empty slot where it would go.
    size_t SlotOf(std::string_view Name) const;

    // The id of Name, given it on first sight.
    int Id(std::string_view Name);

    // The id of Name; -1 for a name never seen, which no open element has.
    int Find(std::string_view Name) const { return NameSlots[SlotOf(Name)]; }

    void Push(int Name, THtmlSpace Space, uint8_t Kind);

    // Closes the element at Index and everything opened after it.
    void PopTo(int Index);

    bool BreaksOut(int Name, const THtmlToken& Token) const;

    // A cell, row or row group closes the open one of its kind, as the table modes of the tree
    // builder do; outside a table, where the tree builder drops them, they open nothing.
    void OpenTablePart(int Name);

    static uint8_t ForeignKind(const THtmlToken& Token);
};

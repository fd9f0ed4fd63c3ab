// A page's character set, and its bytes decoded from it into UTF-8.

#include "html/UPageText.h"

#include "platform/StringList.h"
#include "platform/Utf8.h"

#include <cerrno>
#include <iconv.h>
#include <utility>

namespace {

// The five blanks of HTML. Unlike std::isspace this ignores the locale, leaves out the vertical
// tab and takes bytes of 0x80 and up, which may be negative as char.
bool IsSpace(char C) {
    return C == ' ' || C == '\t' || C == '\n' || C == '\f' || C == '\r';
}

// Asks iconv itself by opening a conversion from Name and closing it again, so a name passes only
// if Convert can open the same one. Failure is the value -1, not a null pointer.
bool Known(const std::string& Name) {
    const iconv_t Cd = ::iconv_open("UTF-8", Name.c_str());
    if (Cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    ::iconv_close(Cd);
    return true;
}

// The iconv name of a label, or empty for a label that names no character set known here.
std::string NameOf(std::string_view Label) {
    std::string Name = LowerCase(Trim(Label));
    // The size check keeps a lone quote, which is both its own front and back, from counting as a
    // pair.
    if (Name.size() >= 2 && (Name.front() == '"' || Name.front() == '\'') &&
        Name.back() == Name.front()) {
        Name = LowerCase(Trim(std::string_view(Name).substr(1, Name.size() - 2)));
    }
    // CharsetParameter gives an empty view when it finds nothing; the empty name returned here
    // sends PageCharset on to its next source.
    if (Name.empty()) {
        return {};
    }
    // Browsers decode these labels with a superset, and so do we: a page that says GB2312
    // holds GBK characters in practice, and one that says Latin-1 holds windows-1252 ones.
    static const std::pair<std::string_view, std::string_view> Aliases[] = {
        {"utf8", "UTF-8"},
        {"unicode-1-1-utf-8", "UTF-8"},
        {"gb2312", "GB18030"},
        {"gbk", "GB18030"},
        {"x-gbk", "GB18030"},
        {"chinese", "GB18030"},
        {"csgb2312", "GB18030"},
        {"iso-8859-1", "WINDOWS-1252"},
        {"latin1", "WINDOWS-1252"},
        {"iso8859-1", "WINDOWS-1252"},
        {"us-ascii", "WINDOWS-1252"},
        {"ascii", "WINDOWS-1252"},
        {"x-sjis", "SHIFT_JIS"},
        {"ks_c_5601-1987", "CP949"},
        {"euc-kr", "CP949"},
        {"big5", "BIG5-HKSCS"},
        {"x-user-defined", "WINDOWS-1252"},
    };
    // Name is in lower case by now, so the table's labels must be too. A target is returned
    // without asking Known.
    for (const auto& [Alias, Target] : Aliases) {
        if (Name == Alias) {
            return std::string(Target);
        }
    }
    // Upper case is what the callers compare with: "utf-8" has no alias and becomes "UTF-8" here,
    // which PageToUtf8 needs for its byte order mark and its shortcut, as MetaCharset needs it for
    // the "UTF-16" prefix.
    for (char& C : Name) {
        C = static_cast<char>(C >= 'a' && C <= 'z' ? C - 'a' + 'A' : C);
    }
    return Known(Name) ? Name : std::string();
}

// The value of "charset=" in a header or meta content value.
std::string_view CharsetParameter(std::string_view Value) {
    for (size_t I = 0; I + 7 <= Value.size(); ++I) {
        if (!StartsWithNoCase(Value.substr(I), "charset")) {
            continue;
        }
        size_t J = I + 7;
        while (J < Value.size() && IsSpace(Value[J])) {
            ++J;
        }
        // The word without "=" after it is no parameter, so the search goes on: "charset;
        // charset=gbk" still gives "gbk".
        if (J >= Value.size() || Value[J] != '=') {
            continue;
        }
        ++J;
        while (J < Value.size() && IsSpace(Value[J])) {
            ++J;
        }
        if (J < Value.size() && (Value[J] == '"' || Value[J] == '\'')) {
            // A quoted value may hold blanks and semicolons, but without its closing quote it
            // counts as no value at all.
            const size_t End = Value.find(Value[J], J + 1);
            if (End == std::string_view::npos) {
                return {};
            }
            return Value.substr(J + 1, End - J - 1);
        }
        // An unquoted value ends at a blank or a semicolon: "charset=gbk; a=b" gives "gbk".
        size_t End = J;
        while (End < Value.size() && !IsSpace(Value[End]) && Value[End] != ';') {
            ++End;
        }
        return Value.substr(J, End - J);
    }
    return {};
}

// Only a <meta> that starts in this many first bytes of the page counts.
constexpr size_t MetaWindow = 1024;

// The first charset that a <meta> starting in the first MetaWindow bytes of Head declares.
std::string MetaCharset(std::string_view Head) {
    size_t I = 0;
    // Only the position of "<" is held to the window; Head itself is longer, so the attributes can
    // be read past it.
    while ((I = Head.find('<', I)) != std::string_view::npos && I < MetaWindow) {
        // A comment is skipped whole, so a meta inside it declares nothing. One that does not end
        // within Head ends the search.
        if (Head.substr(I).starts_with("<!--")) {
            const size_t End = Head.find("-->", I + 4);
            if (End == std::string_view::npos) {
                return {};
            }
            I = End + 3;
            continue;
        }
        // The character after "meta" must be a blank or a slash, or "<metadata>" would match. The
        // size check comes first because Head[I + 5] is read next.
        if (!StartsWithNoCase(Head.substr(I + 1), "meta") || I + 5 >= Head.size() ||
            !(IsSpace(Head[I + 5]) || Head[I + 5] == '/')) {
            ++I;
            continue;
        }
        // The attributes of this meta, read to its ">" (which may lie past the first 1024
        // bytes of the page: only its start must lie within them).
        size_t J = I + 5;
        std::string_view Charset;
        std::string_view Content;
        bool HttpEquiv = false;
        bool GotCharset = false;
        while (J < Head.size() && Head[J] != '>') {
            while (J < Head.size() && (IsSpace(Head[J]) || Head[J] == '/')) {
                ++J;
            }
            const size_t NameStart = J;
            while (J < Head.size() && !IsSpace(Head[J]) && Head[J] != '=' && Head[J] != '>' &&
                   Head[J] != '/') {
                ++J;
            }
            const std::string_view Name = Head.substr(NameStart, J - NameStart);
            while (J < Head.size() && IsSpace(Head[J])) {
                ++J;
            }
            std::string_view Value;
            if (J < Head.size() && Head[J] == '=') {
                ++J;
                while (J < Head.size() && IsSpace(Head[J])) {
                    ++J;
                }
                if (J < Head.size() && (Head[J] == '"' || Head[J] == '\'')) {
                    const size_t End = Head.find(Head[J], J + 1);
                    // An unclosed quote takes the rest of Head as the value. J then lands one past
                    // the end, so every later read of Head[J] must first check J < Head.size().
                    const size_t Stop = End == std::string_view::npos ? Head.size() : End;
                    Value = Head.substr(J + 1, Stop - J - 1);
                    J = Stop + 1;
                } else {
                    const size_t Start = J;
                    while (J < Head.size() && !IsSpace(Head[J]) && Head[J] != '>') {
                        ++J;
                    }
                    Value = Head.substr(Start, J - Start);
                }
            }
            // The first charset attribute wins. The flag, not the value, records it, so an empty
            // charset still keeps the content attribute from being used below.
            if (SameText(Name, "charset") && !GotCharset) {
                Charset = Value;
                GotCharset = true;
            } else if (SameText(Name, "http-equiv")) {
                HttpEquiv = SameText(Trim(Value), "content-type");
            } else if (SameText(Name, "content") && Content.empty()) {
                Content = Value;
            }
            if (Name.empty() && J < Head.size() && Head[J] != '>') {
                ++J;
            }
        }
        std::string_view Label = GotCharset ? Charset : std::string_view();
        // The content attribute counts only beside http-equiv="content-type". This waits until the
        // whole tag is read because the two may come in either order.
        if (!GotCharset && HttpEquiv) {
            Label = CharsetParameter(Content);
        }
        if (!Label.empty()) {
            std::string Name = NameOf(Label);
            // A page cannot be UTF-16 and still be read in ASCII: browsers take UTF-8 then.
            if (Name.starts_with("UTF-16")) {
                return "UTF-8";
            }
            // A label that names nothing known does not end the search; the next meta gets its
            // turn.
            if (!Name.empty()) {
                return Name;
            }
        }
        I = J;
    }
    return {};
}

// Decodes In piece by piece into a growing buffer, of which the first Done bytes are finished
// text. If iconv cannot open From, the bytes come back unchanged.
std::string Convert(std::string_view In, const std::string& From) {
    const iconv_t Cd = ::iconv_open("UTF-8", From.c_str());
    if (Cd == reinterpret_cast<iconv_t>(-1)) {
        return std::string(In);
    }
    std::string Out;
    // A first guess, not a limit: 100 bytes of input get 166 of output, and the buffer doubles
    // when that runs out.
    Out.resize(In.size() + In.size() / 2 + 16);
    char* Input = const_cast<char*>(In.data());
    size_t InLeft = In.size();
    size_t Done = 0;
    while (InLeft > 0) {
        // Taken afresh on each pass, since a resize may move the buffer.
        char* Output = Out.data() + Done;
        size_t OutLeft = Out.size() - Done;
        // Moves Input and InLeft past what was converted even when it fails, so the next pass
        // resumes where this one stopped.
        const size_t Result = ::iconv(Cd, &Input, &InLeft, &Output, &OutLeft);
        Done = Out.size() - OutLeft;
        if (Result != static_cast<size_t>(-1)) {
            break;
        }
        if (errno == E2BIG) {
            Out.resize(Out.size() * 2);
        } else {
            // A byte that does not decode, or a character cut off at the end.
            if (Out.size() - Done < 3) {
                // Makes room for the three bytes of U+FFFD; the replace below then overwrites
                // three for three and leaves the size as it is.
                Out.resize(Out.size() * 2);
            }
            Out.replace(Done, 3, "\xEF\xBF\xBD");
            Done += 3;
            // Stepping over one byte guarantees progress, or the same error would repeat forever.
            // With UTF-8 input, "A", 0xFF, "B" becomes "A", U+FFFD, "B".
            ++Input;
            --InLeft;
            ::iconv(Cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    ::iconv_close(Cd);
    // Cuts off the unused tail of the buffer.
    Out.resize(Done);
    return Out;
}

} // namespace

std::string PageCharset(std::string_view Bytes, std::string_view ContentType) {
    // The search starts at the semicolon, so nothing in the media type itself is taken for the
    // parameter. A usable label here outranks even a byte order mark.
    const size_t Semicolon = ContentType.find(';');
    if (Semicolon != std::string_view::npos) {
        if (std::string Name = NameOf(CharsetParameter(ContentType.substr(Semicolon)));
            !Name.empty()) {
            return Name;
        }
    }
    if (Bytes.starts_with("\xEF\xBB\xBF")) {
        return "UTF-8";
    }
    if (Bytes.starts_with("\xFF\xFE")) {
        return "UTF-16LE";
    }
    if (Bytes.starts_with("\xFE\xFF")) {
        return "UTF-16BE";
    }
    // The extra 4096 bytes let a meta that starts near the end of the window be read to its ">":
    // one at byte 1000 may run on to byte 5120.
    if (std::string Name = MetaCharset(Bytes.substr(0, MetaWindow + 4096)); !Name.empty()) {
        return Name;
    }
    return "UTF-8";
}

std::string PageToUtf8(std::string_view Bytes, std::string_view ContentType) {
    const std::string Charset = PageCharset(Bytes, ContentType);
    const std::pair<std::string_view, std::string_view> Boms[] = {
        {"UTF-8", "\xEF\xBB\xBF"}, {"UTF-16LE", "\xFF\xFE"}, {"UTF-16BE", "\xFE\xFF"}};
    for (const auto& [Name, Bom] : Boms) {
        // Only the mark of the chosen character set is removed. If the header named another one,
        // these bytes are decoded like the rest.
        if (Charset == Name && Bytes.starts_with(Bom)) {
            Bytes.remove_prefix(Bom.size());
        }
    }
    // Most pages are valid UTF-8, which needs no conversion.
    if (Charset == "UTF-8" && CheckUtf8(Bytes) != TUtf8State::usInvalid) {
        return std::string(Bytes);
    }
    // UTF-8 with invalid bytes comes here too, and is converted from UTF-8 to UTF-8 to turn them
    // into U+FFFD.
    return Convert(Bytes, Charset);
}

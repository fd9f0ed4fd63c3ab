/*
 * Keeps a list of 8-bit lines, treats them as name and value pairs on request, and turns the list
 * into text and back. Names are not indexed: a lookup scans from the front and splits each line at
 * its first separator, so the first match wins and the cost grows with the list. Loading passes
 * the file through a TMemoryStream to SetText, and saving hands the result of Text to
 * WriteWholeFile. Comparison folds ASCII letters only.
 */
#include "platform/StringList.h"

#include "platform/CodePage.h"
#include "platform/FileIO.h"
#include "platform/MemoryStream.h"

namespace {

// S must be at least as long as Lower, which both callers check first. Lower itself is not folded,
// so a capital in it matches nothing.
bool MatchesNoCase(std::string_view S, std::string_view Lower) {
    for (size_t i = 0; i < Lower.size(); ++i) {
        if (AsciiLower(S[i]) != Lower[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

bool StartsWithNoCase(std::string_view S, std::string_view Lower) {
    return S.size() >= Lower.size() && MatchesNoCase(S.substr(0, Lower.size()), Lower);
}

bool EndsWithNoCase(std::string_view S, std::string_view Lower) {
    return S.size() >= Lower.size() && MatchesNoCase(S.substr(S.size() - Lower.size()), Lower);
}

// Under a double-byte code page the second byte of a character may fall in the ASCII letter
// range (GBK trail bytes start at 0x40), so it is compared and copied exactly; folding it would
// make two different characters equal.
bool SameText(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) {
        return false;
    }
    for (size_t i = 0; i < A.size(); ++i) {
        if (IsDbcsLeadByte(static_cast<unsigned char>(A[i]))) {
            // Bytes 0x81 0x41 and 0x81 0x61 therefore differ under GBK, though 0x41 and 0x61 alone
            // are equal as letters. A lead byte at the very end is compared by itself.
            if (A[i] != B[i] || (i + 1 < A.size() && A[i + 1] != B[i + 1])) {
                return false;
            }
            ++i;
        } else if (AsciiLower(A[i]) != AsciiLower(B[i])) {
            return false;
        }
    }
    return true;
}

std::string LowerCase(std::string_view S) {
    std::string out(S);
    for (size_t i = 0; i < out.size(); ++i) {
        if (IsDbcsLeadByte(static_cast<unsigned char>(out[i]))) {
            // Steps over the second byte of the pair, which has to stay unchanged.
            ++i;
        } else {
            out[i] = AsciiLower(out[i]);
        }
    }
    return out;
}

int TStringList::AddObject(std::string S, void* AObject) {
    FItems.push_back(TItem{std::move(S), AObject});
    return Count() - 1;
}

// Index may run from 0 to Count(), where Count() appends; it is not checked.
void TStringList::Insert(int Index, std::string S) {
    FItems.insert(FItems.begin() + Index, TItem{std::move(S), nullptr});
}

void TStringList::Delete(int Index) {
    FItems.erase(FItems.begin() + Index);
}

int TStringList::IndexOf(std::string_view S) const {
    for (int i = 0; i < Count(); ++i) {
        if (SameText(FItems[static_cast<size_t>(i)].Text, S)) {
            return i;
        }
    }
    return -1;
}

int TStringList::IndexOfName(std::string_view Name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& line = FItems[static_cast<size_t>(i)].Text;
        const size_t sep = line.find(FSeparator);
        // A line without a separator is passed over even if the whole of it equals Name, and a
        // line that begins with the separator has the empty name.
        if (sep != std::string::npos && SameText(std::string_view(line).substr(0, sep), Name)) {
            return i;
        }
    }
    return -1;
}

std::string TStringList::Names(int Index) const {
    const std::string& line = Strings(Index);
    const size_t sep = line.find(FSeparator);
    return sep == std::string::npos ? std::string() : line.substr(0, sep);
}

std::string TStringList::ValueFromIndex(int Index) const {
    const std::string& line = Strings(Index);
    const size_t sep = line.find(FSeparator);
    // Later separators belong to the value: "a=b=c" gives "b=c", and "a=" gives the empty text.
    return sep == std::string::npos ? std::string() : line.substr(sep + 1);
}

std::string TStringList::Values(std::string_view Name) const {
    const int i = IndexOfName(Name);
    return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(std::string_view Name, std::string_view Value) {
    int i = IndexOfName(Name);
    if (Value.empty()) {
        if (i >= 0) {
            Delete(i);
        }
        return;
    }
    std::string line(Name);
    line += FSeparator;
    line += Value;
    if (i < 0) {
        Add(std::move(line));
    } else {
        // Put changes only the text, so the line keeps its place and its object. The name takes
        // the caller's spelling: setting HOST to b turns "Host=a" into "HOST=b".
        Put(i, std::move(line));
    }
}

std::string TStringList::Text() const {
    size_t total = 0;
    for (const auto& item : FItems) {
        total += item.Text.size() + 2;
    }
    std::string text;
    text.reserve(total);
    for (const auto& item : FItems) {
        text += item.Text;
        text += "\r\n";
    }
    return text;
}

// Text must not point into this list's own lines, since they are destroyed first; the associated
// objects are dropped with them. For example, "a\r\n\rb" gives the three lines "a", "" and "b".
void TStringList::SetText(std::string_view Text) {
    FItems.clear();
    size_t start = 0;
    while (start < Text.size()) {
        const size_t brk = Text.find_first_of("\r\n", start);
        if (brk == std::string_view::npos) {
            Add(std::string(Text.substr(start)));
            break;
        }
        Add(std::string(Text.substr(start, brk - start)));
        start = brk + 1;
        if (Text[brk] == '\r' && start < Text.size() && Text[start] == '\n') {
            ++start;
        }
    }
}

bool TStringList::LoadFromFile(const std::string& FileName, std::string* Error) {
    TMemoryStream stream;
    // The lines are replaced only after the whole file was read, so a failed load keeps the list
    // as it was.
    if (!stream.LoadFromFile(FileName, Error)) {
        return false;
    }
    SetText(stream.View());
    return true;
}

bool TStringList::SaveToFile(const std::string& FileName, std::string* Error) const {
    return WriteWholeFile(FileName, Text(), Error);
}

std::string Join(std::initializer_list<std::string_view> Parts) {
    size_t Size = 0;
    for (const std::string_view Part : Parts) {
        Size += Part.size();
    }
    std::string Out;
    Out.reserve(Size);
    for (const std::string_view Part : Parts) {
        Out.append(Part);
    }
    return Out;
}

// The result points into S's own characters and is valid only as long as they are.
std::string_view Trim(std::string_view S) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // trimmed as well.
    auto isControl = [](char C) { return static_cast<unsigned char>(C) <= 32; };
    while (!S.empty() && isControl(S.front())) {
        S.remove_prefix(1);
    }
    while (!S.empty() && isControl(S.back())) {
        S.remove_suffix(1);
    }
    return S;
}

#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Ordered 8-bit lines (in the ANSI code page), each with an optional associated object that
// the list does not own. Lookups by whole line and by name ignore ASCII letter case.
class TStringList {
public:
    TStringList() = default;

    int Count() const { return static_cast<int>(FItems.size()); }
    const std::string& Strings(int Index) const { return FItems[static_cast<size_t>(Index)].Text; }
    const std::string& operator[](int Index) const { return Strings(Index); }
    void Put(int Index, std::string S) { FItems[static_cast<size_t>(Index)].Text = std::move(S); }
    void* Objects(int Index) const { return FItems[static_cast<size_t>(Index)].Object; }

    int Add(std::string S) { return AddObject(std::move(S), nullptr); }
    int AddObject(std::string S, void* AObject);
    void Insert(int Index, std::string S);
    void Delete(int Index);
    void Clear() { FItems.clear(); }
    // Exchanges the lines with Other; each list keeps its own separator.
    void Swap(TStringList& Other) noexcept { FItems.swap(Other.FItems); }

    // First line equal to S, ignoring case; -1 when none.
    int IndexOf(std::string_view S) const;
    // First line whose name (the text before the first separator) equals Name, ignoring case.
    int IndexOfName(std::string_view Name) const;

    char NameValueSeparator() const { return FSeparator; }
    void SetNameValueSeparator(char Separator) { FSeparator = Separator; }
    // The text before the first separator; the empty text for a line without one.
    std::string Names(int Index) const;
    // The text after the first separator; the empty text for a line without one.
    std::string ValueFromIndex(int Index) const;
    // The value of the first line named Name; empty when there is none.
    std::string Values(std::string_view Name) const;
    // Replaces the value of the first line named Name, or appends Name=Value; an empty
    // Value deletes that line.
    void SetValue(std::string_view Name, std::string_view Value);

    // Every line followed by CR LF.
    std::string Text() const;
    // Splits at CR LF, at a lone CR and at a lone LF; a final line break adds no empty line.
    void SetText(std::string_view Text);

    // Whole-file transfers of the text form; false with the reason in Error (the system's own
    // text, naming the file).
    bool LoadFromFile(const std::string& FileName, std::string* Error = nullptr);
    bool SaveToFile(const std::string& FileName, std::string* Error = nullptr) const;

private:
    struct TItem {
        std::string Text;
        void* Object{nullptr};
    };
    std::vector<TItem> FItems;
    char FSeparator{'='};
};

// C with an ASCII capital made small; every other byte stays as it is.
inline char AsciiLower(char C) {
    return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}
// Whether S begins, or ends, with Lower (lower-case ASCII), its letters in any case in S.
bool StartsWithNoCase(std::string_view S, std::string_view Lower);
bool EndsWithNoCase(std::string_view S, std::string_view Lower);

// ASCII case-insensitive equality and ordering of 8-bit texts.
bool SameText(std::string_view A, std::string_view B);
std::string LowerCase(std::string_view S);

// Drops the characters with codes 32 and below (spaces and control characters) at both ends.
std::string_view Trim(std::string_view S);

// Joins texts with a single allocation. (GCC 12 at -O3 misreads `"literal" + std::string` chains
// as overlapping copies; this also avoids the temporaries.)
std::string Join(std::initializer_list<std::string_view> Parts);

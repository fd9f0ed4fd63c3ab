#pragma once

// The generated pages of the picture reference benchmarks: ordinary markup of 1, 8 or 32 MiB
// with one picture element per 400-byte block.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>

inline constexpr size_t MiB = 1024 * 1024;
inline constexpr size_t Block = 400;

inline std::string UpperAscii(std::string S) {
    for (char& C : S) {
        if (C >= 'a' && C <= 'z') {
            C = static_cast<char>(C - 'a' + 'A');
        }
    }
    return S;
}

inline std::string PictureSource(size_t N) {
    char Text[64];
    std::snprintf(Text, sizeof Text, "/gallery/2024/photo_%07zu.jpg", N);
    return Text;
}

// One element per 400-byte block of ordinary markup. Every third element repeats an earlier
// picture in upper case, so a third of the elements are duplicates that differ in case only.
inline std::string MakePage(size_t Size) {
    std::string Page;
    Page.reserve(Size + Block);
    size_t Fresh = 0;
    for (size_t I = 0; Page.size() < Size; ++I) {
        const size_t Mark = Page.size();
        std::string Source;
        if (I % 3 == 2) {
            Source = UpperAscii(PictureSource(Fresh / 2));
        } else {
            Source = PictureSource(Fresh++);
        }
        Page += "<div class=\"item\">\n  <a href=\"/view?id=" + std::to_string(I) + "\">";
        Page += (I % 2 == 0 ? "<img src=\"" : "<IMG\n  SRC='") + Source +
                (I % 2 == 0 ? "\"" : "'") + " alt=\"picture " + std::to_string(I) +
                "\" width=\"640\" height=\"480\"></a>\n  <p class=\"caption\">";
        while (Page.size() - Mark < Block - 12) {
            Page += "lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing elit ";
        }
        Page.resize(Mark + Block - 12);
        Page += "</p></div>\n";
    }
    Page.resize(std::min(Page.size(), Size));
    return Page;
}

inline const std::string& PageOf(size_t Size) {
    static std::map<size_t, std::string> Pages;
    auto& Page = Pages[Size];
    if (Page.empty()) {
        Page = MakePage(Size);
    }
    return Page;
}

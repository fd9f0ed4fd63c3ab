/*
 * Keeps the process-wide code page number and converts texts between its character set, UTF-8 and
 * UTF-16. The public conversions pick the iconv names and end in Convert, which works on raw
 * bytes; ToUtf16 and FromUtf16 wrap it for 16-bit units. AnsiName and IsDbcsLeadByte use Find's
 * result without a null test, which holds because SetAnsiCodePage stores only numbers found in
 * CodePages and the initial value is one of them.
 */
#include "platform/CodePage.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <string_view>

namespace {

struct TCodePageInfo {
    int CodePage;
    const char* IconvName;
    // Lead bytes of two-byte characters, as up to two inclusive ranges (0, 0 when unused).
    unsigned char LeadLo1, LeadHi1, LeadLo2, LeadHi2;
};

// The code pages a Linux locale can stand for. A locale whose character set is not here is
// treated as UTF-8, which is what every Debian locale generated today uses.
constexpr TCodePageInfo CodePages[] = {
    {CP_UTF8, "UTF-8", 0, 0, 0, 0},    {CP_GBK, "GBK", 0x81, 0xFE, 0, 0},
    {950, "BIG5", 0x81, 0xFE, 0, 0},   {932, "CP932", 0x81, 0x9F, 0xE0, 0xFC},
    {949, "CP949", 0x81, 0xFE, 0, 0},  {1251, "CP1251", 0, 0, 0, 0},
    {1252, "CP1252", 0, 0, 0, 0},      {20866, "KOI8-R", 0, 0, 0, 0},
    {28591, "ISO-8859-1", 0, 0, 0, 0}, {28605, "ISO-8859-15", 0, 0, 0, 0},
};

// Locale character set names (as nl_langinfo(CODESET) gives them) and their code pages.
constexpr struct {
    const char* Name;
    int CodePage;
} LocaleCharsets[] = {
    {"UTF-8", CP_UTF8},    {"ANSI_X3.4-1968", CP_UTF8},
    {"GBK", CP_GBK},       {"GB2312", CP_GBK},
    {"EUC-CN", CP_GBK},    {"BIG5", 950},
    {"SHIFT_JIS", 932},    {"CP932", 932},
    {"EUC-KR", 949},       {"CP1251", 1251},
    {"CP1252", 1252},      {"KOI8-R", 20866},
    {"ISO-8859-1", 28591}, {"ISO-8859-15", 28605},
};

// Relaxed order is enough: the number stands alone, and the table it selects from is constant.
std::atomic<int> GAnsiCodePage{CP_UTF8};

const TCodePageInfo* Find(int CodePage) {
    for (const auto& info : CodePages) {
        if (info.CodePage == CodePage) {
            return &info;
        }
    }
    return nullptr;
}

const char* AnsiName() {
    return Find(AnsiCodePage())->IconvName;
}

// The byte order is named because the bytes are copied straight to and from char16_t; plain
// "UTF-16" may also bring a byte order mark.
constexpr const char* Utf16Name =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// Tells Convert how far to step over input that does not convert.
enum class TUnit { utByte, utUtf16 };

// Runs one conversion; bytes that do not convert become Replacement. The descriptor is opened
// per call: the code page may change between calls, and the conversions are short texts.
std::string Convert(const char* From, const char* To, std::string_view In, TUnit InUnit,
                    std::string_view Replacement) {
    std::string out;
    if (In.empty()) {
        return out;
    }
    iconv_t cd = ::iconv_open(To, From);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return out;
    }
    // Only a first guess, 22 bytes for a 3-byte text; used counts the bytes really written, and
    // the rest is cut off at the end.
    out.resize(In.size() * 2 + 16);
    char* inp = const_cast<char*>(In.data());
    size_t inLeft = In.size();
    size_t used = 0;
    const auto append = [&](std::string_view Bytes) {
        if (out.size() - used < Bytes.size()) {
            out.resize(out.size() * 2 + Bytes.size());
        }
        std::memcpy(out.data() + used, Bytes.data(), Bytes.size());
        used += Bytes.size();
    };
    while (inLeft > 0) {
        // Taken afresh in each round, since a resize may have moved the buffer.
        char* outp = out.data() + used;
        size_t outLeft = out.size() - used;
        // iconv advances inp and inLeft even when it fails, so the next round resumes where this
        // one stopped and a full buffer loses nothing.
        const size_t rc = ::iconv(cd, &inp, &inLeft, &outp, &outLeft);
        used = out.size() - outLeft;
        if (rc != static_cast<size_t>(-1)) {
            break;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else if (errno == EILSEQ) {
            // A surrogate pair is skipped whole: D83D DE00 gives one replacement, not two. A lone
            // surrogate skips 2 bytes, and byte text skips 1.
            size_t skip = 1;
            if (InUnit == TUnit::utUtf16) {
                char16_t unit = 0;
                std::memcpy(&unit, inp, 2);
                skip = 2;
                if (unit >= 0xD800 && unit <= 0xDBFF && inLeft >= 4) {
                    char16_t next = 0;
                    std::memcpy(&next, inp + 2, 2);
                    if (next >= 0xDC00 && next <= 0xDFFF) {
                        skip = 4;
                    }
                }
            }
            skip = std::min(skip, inLeft);
            inp += skip;
            inLeft -= skip;
            append(Replacement);
        } else {
            // A sequence cut off by the end of the text.
            append(Replacement);
            break;
        }
    }
    // Flush any shift state the target keeps.
    for (;;) {
        char* outp = out.data() + used;
        size_t outLeft = out.size() - used;
        if (::iconv(cd, nullptr, nullptr, &outp, &outLeft) != static_cast<size_t>(-1)) {
            used = out.size() - outLeft;
            break;
        }
        if (errno != E2BIG) {
            break;
        }
        out.resize(out.size() * 2);
    }
    ::iconv_close(cd);
    out.resize(used);
    return out;
}

std::u16string ToUtf16(const char* From, std::string_view In) {
    // Convert appends the replacement as raw bytes, so U+FFFD is handed over in the host's byte
    // order, matching Utf16Name.
    const char16_t fffd = u'\uFFFD';
    const std::string bytes =
        Convert(From, Utf16Name, In, TUnit::utByte,
                std::string_view(reinterpret_cast<const char*>(&fffd), sizeof fffd));
    std::u16string out(bytes.size() / 2, u'\0');
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

std::string FromUtf16(const char* To, std::u16string_view In) {
    return Convert(Utf16Name, To,
                   std::string_view(reinterpret_cast<const char*>(In.data()), In.size() * 2),
                   TUnit::utUtf16, "?");
}

} // namespace

int AnsiCodePage() {
    return GAnsiCodePage.load(std::memory_order_relaxed);
}

void SetAnsiCodePage(int CodePage) {
    // An unknown number would leave every conversion without a character set; keep the old one.
    if (Find(CodePage) != nullptr) {
        GAnsiCodePage.store(CodePage, std::memory_order_relaxed);
    }
}

void InitAnsiCodePageFromLocale() {
    // A program starts in the "C" locale, so without this call nl_langinfo would not report the
    // user's character set. It changes the whole process, number formatting included.
    std::setlocale(LC_ALL, "");
    const std::string_view charset = ::nl_langinfo(CODESET);
    int codePage = CP_UTF8;
    for (const auto& entry : LocaleCharsets) {
        // The comparison is exact, case included; a name without a match leaves UTF-8 chosen.
        if (charset == entry.Name) {
            codePage = entry.CodePage;
            break;
        }
    }
    SetAnsiCodePage(codePage);
}

std::u16string AnsiToUtf16(std::string_view S) {
    return ToUtf16(AnsiName(), S);
}

std::string Utf16ToAnsi(std::u16string_view S) {
    return FromUtf16(AnsiName(), S);
}

std::string Utf8ToAnsi(std::string_view S) {
    // Under UTF-8 the bytes pass through unchecked, so malformed sequences stay as they are
    // instead of being replaced.
    if (AnsiCodePage() == CP_UTF8) {
        return std::string(S);
    }
    return Convert("UTF-8", AnsiName(), S, TUnit::utByte, "?");
}

std::string AnsiToUtf8(std::string_view S) {
    if (AnsiCodePage() == CP_UTF8) {
        return std::string(S);
    }
    // The replacement is U+FFFD encoded in UTF-8.
    return Convert(AnsiName(), "UTF-8", S, TUnit::utByte, "\xEF\xBF\xBD");
}

std::u16string Utf8ToUtf16(std::string_view S) {
    return ToUtf16("UTF-8", S);
}

std::string Utf16ToUtf8(std::u16string_view S) {
    return FromUtf16("UTF-8", S);
}

bool IsDbcsLeadByte(unsigned char B) {
    const TCodePageInfo* info = Find(AnsiCodePage());
    // The tests against 0 keep an unused range from matching byte 0. Under 932, 0x83 falls in the
    // first range and is a lead byte, while 0xB1 lies between the two and is not.
    return (B >= info->LeadLo1 && B <= info->LeadHi1 && info->LeadHi1 != 0) ||
           (B >= info->LeadLo2 && B <= info->LeadHi2 && info->LeadHi2 != 0);
}

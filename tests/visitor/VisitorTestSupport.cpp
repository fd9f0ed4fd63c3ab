/*
 * Builds test inputs and captures what a visitor reports. The two compression helpers set up a
 * zlib stream and hand it to a shared routine that drains and ends it. The line log fills through
 * the visitor's notify callback under a mutex, and its readers build on one another: stamped lines
 * are filtered from masked ones, which are made from a locked copy.
 */
#include "VisitorTestSupport.h"

#include <regex>
#include <stdexcept>
#include <zlib.h>

namespace {

std::string RunDeflate(z_stream& Zs, std::string_view Data) {
    Zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    Zs.avail_in = static_cast<uInt>(Data.size());
    std::string out;
    char block[65536];
    int rc = Z_OK;
    do {
        Zs.next_out = reinterpret_cast<Bytef*>(block);
        Zs.avail_out = sizeof block;
        // Z_FINISH returns Z_OK while output remains, so 200000 compressed bytes take four rounds:
        // three full blocks of 65536 and one of 3392.
        rc = deflate(&Zs, Z_FINISH);
        out.append(block, sizeof block - Zs.avail_out);
    } while (rc == Z_OK);
    // Ended before rc is checked, so the throw below leaves no zlib state behind.
    deflateEnd(&Zs);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

} // namespace

std::string Deflate(std::string_view Data, TDeflateFormat Format) {
    int windowBits = 15;
    if (Format == TDeflateFormat::dfGzip) {
        // 15 window bits plus 16 ask zlib for a gzip wrapper; the negative value below asks for
        // none.
        windowBits = 31;
    } else if (Format == TDeflateFormat::dfRaw) {
        windowBits = -15;
    }
    z_stream zs{};
    if (deflateInit2(&zs, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    return RunDeflate(zs, Data);
}

std::string DeflateWithDictionary(std::string_view Data, std::string_view Dictionary) {
    z_stream zs{};
    if (deflateInit(&zs, 6) != Z_OK ||
        deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(Dictionary.data()),
                             static_cast<uInt>(Dictionary.size())) != Z_OK) {
        throw std::runtime_error("deflate with dictionary failed");
    }
    return RunDeflate(zs, Data);
}

std::string CookieOf(const std::string& RequestHead) {
    const std::string key = "\r\nCookie: ";
    const size_t at = RequestHead.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const size_t start = at + key.size();
    // Without a closing line break find gives npos, and substr clamps the huge count to the end of
    // the head.
    return RequestHead.substr(start, RequestHead.find("\r\n", start) - start);
}

std::string SamplePage(size_t Size) {
    std::string page = "<html><head><title>sample</title></head><body>\n";
    unsigned seed = 12345;
    while (page.size() < Size) {
        // The fixed seed and wrapping unsigned arithmetic give the same page on every run.
        seed = seed * 1103515245u + 12345u;
        page += "<div class=\"item\"><img src=\"/img/p" + std::to_string(seed % 100000) +
                ".jpg\" alt=\"picture " + std::to_string((seed >> 8) % 977) + "\"></div>\n";
    }
    page.resize(Size);
    return page;
}

TLineLog::TLineLog(TVisitor& Visitor) {
    // The callback holds this, so the log must outlive the visitor's last report.
    Visitor.SetOnNotify([this](TObject*, const std::u16string& Text) {
        std::lock_guard guard(FLock);
        FLines.push_back(Utf16ToUtf8(Text));
    });
}

std::vector<std::string> TLineLog::Lines() const {
    std::lock_guard guard(FLock);
    return FLines;
}

std::vector<std::string> TLineLog::Masked() const {
    static const std::regex stamp(R"(\[ \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \])");
    std::vector<std::string> lines = Lines();
    for (std::string& line : lines) {
        line = std::regex_replace(line, stamp, "[ STAMP ]");
    }
    return lines;
}

std::vector<std::string> TLineLog::Stamped() const {
    std::vector<std::string> lines;
    for (const std::string& line : Masked()) {
        if (line.starts_with("[ STAMP ]")) {
            lines.push_back(line);
        }
    }
    return lines;
}

void TLineLog::Clear() {
    std::lock_guard guard(FLock);
    FLines.clear();
}

#pragma once

#include "platform/CodePage.h"
#include "tests/support/CodePageGuard.h"
#include "visitor/UVisitor.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

enum class TDeflateFormat { dfGzip, dfZlib, dfRaw };

// Compresses Data with zlib in the given wrapping.
std::string Deflate(std::string_view Data, TDeflateFormat Format);
// A zlib stream compressed against a preset dictionary.
std::string DeflateWithDictionary(std::string_view Data, std::string_view Dictionary);
// An HTML-like page of about Size bytes that compresses as real pages do.
std::string SamplePage(size_t Size);

// The value of the Cookie line of a request head; empty without one.
std::string CookieOf(const std::string& RequestHead);

// Collects a visitor's report lines, as UTF-8, from whichever thread reports them.
class TLineLog {
public:
    explicit TLineLog(TVisitor& Visitor);

    std::vector<std::string> Lines() const;
    // The lines with every time stamp "[ yyyy-MM-dd HH:nn:ss ]" replaced by "[ STAMP ]".
    std::vector<std::string> Masked() const;
    // Only the masked lines that begin with a time stamp: a request's failure lines.
    std::vector<std::string> Stamped() const;
    void Clear();

private:
    mutable std::mutex FLock;
    std::vector<std::string> FLines;
};

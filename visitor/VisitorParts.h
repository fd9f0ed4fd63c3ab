#pragma once

// The visitor's own pieces, shared by its sources and by nobody else.

#include "platform/MemoryStream.h"
#include "platform/StringList.h"
#include "visitor/UVisitor.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

inline constexpr std::string_view FormPostType = "application/x-www-form-urlencoded";
inline constexpr std::string_view MultipartPostType = "multipart/form-data";
inline constexpr std::string_view CrLf = "\r\n";

// What a response head says besides its cookies, each from the first line of its name.
struct TVisitor::THeadFields {
    int64_t ContentLength{-1};
    std::string ContentType;
    std::string TransferEncoding;
    // Content-Encoding, lower-cased and trimmed.
    std::string Coding;
    bool Chunked() const { return TransferEncoding == "chunked"; }
};

// One response as the worker builds it, without the lock; each phase publishes its pieces
// when it ends, unless a Reset has given the request up by then.
struct TVisitor::TExchange {
    TExchange() { Headers.SetNameValueSeparator(':'); }

    std::string StatusLine;
    std::string StatusCode;
    TStringList Headers;
    THeadFields Fields;
    // The head outgrew its bound, and the rest of the response stays unread.
    bool HeadOverflow{false};
    // The head ended without the empty line that ends it: the connection ended, failed or
    // fell silent first.
    bool HeadCut{false};
    bool ReadBody{false};
    TMemoryStream Raw;
    TMemoryStream Body;
};

// What a clearing took out from under the lock: declared before the lock is taken, it frees
// its pieces only after the lock is let go.
struct TVisitor::TDropped {
    TStringList Headers;
    TMemoryStream Raw;
    TMemoryStream Body;
};

template <typename TWork> bool TVisitor::Publish(TWork&& Work) {
    std::lock_guard guard(FLock);
    if (FAborted.load(std::memory_order_acquire)) {
        return false;
    }
    Work();
    return true;
}

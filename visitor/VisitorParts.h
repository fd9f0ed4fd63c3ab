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
    // Connection, lower-cased.
    std::string Connection;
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
    // A body that only the connection's end delimits met a failure of the connection.
    bool ConnectionFailed{false};
    // A chunked body ended before its last chunk.
    bool LastChunkMissing{false};
    TMemoryStream Raw;
    TMemoryStream Body;
    // The wait for the status line is over already.
    bool Waited{false};
    // The server leaves the connection open after this answer.
    bool ServerKeepsAlive{false};
    // The answer was read to the end its framing gives, and not a byte beyond.
    bool EndedAtFraming{false};
};

// Follows the framing of a chunked body as it arrives, to find its end without the close of
// the connection: the last chunk and the trailer lines up to the empty one.
struct TVisitor::TChunkFrame {
    enum TState : uint8_t {
        csSize,
        csExtension,
        csSizeEnd,
        csData,
        csDataCr,
        csDataLf,
        csTrailer,
        csTrailerEnd,
        csDone,
        csBroken,
    };
    // Takes in Data and returns how many of its bytes belong to the body: all of them until the
    // body ends, and none once its framing broke.
    size_t Feed(std::string_view Data);
    bool Done() const { return State == csDone; }

    TState State{csSize};
    std::string SizeText;
    uint64_t Left{0};
    bool LineEmpty{true};
};

// What the chunk decoder found, besides the data it wrote.
struct TVisitor::TDechunked {
    TDecoded Result{TDecoded::dcWhole};
    // The raw body ended inside a chunk's data.
    bool DataShort{false};
    // The raw body ended before the last chunk, inside a chunk or between two.
    bool LastChunkMissing{false};
};

// What the reading and decoding of one answer found out about its end.
struct TVisitor::TEndFacts {
    // The status line came, and the head ended with the connection rather than its empty line
    // (a head stopped at its bound is not cut: it would only stop there again).
    bool HeadCut{false};
    bool BodyRead{false};
    bool Chunked{false};
    bool LastChunkMissing{false};
    int64_t ContentLength{-1};
    int64_t RawSize{0};
    bool ConnectionFailed{false};
};

struct TVisitor::TCutVerdict {
    bool Cut{false};
    // A sized body holds fewer bytes than its Content-Length announced.
    bool ShortOfLength{false};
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

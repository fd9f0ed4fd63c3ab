// Body decoding of TVisitor: the chunk decoder, the inflater and the page text.

#include "core/UUtils.h"
#include "platform/CodePage.h"
#include "visitor/UVisitor.h"
#include "visitor/VisitorParts.h"
#include "visitor/VisitorText.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <zlib.h>

namespace {

// The most the inflater writes in one step beyond the room reserved for the body.
constexpr int64_t InflateBlock = int64_t{1} << 20;
// No deflate stream inflates to more than this many times its size.
constexpr int64_t MaxDeflateRatio = 1032;

// The size a gzip member announces in its trailer (modulo 4 GiB), so that the body can be
// sized once instead of grown step by step. Stray bytes after the member make it wrong, which
// costs only address space: the reservation is bounded and untouched pages take no memory.
int64_t GzipSizeHint(std::string_view Input) {
    if (Input.size() < 18 || static_cast<unsigned char>(Input[0]) != 0x1f ||
        static_cast<unsigned char>(Input[1]) != 0x8b) {
        return 0;
    }
    const auto* tail = reinterpret_cast<const unsigned char*>(Input.data() + Input.size() - 4);
    const int64_t size =
        int64_t{tail[0]} | int64_t{tail[1]} << 8 | int64_t{tail[2]} << 16 | int64_t{tail[3]} << 24;
    return std::min(size, static_cast<int64_t>(Input.size()) * MaxDeflateRatio);
}

// Asks for huge pages under the whole 2 MiB blocks of a large buffer before it is first
// written: a body of hundreds of MiB then costs a few hundred page faults instead of tens of
// thousands. Only a hint; without transparent huge pages nothing changes.
void AdviseHugePages(char* Buffer, size_t Size) {
    constexpr uintptr_t HugePage = uintptr_t{2} << 20;
    const auto start = reinterpret_cast<uintptr_t>(Buffer);
    const uintptr_t first = (start + HugePage - 1) & ~(HugePage - 1);
    const uintptr_t last = (start + Size) & ~(HugePage - 1);
    if (last > first) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

// The most bytes copied or inflated between two looks at the stop flag: a few milliseconds of
// work, so that a Reset ends a decoder long before the window could notice.
constexpr int64_t StopLookBytes = int64_t{4} << 20;
// The most chunks decoded between two looks, for bodies of many tiny chunks.
constexpr int StopLookChunks = 4096;

bool StopAsked(const std::atomic<bool>* Stop) {
    return Stop != nullptr && Stop->load(std::memory_order_acquire);
}

} // namespace

// Chunk extensions and size lines of any length are read as the framing means them: a
// decoder that stopped at them would drop the rest of a well-formed body without a word.
TVisitor::TDechunked TVisitor::DecodeChunkedInto(const TMemoryStream& Raw, TMemoryStream& Body,
                                                 const std::atomic<bool>* Stop) {
    TDechunked report;
    Body.ClearKeeping(KeptBodyBytes);
    const int64_t size = Raw.Size();
    // Only the last chunk says that a chunked body is whole; data that ends anywhere before
    // it, inside a chunk or between two, was cut on its way.
    if (size == 0) {
        report.LastChunkMissing = true;
        report.Result = TDecoded::dcFailed;
        return report;
    }
    // The decoded body is never larger than the raw one: one reservation, no growing.
    Body.Reserve(size);
    const std::string_view raw = Raw.View();
    int64_t lineStart = 0;
    for (int chunks = 1;; ++chunks) {
        if (chunks % StopLookChunks == 0 && StopAsked(Stop)) {
            report.Result = TDecoded::dcStopped;
            return report;
        }
        const size_t cr = raw.find(CrLf, static_cast<size_t>(lineStart));
        if (cr == std::string_view::npos) {
            report.LastChunkMissing = true;
            return report;
        }
        std::string_view sizeText =
            raw.substr(static_cast<size_t>(lineStart), cr - static_cast<size_t>(lineStart));
        sizeText = Trim(sizeText.substr(0, sizeText.find(';')));
        const uint64_t chunk = ParseChunkSize(sizeText).value_or(0);
        if (chunk == 0) {
            return report;
        }
        const int64_t dataStart = static_cast<int64_t>(cr) + 2;
        const int64_t present = static_cast<int64_t>(
            std::min<uint64_t>(chunk, static_cast<uint64_t>(size - dataStart)));
        for (int64_t done = 0; done < present; done += StopLookBytes) {
            const int64_t piece = std::min(present - done, StopLookBytes);
            if (Body.Write(raw.data() + dataStart + done, piece) < piece) {
                report.Result = TDecoded::dcFailed;
                return report;
            }
            if (piece == StopLookBytes && StopAsked(Stop)) {
                report.Result = TDecoded::dcStopped;
                return report;
            }
        }
        if (static_cast<uint64_t>(present) < chunk) {
            report.DataShort = true;
        }
        lineStart = dataStart + present + 2;
        if (size - lineStart < 2) {
            report.LastChunkMissing = true;
            return report;
        }
    }
}

TVisitor::TDecoded TVisitor::Inflate(TMemoryStream& Body, const std::atomic<bool>* Stop) {
    // The compressed bytes stay where they are (often the raw body's own block) while the
    // body starts again empty; nothing is copied on the way in.
    TMemoryStream input;
    input.ShareFrom(Body);
    Body.Clear();
    const int64_t limit = FLimits.MaxBodyBytes;
    Body.Reserve(std::min(limit, GzipSizeHint(input.View())));

    z_stream zs{};
    if (inflateInit2(&zs, 15 + 32) != Z_OK) {
        return TDecoded::dcFailed;
    }
    const auto* next = reinterpret_cast<const Bytef*>(input.View().data());
    int64_t inputLeft = input.Size();
    TDecoded result = TDecoded::dcWhole;
    for (;;) {
        if (StopAsked(Stop)) {
            result = TDecoded::dcStopped;
            break;
        }
        if (zs.avail_in == 0 && inputLeft > 0) {
            // Fed in pieces, so that input which inflates to nothing (empty blocks) cannot
            // keep one step going for long either.
            const int64_t span = std::min(inputLeft, StopLookBytes);
            zs.next_in = const_cast<Bytef*>(next);
            zs.avail_in = static_cast<uInt>(span);
            next += span;
            inputLeft -= span;
        }
        // Inflated straight into the body: into the reserved room while there is some, and
        // one byte past the bound at most, which tells a body that would outgrow it.
        const int64_t before = Body.Size();
        const int64_t spare = Body.Capacity() - before;
        const int64_t room =
            std::min(spare > 0 ? std::min(spare, InflateBlock) : InflateBlock, limit - before + 1);
        auto* out = reinterpret_cast<Bytef*>(Body.Extend(room));
        if (out == nullptr) {
            result = TDecoded::dcFailed;
            break;
        }
        zs.next_out = out;
        zs.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const int64_t written = room - static_cast<int64_t>(zs.avail_out);
        Body.SetSize(std::min(before + written, limit));
        if (before + written > limit) {
            // The body would grow past what one body may hold: keep the bounded part.
            FTooLarge.store(true, std::memory_order_release);
            result = TDecoded::dcFailed;
            break;
        }
        if (rc == Z_STREAM_END) {
            break;
        }
        if (rc == Z_OK || rc == Z_BUF_ERROR) {
            // The input ran out before the stream's end: a truncated body is no failure.
            if (zs.avail_in == 0 && inputLeft == 0 && zs.avail_out > 0) {
                break;
            }
            continue;
        }
        // Z_NEED_DICT included: there is no dictionary to give, and asking again would repeat
        // the same step for ever.
        result = TDecoded::dcFailed;
        break;
    }
    Body.Seek(0, TSeekOrigin::soEnd);
    if (inflateEnd(&zs) != Z_OK && result == TDecoded::dcWhole) {
        result = TDecoded::dcFailed;
    }
    return result;
}

std::string TVisitor::GetPageText() {
    // A hold on the body's bytes rather than a copy: a Reset from another thread meanwhile
    // lets go of the body's block but never changes it, so the text is built without the lock
    // and from the bytes themselves, copied once into the result or converted straight away.
    TMemoryStream body;
    {
        std::lock_guard guard(FLock);
        body.ShareFrom(*FBody);
        FBody->Seek(0, TSeekOrigin::soEnd);
    }
    const std::string_view bytes = body.View();
    if (IsUtf8(bytes)) {
        std::string converted = Utf16ToAnsi(Utf8ToUtf16(bytes));
        if (!converted.empty()) {
            return converted;
        }
    }
    std::string text;
    text.reserve(bytes.size());
    AdviseHugePages(text.data(), text.capacity());
    text.assign(bytes);
    return text;
}

// The size line's digits are kept (a size of more than 16 hex digits is no size), its
// extension is skipped whatever its length, and anything the framing does not allow breaks it:
// the body then ends where the connection ends, as without a kept connection.
size_t TVisitor::TChunkFrame::Feed(std::string_view Data) {
    constexpr size_t MaxSizeDigits = 16;
    size_t at = 0;
    while (at < Data.size() && State != csDone && State != csBroken) {
        const char c = Data[at];
        switch (State) {
        case csSize:
            if (c == '\r') {
                State = SizeText.empty() ? csBroken : csSizeEnd;
            } else if (c == ';' || c == ' ' || c == '\t') {
                // White space before the digits is allowed as the decoder allows it.
                if (!SizeText.empty()) {
                    State = csExtension;
                }
            } else if (SizeText.size() < MaxSizeDigits &&
                       std::isxdigit(static_cast<unsigned char>(c))) {
                SizeText += c;
            } else {
                State = csBroken;
            }
            break;
        case csExtension:
            if (c == '\r') {
                State = csSizeEnd;
            }
            break;
        case csSizeEnd:
            if (c != '\n') {
                State = csBroken;
                break;
            }
            Left = ParseChunkSize(SizeText).value_or(0);
            SizeText.clear();
            State = Left == 0 ? csTrailer : csData;
            LineEmpty = true;
            break;
        case csData: {
            const auto piece = static_cast<size_t>(std::min<uint64_t>(Left, Data.size() - at));
            Left -= piece;
            at += piece;
            if (Left == 0) {
                State = csDataCr;
            }
            continue;
        }
        case csDataCr:
            State = c == '\r' ? csDataLf : csBroken;
            break;
        case csDataLf:
            State = c == '\n' ? csSize : csBroken;
            break;
        case csTrailer:
            if (c == '\r') {
                State = csTrailerEnd;
            } else {
                LineEmpty = false;
            }
            break;
        case csTrailerEnd:
            if (c != '\n') {
                State = csBroken;
            } else if (LineEmpty) {
                State = csDone;
            } else {
                State = csTrailer;
                LineEmpty = true;
            }
            break;
        case csDone:
        case csBroken:
            break;
        }
        ++at;
    }
    return State == csBroken ? 0 : at;
}

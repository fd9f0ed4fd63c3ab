/*
 * Copies between any two streams in pieces of up to 64 KiB, stopping early when Source runs dry.
 */
#include "platform/Stream.h"

#include <algorithm>

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    char buffer[64 * 1024];
    int64_t copied = 0;
    while (copied < Count) {
        const int64_t want = std::min<int64_t>(Count - copied, sizeof buffer);
        const int64_t got = Source.Read(buffer, want);
        if (got <= 0) {
            break;
        }
        const int64_t put = Write(buffer, got);
        copied += put;
        // After a short write, Source already stands past bytes that were not stored.
        if (put < got) {
            break;
        }
    }
    return copied;
}

#pragma once

#include <cstdint>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A byte stream with a position, the common face of memory streams and file streams.
class TStream {
public:
    virtual ~TStream() = default;

    // Reads up to Count bytes at the position; returns the bytes read (0 at the end).
    virtual int64_t Read(void* Buffer, int64_t Count) = 0;
    // Writes Count bytes at the position, growing the stream as needed; returns Count,
    // or fewer when the stream cannot grow.
    virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
    // Moves the position; returns the new position.
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
    virtual int64_t Size() const = 0;
    virtual void SetSize(int64_t NewSize) = 0;

    int64_t Position() const { return FPosition; }
    void SetPosition(int64_t Pos) { Seek(Pos, TSeekOrigin::soBeginning); }

    // Copies Count bytes from Source's position; Count 0 copies the whole of Source from its
    // start. Returns the bytes copied.
    int64_t CopyFrom(TStream& Source, int64_t Count);

protected:
    int64_t FPosition{0};
};

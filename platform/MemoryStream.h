#pragma once

#include "platform/Stream.h"

#include <string>
#include <string_view>

// Bytes in one contiguous block. The capacity grows geometrically, and blocks of 2 MiB and
// more are mapped anonymously with MADV_HUGEPAGE, so that a body of hundreds of MiB costs a
// few page faults per huge page instead of one per 4 KiB.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;

    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() const override { return FSize; }
    void SetSize(int64_t NewSize) override;

    // Empties the stream and releases its memory.
    void Clear();
    // Makes room for Capacity bytes without changing the size; false when memory ran out.
    bool Reserve(int64_t Capacity);
    int64_t Capacity() const { return FCapacity; }

    char* Memory() { return FMemory; }
    const char* Memory() const { return FMemory; }
    std::string_view View() const { return {FMemory, static_cast<size_t>(FSize)}; }

    // Whole-file transfers; false with the reason in Error (the system's own text).
    bool LoadFromFile(const std::string& FileName, std::string* Error = nullptr);
    bool SaveToFile(const std::string& FileName, std::string* Error = nullptr) const;

private:
    // Blocks from this size up are mapped rather than taken from the heap.
    static constexpr int64_t HugeBlock = int64_t{2} << 20;

    bool Grow(int64_t Needed);
    bool Reallocate(int64_t NewCapacity);
    void Release();

    char* FMemory{nullptr};
    int64_t FSize{0};
    int64_t FCapacity{0};
    bool FMapped{false};
};

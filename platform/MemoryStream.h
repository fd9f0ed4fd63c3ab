#pragma once

#include "platform/Stream.h"

#include <memory>
#include <string>
#include <string_view>

// Bytes in one contiguous block. The capacity grows geometrically, and blocks of 2 MiB and
// more are mapped anonymously with MADV_HUGEPAGE, so that a body of hundreds of MiB costs a
// few page faults per huge page instead of one per 4 KiB. Two streams may hold one block
// (ShareFrom); the first change to either gives that stream a block of its own, so each still
// reads exactly the bytes it would have held as a copy.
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
    // Empties the stream but keeps a block of at most MaxKeep bytes that no other stream
    // holds, so that the next fill writes into memory the kernel has already handed over.
    void ClearKeeping(int64_t MaxKeep);
    // Makes room for Capacity bytes without changing the size; false when memory ran out.
    bool Reserve(int64_t Capacity);
    int64_t Capacity() const { return FBlock ? FBlock->Capacity : 0; }

    // Holds the same bytes as Source without copying them, positioned at the start.
    void ShareFrom(const TMemoryStream& Source);
    // Lengthens the stream by Count bytes that are left as they are, for a producer that
    // fills them itself (SetSize trims what it did not use); where they start, or nullptr
    // when memory ran out. The position does not move.
    char* Extend(int64_t Count);
    // Exchanges the whole content, position included, with Other.
    void Swap(TMemoryStream& Other) noexcept;

    // The writable form gives the stream a block of its own first; nullptr when it has no
    // bytes or memory ran out.
    char* Memory();
    const char* Memory() const { return FBlock ? FBlock->Memory : nullptr; }
    std::string_view View() const { return {Memory(), static_cast<size_t>(FSize)}; }

    // Whole-file transfers; false with the reason in Error (the system's own text).
    bool LoadFromFile(const std::string& FileName, std::string* Error = nullptr);
    bool SaveToFile(const std::string& FileName, std::string* Error = nullptr) const;

private:
    // Blocks from this size up are mapped rather than taken from the heap.
    static constexpr int64_t HugeBlock = int64_t{2} << 20;

    // One allocation, freed when the last stream holding it lets go.
    struct TBlock {
        TBlock() = default;
        ~TBlock();
        TBlock(const TBlock&) = delete;
        TBlock& operator=(const TBlock&) = delete;

        char* Memory{nullptr};
        int64_t Capacity{0};
        bool Mapped{false};
    };

    bool Shared() const { return FBlock.use_count() > 1; }
    // Ensures a block of this stream's own with room for Needed bytes.
    bool Grow(int64_t Needed);
    bool Reallocate(int64_t NewCapacity);
    void Release();

    std::shared_ptr<TBlock> FBlock;
    int64_t FSize{0};
};

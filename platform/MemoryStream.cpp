/*
 * Keeps a stream's bytes in one block counted by a shared_ptr, so that two streams can hold the
 * same block until one of them writes. Write, SetSize and Extend ask Grow for room before they
 * touch a byte; Grow keeps an unshared block that is big enough and otherwise has Reallocate
 * resize it or copy the content to a new one. FSize never exceeds the block's capacity, and the
 * bytes between the two are leftovers that have to be filled or zeroed once FSize moves over them.
 * Growth may move the block, so pointers into it are fetched again afterwards.
 */
#include "platform/MemoryStream.h"

#include "platform/FileIO.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t MinBlock = 256;

// Maps Size bytes (a multiple of Align) at an address aligned to Align, so that the kernel can
// back the whole block with huge pages; the extra head and tail of the over-sized mapping are
// given back at once.
char* MapAligned(size_t Size, size_t Align) {
    const size_t span = Size + Align;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<uintptr_t>(raw);
    // Rounds up to the next multiple of Align, which must be a power of two for the mask to work.
    // With Align 2 MiB and a mapping at 0x7f0000100000, aligned is 0x7f0000200000, so head and
    // tail are 1 MiB each.
    const uintptr_t aligned = (start + Align - 1) & ~(uintptr_t{Align} - 1);
    const size_t head = aligned - start;
    const size_t tail = span - head - Size;
    if (head > 0) {
        ::munmap(raw, head);
    }
    if (tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + Size), tail);
    }
    // Without transparent huge pages the advice fails harmlessly; the block still works.
    ::madvise(reinterpret_cast<void*>(aligned), Size, MADV_HUGEPAGE);
    return reinterpret_cast<char*>(aligned);
}

} // namespace

TMemoryStream::TBlock::~TBlock() {
    // A mapped block has to be unmapped with the rounded length that Reallocate stored in
    // Capacity. A block whose allocation failed arrives here with Mapped false and a null Memory,
    // which free accepts.
    if (Mapped) {
        ::munmap(Memory, static_cast<size_t>(Capacity));
    } else {
        std::free(Memory);
    }
}

TMemoryStream::~TMemoryStream() {
    Release();
}

char* TMemoryStream::Memory() {
    if (Shared() && !Reallocate(std::max(FSize, Capacity()))) {
        return nullptr;
    }
    return FBlock ? FBlock->Memory : nullptr;
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
    if (Count <= 0 || FPosition >= FSize) {
        return 0;
    }
    // FPosition is below FSize here, so the stream has content and FBlock cannot be null.
    const int64_t n = std::min(Count, FSize - FPosition);
    std::memcpy(Buffer, FBlock->Memory + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
    // Seek can leave the position as high as the int64_t maximum, so the room is tested by
    // subtraction; FPosition + Count could overflow.
    if (Count <= 0 || Count > std::numeric_limits<int64_t>::max() - FPosition) {
        return 0;
    }
    const int64_t end = FPosition + Count;
    // Needed even for an overwrite inside the stream, because Grow also separates a shared block
    // before its bytes change.
    if (!Grow(std::max(end, FSize))) {
        return 0;
    }
    char* memory = FBlock->Memory;
    if (end > FSize) {
        // A write past the end leaves a gap; it reads as zeros rather than stale bytes.
        if (FPosition > FSize) {
            std::memset(memory + FSize, 0, static_cast<size_t>(FPosition - FSize));
        }
        FSize = end;
    }
    std::memcpy(memory + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = end;
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t base = 0;
    switch (Origin) {
    case TSeekOrigin::soBeginning:
        base = 0;
        break;
    case TSeekOrigin::soCurrent:
        base = FPosition;
        break;
    case TSeekOrigin::soEnd:
        base = FSize;
        break;
    }
    // A position before the start means nothing; one past the end is allowed, as a later
    // write there extends the stream.
    if (Offset < 0 && base + Offset < 0) {
        FPosition = 0;
    } else if (Offset > 0 && Offset > std::numeric_limits<int64_t>::max() - base) {
        FPosition = std::numeric_limits<int64_t>::max();
    } else {
        FPosition = base + Offset;
    }
    return FPosition;
}

// A negative size or a failed growth leaves the stream as it was, and only Size() tells the
// caller. Shrinking keeps the block and changes no bytes, so even a shared block needs no copy.
void TMemoryStream::SetSize(int64_t NewSize) {
    if (NewSize < 0) {
        return;
    }
    if (NewSize > FSize) {
        if (!Grow(NewSize)) {
            return;
        }
        std::memset(FBlock->Memory + FSize, 0, static_cast<size_t>(NewSize - FSize));
    }
    FSize = NewSize;
    FPosition = std::min(FPosition, FSize);
}

void TMemoryStream::Clear() {
    Release();
    FSize = 0;
    FPosition = 0;
}

void TMemoryStream::ClearKeeping(int64_t MaxKeep) {
    // The real capacity counts, not the size asked for: a stream that reserved 3 MiB holds a 4 MiB
    // block and loses it when MaxKeep is 3 MiB.
    if (Shared() || Capacity() > MaxKeep) {
        Release();
    }
    FSize = 0;
    FPosition = 0;
}

// A shared block that is big enough counts as room, so the copy still happens at the first write
// and can fail there.
bool TMemoryStream::Reserve(int64_t Capacity) {
    return Capacity <= this->Capacity() || Reallocate(Capacity);
}

void TMemoryStream::ShareFrom(const TMemoryStream& Source) {
    if (&Source == this) {
        FPosition = 0;
        return;
    }
    FBlock = Source.FBlock;
    FSize = Source.FSize;
    FPosition = 0;
}

// The new bytes count as content at once, before the caller has filled them. The pointer holds
// only until the block is next replaced or resized.
char* TMemoryStream::Extend(int64_t Count) {
    if (Count < 0 || Count > std::numeric_limits<int64_t>::max() - FSize || !Grow(FSize + Count)) {
        return nullptr;
    }
    char* start = FBlock->Memory + FSize;
    FSize += Count;
    return start;
}

void TMemoryStream::Swap(TMemoryStream& Other) noexcept {
    std::swap(FBlock, Other.FBlock);
    std::swap(FSize, Other.FSize);
    std::swap(FPosition, Other.FPosition);
}

bool TMemoryStream::Grow(int64_t Needed) {
    const int64_t capacity = Capacity();
    if (Shared()) {
        // The bytes are about to change: they move to a block of this stream's own, and the
        // other holder keeps the old one untouched.
        return Reallocate(std::max({Needed, FSize, MinBlock}));
    }
    if (Needed <= capacity) {
        return true;
    }
    // Doubling keeps the cost of copying on growth linear in the final size.
    const int64_t doubled =
        capacity > std::numeric_limits<int64_t>::max() / 2 ? Needed : capacity * 2;
    // From a capacity of 256, a need of 300 gives 512 and a need of 1000 gives exactly 1000; an
    // empty stream asked for 10 bytes starts with 256.
    return Reallocate(std::max({Needed, doubled, MinBlock}));
}

// Resizes an unshared heap block in place with realloc while it stays below HugeBlock; a shared
// block, or one that reaches HugeBlock, is replaced by a new block with the content copied over. A
// failure leaves the present block and its bytes untouched. NewCapacity must be at least FSize, as
// FSize bytes are copied, and the callers see to that.
bool TMemoryStream::Reallocate(int64_t NewCapacity) {
    if (NewCapacity <= 0 || static_cast<uint64_t>(NewCapacity) > SIZE_MAX / 2) {
        return false;
    }
    const bool shared = Shared();
    const bool mapped = FBlock && FBlock->Mapped;
    if (!shared && mapped && NewCapacity <= FBlock->Capacity) {
        // A mapped block is at least this big already; blocks never shrink.
        return true;
    }
    if (!shared && !mapped && NewCapacity < HugeBlock) {
        if (!FBlock) {
            FBlock.reset(new (std::nothrow) TBlock);
            if (!FBlock) {
                return false;
            }
        }
        void* p = std::realloc(FBlock->Memory, static_cast<size_t>(NewCapacity));
        if (p == nullptr) {
            return false;
        }
        FBlock->Memory = static_cast<char*>(p);
        FBlock->Capacity = NewCapacity;
        return true;
    }
    std::shared_ptr<TBlock> block;
    try {
        block = std::make_shared<TBlock>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (NewCapacity < HugeBlock) {
        block->Memory = static_cast<char*>(std::malloc(static_cast<size_t>(NewCapacity)));
        block->Capacity = NewCapacity;
    } else {
        // Whole multiples of HugeBlock, as MapAligned requires: 3 MiB becomes 4 MiB.
        const int64_t rounded = (NewCapacity + HugeBlock - 1) / HugeBlock * HugeBlock;
        block->Memory = MapAligned(static_cast<size_t>(rounded), static_cast<size_t>(HugeBlock));
        block->Capacity = rounded;
        block->Mapped = true;
    }
    if (block->Memory == nullptr) {
        // Otherwise the destructor would try to unmap a block that was never mapped.
        block->Mapped = false;
        return false;
    }
    if (FSize > 0) {
        std::memcpy(block->Memory, FBlock->Memory, static_cast<size_t>(FSize));
    }
    // Lets go of the old block, freeing it if no other stream holds it, so this has to follow the
    // copy.
    FBlock = std::move(block);
    return true;
}

void TMemoryStream::Release() {
    FBlock.reset();
}

// The file is opened before the stream is cleared, so a failed open keeps the old content, while a
// later failure leaves the stream empty.
bool TMemoryStream::LoadFromFile(const std::string& FileName, std::string* Error) {
    const int fd = OpenRepeated(FileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (Error != nullptr) {
            *Error = FileErrorText("Cannot open file", FileName, errno);
        }
        return false;
    }
    // The size is only a hint: files under /proc report 0 and others may change while read.
    struct stat st {};
    int64_t hint = 0;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        hint = st.st_size;
    }
    Clear();
    // The extra byte leaves room for the read that reports the end: a 1000-byte file fills 1000 of
    // 1001 bytes, and the next read returns 0 without growth. The result can be ignored, since the
    // loop calls Grow when there is no room.
    Reserve(hint + 1);
    for (;;) {
        // Also keeps the read length above zero; a read of 0 bytes returns 0 and would pass for
        // the end of the file.
        if (FSize == Capacity() && !Grow(FSize + 1)) {
            ::close(fd);
            Clear();
            if (Error != nullptr) {
                *Error = FileErrorText("Cannot read file", FileName, ENOMEM);
            }
            return false;
        }
        const ssize_t n =
            ::read(fd, FBlock->Memory + FSize, static_cast<size_t>(Capacity() - FSize));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Saved first, because close and the freeing of memory may change errno.
            const int err = errno;
            ::close(fd);
            Clear();
            if (Error != nullptr) {
                *Error = FileErrorText("Cannot read file", FileName, err);
            }
            return false;
        }
        if (n == 0) {
            break;
        }
        FSize += n;
    }
    ::close(fd);
    FPosition = 0;
    return true;
}

bool TMemoryStream::SaveToFile(const std::string& FileName, std::string* Error) const {
    return WriteWholeFile(FileName, View(), Error);
}

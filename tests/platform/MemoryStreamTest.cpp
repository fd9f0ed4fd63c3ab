/*
 * Checks a growable byte stream in memory: how its block grows, how position and size move
 * together, how it loads and saves files, and how several streams share one block until one of
 * them changes. Larger contents come from PatternByte, which derives a byte from its offset, so a
 * lost or shifted piece shows up when the bytes are compared. Sharing is observed through the
 * address of the bytes as well as through their values.
 */
#include "platform/MemoryStream.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <numeric>
#include <unistd.h>
#include <vector>

namespace {

// The quotient shifts the pattern by one every 4099 bytes, so it does not simply repeat every 256.
// Offset 3 gives 393 & 0xFF = 137, while offset 4099, which is also 3 modulo 256, gives 138. A
// block copied to the wrong place is therefore likely to be noticed.
char PatternByte(int64_t Offset) {
    return static_cast<char>((Offset * 131 + Offset / 4099) & 0xFF);
}

TEST(MemoryStream, GrowsAcrossTheHugeBlockThresholdWithContentIntact) {
    // Odd-sized pieces so the growth steps never line up with the writes, ending well past the
    // point where the block moves from the heap to an anonymous mapping.
    TMemoryStream stream;
    // 5255225 bytes in pieces of 4093 take 1284 writes, the last one of 3906 bytes. Against that
    // number the limit of 20 reallocations below is a strict one.
    const int64_t total = (int64_t{5} << 20) + 12345;
    std::vector<char> piece(4093);
    int64_t written = 0;
    int64_t lastCapacity = 0;
    int reallocations = 0;
    while (written < total) {
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(piece.size()), total - written);
        for (int64_t i = 0; i < n; ++i) {
            piece[static_cast<size_t>(i)] = PatternByte(written + i);
        }
        ASSERT_EQ(stream.Write(piece.data(), n), n);
        written += n;
        // A changed capacity stands for a reallocation; the first block counts too, as
        // lastCapacity starts at 0.
        if (stream.Capacity() != lastCapacity) {
            ++reallocations;
            lastCapacity = stream.Capacity();
        }
    }
    EXPECT_EQ(stream.Size(), total);
    EXPECT_EQ(stream.Position(), total);
    // Geometric growth: a handful of reallocations for 5 MiB, not one per write.
    EXPECT_LT(reallocations, 20);
    // The mapped block is a whole number of huge pages and starts on a huge-page boundary.
    EXPECT_EQ(stream.Capacity() % (int64_t{2} << 20), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(stream.Memory()) % (uintptr_t{2} << 20), 0u);
    for (int64_t i = 0; i < total; ++i) {
        // Compared by hand so that the first wrong byte ends the test with one message, where an
        // EXPECT per byte could print millions.
        if (stream.Memory()[i] != PatternByte(i)) {
            FAIL() << "byte " << i << " changed";
        }
    }
}

TEST(MemoryStream, SeekReadWriteAndSize) {
    TMemoryStream stream;
    EXPECT_EQ(stream.Write("hello world", 11), 11);
    // Offsets from the end are negative to go back: 11 - 5 = 6, the start of "world".
    EXPECT_EQ(stream.Seek(-5, TSeekOrigin::soEnd), 6);
    char buf[16] = {};
    // A read asks for 16 bytes and gets the 5 that are left; the next one gets 0, which is how the
    // end is told.
    EXPECT_EQ(stream.Read(buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(stream.Read(buf, sizeof buf), 0) << "at the end";

    EXPECT_EQ(stream.Seek(-100, TSeekOrigin::soCurrent), 0) << "clamped at the start";
    EXPECT_EQ(stream.Write("J", 1), 1);
    EXPECT_EQ(stream.View(), "Jello world");

    // A write past the end leaves a gap of zeros.
    stream.Seek(3, TSeekOrigin::soEnd);
    // The position is 11 + 3 = 14, so this one byte makes the size 15, with zeros at 11 to 13.
    EXPECT_EQ(stream.Write("!", 1), 1);
    // The length is passed because the literal holds zero bytes, at which a plain C string would
    // end.
    EXPECT_EQ(stream.View(), std::string("Jello world\0\0\0!", 15));

    // Shrinking pulls the position back; growing again shows zeros, not the old bytes.
    stream.SetSize(5);
    // The position stood at 15, after the "!", and may not stay beyond the new end.
    EXPECT_EQ(stream.Position(), 5);
    stream.SetSize(8);
    EXPECT_EQ(stream.View(), std::string("Jello\0\0\0", 8));

    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
    // Clear also gives the block back, unlike ClearKeeping, which may hold on to it.
    EXPECT_EQ(stream.Capacity(), 0);
    EXPECT_EQ(stream.View(), "");
}

TEST(MemoryStream, CopyFromTakesTheWholeSourceOrAPart) {
    TMemoryStream source;
    std::string big(300000, '\0');
    std::iota(big.begin(), big.end(), 'a');
    source.Write(big.data(), static_cast<int64_t>(big.size()));

    TMemoryStream all;
    // A count of 0 means the whole source from its start: the position of source is at its end
    // after the write, yet every byte arrives.
    EXPECT_EQ(all.CopyFrom(source, 0), static_cast<int64_t>(big.size()));
    EXPECT_EQ(all.View(), big);

    source.SetPosition(10);
    TMemoryStream part;
    // A count above 0 copies from the source's current position instead, here bytes 10 to 109.
    EXPECT_EQ(part.CopyFrom(source, 100), 100);
    EXPECT_EQ(part.View(), big.substr(10, 100));
}

TEST(MemoryStream, FilesRoundTripAndFailuresSayWhy) {
    // The process id keeps test processes that run side by side out of each other's folder.
    const auto dir =
        std::filesystem::temp_directory_path() / ("tarvo-ms-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string name = (dir / "code.bin").string();

    TMemoryStream out;
    std::string bytes(3 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = PatternByte(static_cast<int64_t>(i));
    }
    out.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_TRUE(out.SaveToFile(name));

    TMemoryStream in;
    // Loading must replace these bytes and reset the position, which stands at 3 by now.
    in.Write("old", 3);
    ASSERT_TRUE(in.LoadFromFile(name));
    EXPECT_EQ(in.Position(), 0);
    // EXPECT_TRUE on the comparison keeps a failure from printing both 3 MiB strings.
    EXPECT_TRUE(in.View() == bytes);

    std::string error;
    EXPECT_FALSE(in.LoadFromFile((dir / "missing").string(), &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_NE(error.find(std::strerror(ENOENT)), std::string::npos) << error;
    // Emptied so that the next check cannot be met by text from the previous failure.
    error.clear();
    // /dev/full can be opened but answers each write with ENOSPC, so the error has to come from
    // writing, not from opening.
    EXPECT_FALSE(out.SaveToFile("/dev/full", &error));
    EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;

    // Files that report no size, as under /proc, are still read whole.
    TMemoryStream proc;
    ASSERT_TRUE(proc.LoadFromFile("/proc/self/status"));
    EXPECT_NE(proc.View().find("Name:"), std::string::npos);

    std::filesystem::remove_all(dir);
}

TEST(MemoryStream, SharedBytesStayAsTheyWereWhenEitherHolderChanges) {
    // Small heap blocks and a mapped block alike; each change below goes to one holder only.
    for (const int64_t size : {int64_t{11}, (int64_t{3} << 20) + 7}) {
        SCOPED_TRACE(size);
        std::string bytes(static_cast<size_t>(size), '\0');
        for (int64_t i = 0; i < size; ++i) {
            bytes[static_cast<size_t>(i)] = PatternByte(i);
        }
        TMemoryStream source;
        source.Write(bytes.data(), size);

        TMemoryStream written;
        written.ShareFrom(source);
        EXPECT_EQ(written.Position(), 0);
        // Equal addresses prove that the block is shared. The casts to void pointers make the test
        // compare and print addresses and not treat them as C strings.
        EXPECT_EQ(static_cast<const void*>(written.View().data()),
                  static_cast<const void*>(source.View().data()))
            << "no copy while unchanged";
        EXPECT_EQ(written.Write("J", 1), 1);
        EXPECT_EQ(written.View().substr(1), std::string_view(bytes).substr(1));
        EXPECT_EQ(written.View().front(), 'J');

        TMemoryStream touched;
        touched.ShareFrom(source);
        // Memory() hands out a writable pointer, so the holder needs a copy of its own before the
        // caller writes through it.
        touched.Memory()[0] = 'X';
        TMemoryStream extended;
        extended.ShareFrom(source);
        ASSERT_NE(extended.Extend(4), nullptr);
        TMemoryStream grown;
        grown.ShareFrom(source);
        grown.SetSize(size + 2);
        EXPECT_EQ(grown.View(), bytes + std::string(2, '\0'));
        // By now four holders have gone their own way, by Write, Memory, Extend and SetSize, and
        // none of it may reach the source.
        EXPECT_TRUE(source.View() == bytes) << "the source changed with a holder";

        // The other way round: the source changes, then lets go, and the holder keeps its bytes.
        TMemoryStream kept;
        kept.ShareFrom(source);
        source.SetPosition(0);
        source.Write("Q", 1);
        source.Clear();
        EXPECT_TRUE(kept.View() == bytes);
        EXPECT_EQ(touched.View().front(), 'X');
        EXPECT_TRUE(touched.View().substr(1) == std::string_view(bytes).substr(1));
    }
}

TEST(MemoryStream, ExtendLeavesRoomUnclearedAndClearKeepingReusesTheBlock) {
    TMemoryStream stream;
    stream.Write("ab", 2);
    char* room = stream.Extend(3);
    ASSERT_NE(room, nullptr);
    // Only two of the three bytes are filled. The third has no defined content, so SetSize(4)
    // below cuts it off before the text is compared.
    std::memcpy(room, "cd", 2);
    EXPECT_EQ(stream.Size(), 5);
    EXPECT_EQ(stream.Position(), 2) << "the producer's bytes do not move the position";
    stream.SetSize(4);
    EXPECT_EQ(stream.View(), "abcd");
    // A negative length is refused with a null pointer and leaves the size alone.
    EXPECT_EQ(stream.Extend(-1), nullptr);
    EXPECT_EQ(stream.Size(), 4);

    // Kept within the bound and when nobody else holds it; the next fill lands in it.
    stream.Reserve(4096);
    const void* block = stream.View().data();
    stream.ClearKeeping(4096);
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(stream.Capacity(), 4096);
    stream.Write("new", 3);
    EXPECT_EQ(stream.View(), "new");
    EXPECT_EQ(static_cast<const void*>(stream.View().data()), block);
    // One byte less than the capacity of 4096 is enough for the block to be released.
    stream.ClearKeeping(4095);
    EXPECT_EQ(stream.Capacity(), 0) << "a block beyond the bound is given back";

    stream.Write("shared", 6);
    TMemoryStream holder;
    holder.ShareFrom(stream);
    // The bound of 1 GiB is far above the capacity, so only the sharing can be the reason for
    // letting the block go.
    stream.ClearKeeping(int64_t{1} << 30);
    EXPECT_EQ(stream.Capacity(), 0) << "a shared block is never reused for new bytes";
    EXPECT_EQ(holder.View(), "shared");

    stream.Write("other", 5);
    // Swap exchanges the positions along with the bytes: 5 after writing "other" goes to holder,
    // and the 0 from ShareFrom comes back.
    stream.Swap(holder);
    EXPECT_EQ(stream.View(), "shared");
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(holder.View(), "other");
    EXPECT_EQ(holder.Position(), 5);
}

} // namespace

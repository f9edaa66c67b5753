// Streams on asynchronous user files decode ahead on their own thread: a pull never waits for the
// file (it gets nothing while the bytes are missing), seeks and the end stay exact, and freeing
// the stream joins its thread.
#include "TestMedia.h"
#include "audiolib/audiolib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

using namespace audiolib_test;

namespace {

// Decoding channels are pulled with BASS_ChannelGetData rather than played, samples come out as
// floats, and BASS_ASYNCFILE asks the library to read the user file asynchronously.
constexpr DWORD kFlags = BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE | BASS_ASYNCFILE;

// A file whose bytes past `limit` are held back until release() (a server that stalls).
struct GatedFile {
    // The real file behind the procs, and its length in bytes as measured by open().
    FILE* file = nullptr;
    long size = 0;
    // Guards limit, and is the lock the read and seek procs take around the file position.
    std::mutex mutex;
    // Signalled by release() so that reads blocked at the limit re-check it.
    std::condition_variable opened;
    // Byte offset at which reads stop until release(). For example, a 1000-byte file opened with
    // 1/2 gets 500.
    long limit = 0;
    // Number of reads currently blocked at the limit, so a test can see that the reader really
    // stalled.
    std::atomic<int> waiting {0};
    // Counts calls of the close proc, so a test can check that freeing the stream closes the file
    // once.
    std::atomic<int> closes {0};

    // Opens the file with reads held back from byte `numerator / denominator` of it on.
    bool open(const std::string& path, long numerator, long denominator)
    {
        // The size is found by seeking to the end and back, so the read position starts at 0.
        file = std::fopen(path.c_str(), "rb");
        if (!file)
            return false;
        std::fseek(file, 0, SEEK_END);
        size = std::ftell(file);
        std::fseek(file, 0, SEEK_SET);
        limit = size * numerator / denominator;
        return true;
    }

    void release()
    {
        // Raising limit to size under the mutex makes every blocked read's predicate here < limit
        // true, because a read only blocks while here < size.
        std::lock_guard<std::mutex> lock(mutex);
        limit = size;
        opened.notify_all();
    }

    static const BASS_FILEPROCS& Procs()
    {
        // One static proc table (close, length, read, seek) serves every GatedFile; the user
        // pointer picks the instance.
        static const BASS_FILEPROCS procs {[](void* u) {
                                               auto* f = static_cast<GatedFile*>(u);
                                               ++f->closes;
                                               std::fclose(f->file);
                                           },
            [](void* u) -> QWORD { return QWORD(static_cast<GatedFile*>(u)->size); },
            [](void* buffer, DWORD length, void* u) -> DWORD {
                auto* f = static_cast<GatedFile*>(u);
                std::unique_lock<std::mutex> lock(f->mutex);
                // The current file position decides whether this read may go ahead; it blocks only
                // when the position is at or past the limit and still inside the file.
                long here = std::ftell(f->file);
                if (here >= f->limit && here < f->size) {
                    ++f->waiting;
                    f->opened.wait(lock, [&] { return here < f->limit; });
                    --f->waiting;
                }
                // Clips the read so it ends at the limit. With limit 500, here 480 and length 100,
                // it returns 20 bytes, and the next read blocks.
                DWORD allowed = DWORD(std::min<long>(long(length), std::max<long>(f->limit, here) - here));
                // At or past the end, the clip would be 0; asking fread for the full length lets
                // it report the end by returning 0 bytes.
                if (here >= f->size)
                    allowed = length;
                return DWORD(std::fread(buffer, 1, allowed, f->file));
            },
            [](QWORD offset, void* u) -> BOOL {
                auto* f = static_cast<GatedFile*>(u);
                std::lock_guard<std::mutex> lock(f->mutex);
                return std::fseek(f->file, long(offset), SEEK_SET) == 0;
            }};
        return procs;
    }
};

// Gathers up to `floats` samples. It stops at -1 (end or error) or after 200 empty answers in
// total, with a 1 ms sleep after each. It sets sawEmpty but never clears it.
std::vector<float> Pull(HSTREAM stream, size_t floats, bool& sawEmpty)
{
    std::vector<float> out;
    std::vector<float> block(4096);
    int empty = 0;
    while (out.size() < floats && empty < 200) {
        // The length is in bytes, 4096 floats × 4 = 16384, combined with BASS_DATA_FLOAT.
        DWORD n = BASS_ChannelGetData(stream, block.data(), DWORD(block.size() * 4) | BASS_DATA_FLOAT);
        if (n == DWORD(-1))
            break;
        if (n == 0) {
            sawEmpty = true;
            ++empty;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        out.insert(out.end(), block.begin(), block.begin() + n / 4);
    }
    return out;
}

} // namespace

TEST(ReadAhead, PullsNeverWaitForTheFileAndTheDecodeStaysExact)
{
    LoadPlugins();
    const auto expected = FfmpegDecode(Media("signal.flac"));
    GatedFile gated;
    ASSERT_TRUE(gated.open(Media("signal.flac"), 1, 2));

    HSTREAM stream = BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, kFlags, &GatedFile::Procs(), &gated);
    ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
    // Everything before the held-back half comes out, then pulls answer nothing instead of waiting.
    bool sawEmpty = false;
    // The withheld half ends this pull through the 200 empty answers, not through the stream's
    // end.
    auto first = Pull(stream, expected.size(), sawEmpty);
    EXPECT_TRUE(sawEmpty);
    EXPECT_GT(first.size(), 0u);
    EXPECT_LT(first.size(), expected.size());
    // Exactly one read is blocked in the read proc, so the file is stalled while pulls go on.
    ASSERT_TRUE(WaitFor([&] { return gated.waiting.load() == 1; }));
    // With the reader blocked, a direct pull still returns 0 at once instead of waiting.
    EXPECT_EQ(BASS_ChannelGetData(stream, first.data(), 4096 | BASS_DATA_FLOAT), 0u);

    gated.release();
    auto rest = Pull(stream, expected.size(), sawEmpty);
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first.size(), expected.size());
    EXPECT_TRUE(first == expected);
    EXPECT_EQ(BASS_ChannelGetData(stream, first.data(), 4096 | BASS_DATA_FLOAT), DWORD(-1));
    EXPECT_TRUE(BASS_StreamFree(stream));
    // Freeing the stream calls the close proc exactly once.
    EXPECT_EQ(gated.closes.load(), 1);
}

TEST(ReadAhead, ASeekWaitingForTheFileLeavesPullsEmptyAndLandsExactly)
{
    LoadPlugins();
    const auto expected = FfmpegDecode(Media("signal.flac"));
    GatedFile gated;
    ASSERT_TRUE(gated.open(Media("signal.flac"), 3, 4));

    HSTREAM stream = BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, kFlags, &GatedFile::Procs(), &gated);
    ASSERT_NE(stream, 0u);
    bool sawEmpty = false;
    // Pulls until the gate at three quarters of the file stalls the decoder; the samples are
    // discarded.
    Pull(stream, expected.size(), sawEmpty);
    ASSERT_TRUE(WaitFor([&] { return gated.waiting.load() == 1; }));
    // The seek needs the decoder, which waits for the file: it runs on its own thread meanwhile.
    const QWORD target = 2 * 44100 * 8 + 8 * 123;
    std::atomic<bool> seeked {false};
    std::thread seeker([&] { seeked = BASS_ChannelSetPosition(stream, target, BASS_POS_BYTE); });
    // Gives the seeker time to start before the pull below checks that pulls stay empty meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<float> block(1024);
    EXPECT_EQ(BASS_ChannelGetData(stream, block.data(), 4096 | BASS_DATA_FLOAT), 0u);
    gated.release();
    seeker.join();
    ASSERT_TRUE(seeked);
    EXPECT_EQ(BASS_ChannelGetPosition(stream, BASS_POS_BYTE), target);
    const auto rest = DecodeAll(stream);
    // Everything from the seek target to the end: the expected count minus target / 4 floats.
    ASSERT_EQ(rest.size(), expected.size() - target / 4);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), expected.begin() + target / 4));

    // An end set inside the file is where the stream stops, exactly.
    ASSERT_TRUE(BASS_ChannelSetPosition(stream, 0, BASS_POS_BYTE));
    // BASS_POS_END sets the stream's end at 352800 + 56 bytes, which is 1 s plus 7 frames, so
    // 88214 floats.
    ASSERT_TRUE(BASS_ChannelSetPosition(stream, 44100 * 8 + 8 * 7, BASS_POS_END));
    const auto head = DecodeAll(stream);
    ASSERT_EQ(head.size(), size_t(44100 * 2 + 2 * 7));
    EXPECT_TRUE(std::equal(head.begin(), head.end(), expected.begin()));
    EXPECT_TRUE(BASS_StreamFree(stream));
}

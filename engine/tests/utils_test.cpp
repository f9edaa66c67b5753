/*
 * Checks the engine's small helpers against fixed examples: URL encoding and query building, UTF-8
 * cleaning, wall-clock time and thread ids, file helpers that report success as a boolean, a
 * thread pool that hands back results and exceptions through futures, JSON parsing that accepts
 * exactly one value, and linear resampling of float curves. The thread tests finish or join all
 * work before reading shared results, and the file tests work in a directory of their own that is
 * made and removed around each test.
 */
#include "util/FileUtils.h"
#include "util/Interpolation.h"
#include "util/JsonDocument.h"
#include "util/ThreadPool.h"
#include "util/Utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

TEST(UrlEncode, EncodesReservedAndNonAsciiBytes)
{
    // Space, '.', '/' and each byte of a non-ASCII character become %XX with upper-case hex
    // digits.
    EXPECT_EQ(Utils::UrlEncode("a b.c/ä"), "a%20b%2Ec%2F%C3%A4");
    EXPECT_EQ(Utils::UrlEncode("-_~!*'()"), "-_~!*'()");
    EXPECT_EQ(Utils::UrlEncode("#%&+,:<=>?\\"), "%23%25%26%2B%2C%3A%3C%3D%3E%3F%5C");
    EXPECT_EQ(Utils::UrlEncode(std::string("\x01\x7f", 2)), "%01%7F");
    // Not every reserved character is encoded: this set is expected to pass through unchanged.
    EXPECT_EQ(Utils::UrlEncode("\"$;@[]^`{|}"), "\"$;@[]^`{|}");
}

TEST(AddArgsToUrl, PutsVornKeysLastAndPicksSeparator)
{
    // Arguments are sorted by key with keys starting "X-Vorn-" after all others, values are
    // URL-encoded, and '&' joins them to a path that already has a query.
    EXPECT_EQ(Utils::AddArgsToUrl("/p?x=1", {{"b", "2 3"}, {"X-Vorn-Platform", "Linux"}, {"a", "1"}}),
        "/p?x=1&a=1&b=2%203&X-Vorn-Platform=Linux");
    // With no arguments the separator is still appended: '?' for a path without a query, '&' for
    // one that has it.
    EXPECT_EQ(Utils::AddArgsToUrl("/p", {}), "/p?");
    EXPECT_EQ(Utils::AddArgsToUrl("/p?q", {}), "/p?q&");
    EXPECT_EQ(Utils::AddArgsToUrl("/p", {{"X-Vorn-Token", "a&b"}}), "/p?X-Vorn-Token=a%26b");
}

TEST(CleanUtf8String, ReplacesBadBytesKeepingLength)
{
    // Every byte that is not part of a valid UTF-8 sequence, NUL included, becomes one '?', so the
    // length never changes while valid multi-byte characters stay whole.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ok", "ok"},
        {"x\xE2\x82", "x??"},
        {"\xED\xA0\x80", "???"},
        {"\xC3", "?"},
        {std::string("a\0b", 3), "a?b"},
        {"\xC3"
         "A",
            "??"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x8E\xB5!", "\xF0\x9F\x8E\xB5!"},
        {"\x80z", "?z"},
        {"\xC0\xAF", "??"},
        {"\xF4\x90\x80\x80", "????"},
        {"\xE0\x9F\x80", "???"},
    };
    for (const auto& [input, expected] : cases) {
        std::string text = input;
        Utils::CleanUtf8String(text);
        EXPECT_EQ(text, expected) << "input bytes: " << input.size();
        EXPECT_EQ(text.size(), input.size());
    }
}

TEST(Utils, MilliTimeFollowsTheWallClock)
{
    int64_t seconds = 0;
    int milliseconds = -1;
    Utils::GetMilliTime(seconds, milliseconds);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Two seconds of slack covers a second boundary passing between the two clock reads.
    EXPECT_LE(std::abs(now - seconds), 2);
    EXPECT_GE(milliseconds, 0);
    EXPECT_LE(milliseconds, 999);
}

TEST(Utils, ThreadIdsTellLiveThreadsApart)
{
    // Ids of threads that have ended may be handed out again, so all of them stay alive until
    // every id is read.
    constexpr int kThreads = 4;
    std::vector<uint64_t> ids(kThreads);
    std::vector<uint64_t> again(kThreads);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> read {0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ids[i] = Utils::GetThreadID();
            ++read;
            released.wait();
            again[i] = Utils::GetThreadID();
        });
    }
    // The workers are released only after all four ids have been stored.
    while (read < kThreads)
        std::this_thread::yield();
    release.set_value();
    for (auto& thread : threads)
        thread.join();

    const uint64_t main = Utils::GetThreadID();
    EXPECT_EQ(main, Utils::GetThreadID());
    EXPECT_EQ(ids, again) << "a thread keeps its id";
    std::set<uint64_t> distinct(ids.begin(), ids.end());
    distinct.insert(main);
    // Four worker ids plus the main thread's must make five distinct values.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads + 1));
}

class FileUtilsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the name keeps concurrent test runs apart, and removing first clears
        // anything left behind.
        m_dir = fs::temp_directory_path() / ("tolvar-fileutils-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(FileUtilsTest, ReportsSuccessAsBoolean)
{
    const std::string file = (m_dir / "a.txt").string();
    FILE* stream = FileUtils::SafeOpen(file, "wb");
    ASSERT_NE(stream, nullptr);
    std::fputs("x", stream);
    std::fclose(stream);
    // Opening a file in a directory that does not exist returns null.
    EXPECT_EQ(FileUtils::SafeOpen((m_dir / "missing" / "b").string(), "rb"), nullptr);

    EXPECT_TRUE(FileUtils::MoveFile(file, (m_dir / "b.txt").string()));
    // The source has already been moved, so moving it again fails.
    EXPECT_FALSE(FileUtils::MoveFile(file, (m_dir / "c.txt").string()));
    EXPECT_TRUE(FileUtils::DeleteFile((m_dir / "b.txt").string()));
    EXPECT_FALSE(FileUtils::DeleteFile((m_dir / "b.txt").string()));

    EXPECT_TRUE(FileUtils::CreateDirectories((m_dir / "x" / "y").string()));
    // Directories that already exist still count as success, but a regular file on the path makes
    // creation fail.
    EXPECT_TRUE(FileUtils::CreateDirectories((m_dir / "x" / "y").string()));
    std::ofstream((m_dir / "plain").string()) << "file";
    EXPECT_FALSE(FileUtils::CreateDirectories((m_dir / "plain" / "below").string()));
}

TEST(ThreadPool, RunsTasksAndCarriesResultsAndExceptions)
{
    ThreadPool pool(3);
    std::atomic<int> sum {0};
    std::vector<std::future<void>> done;
    for (int i = 1; i <= 100; ++i)
        done.push_back(pool.submit([&sum, i] { sum += i; }));
    for (auto& future : done)
        future.get();
    // Every task ran exactly once: 1 + 2 + ... + 100 = 5050.
    EXPECT_EQ(sum.load(), 5050);

    EXPECT_EQ(pool.submit([] { return 42; }).get(), 42);
    auto failing = pool.submit([]() -> int { throw std::runtime_error("boom"); });
    // An exception thrown inside a task is rethrown by get on its future.
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(ThreadPool, StartsTasksInSubmissionOrder)
{
    // With one worker the tasks run one after another, so order is appended to without a lock, and
    // every future is waited on before it is read.
    ThreadPool pool(1);
    std::vector<int> order;
    std::vector<std::future<void>> done;
    for (int i = 0; i < 20; ++i)
        done.push_back(pool.submit([&order, i] { order.push_back(i); }));
    for (auto& future : done)
        future.get();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(ThreadPool, SharedPoolHasFiveWorkers)
{
    EXPECT_EQ(ThreadPool::GetShared()->workerCount(), 5u);
    // Each call returns the same pool, and it runs tasks like any other.
    EXPECT_EQ(ThreadPool::GetShared(), ThreadPool::GetShared());
    EXPECT_EQ(ThreadPool::GetShared()->submit([] { return 7; }).get(), 7);
}

TEST(JsonDocument, ParsesOneValueOrNothing)
{
    // Whitespace before and after the single value is accepted.
    auto json = JsonDocument::Parse(" \t\r\n{\"a\": [1, \"two\"]}  \n");
    ASSERT_TRUE(json);
    const auto& document = json->document();
    ASSERT_TRUE(document.IsObject());
    EXPECT_EQ(document["a"][0].GetInt(), 1);
    EXPECT_STREQ(document["a"][1].GetString(), "two");

    // Empty or blank text, characters after the value, an unclosed object and a trailing comma are
    // all rejected.
    for (const char* bad : {"", "   ", "{\"a\":1} x", "{", "[1,]"})
        EXPECT_FALSE(JsonDocument::Parse(bad)) << bad;
    // A NUL byte is a character like any other: it must not end the text early.
    EXPECT_FALSE(JsonDocument::Parse(std::string("{\"a\":1}\0garbage", 15)));
    // A text made of a single NUL byte is rejected as well.
    EXPECT_FALSE(JsonDocument::Parse(std::string("\0", 1)));
}

TEST(JsonDocument, OutlivesTheSourceText)
{
    std::shared_ptr<JsonDocument> json;
    {
        std::string text = "{\"name\":\"value\"}";
        json = JsonDocument::Parse(text);
        // Overwriting the source before the lookup shows that the parsed strings do not point into
        // it.
        text.assign(text.size(), 'x');
    }
    ASSERT_TRUE(json);
    EXPECT_STREQ(json->document()["name"].GetString(), "value");
}

TEST(Interpolate, LinearBetweenNeighbours)
{
    // Output i sits at input position i × (n − 1) / (m − 1): two points to five gives positions 0,
    // 0.25, 0.5, 0.75, 1 and so 0, 2.5, 5, 7.5, 10.
    EXPECT_EQ(Interpolation::Interpolate({0.0f, 10.0f}, 5), (std::vector<float> {0.0f, 2.5f, 5.0f, 7.5f, 10.0f}));
    // Three points to five: positions 0, 0.5, 1, 1.5, 2 give 1, 2, 3, 2.5, 2.
    EXPECT_EQ(Interpolation::Interpolate({1.0f, 3.0f, 2.0f}, 5), (std::vector<float> {1.0f, 2.0f, 3.0f, 2.5f, 2.0f}));
    // Shrinking keeps the ends.
    EXPECT_EQ(Interpolation::Interpolate({4.0f, 5.0f, 6.0f, 7.0f, 8.0f}, 3), (std::vector<float> {4.0f, 6.0f, 8.0f}));
}

TEST(Interpolate, DegenerateSizes)
{
    EXPECT_TRUE(Interpolation::Interpolate({1.0f, 2.0f}, 0).empty());
    // With fewer than two input points the result is zeros of the requested size.
    EXPECT_EQ(Interpolation::Interpolate({7.0f}, 3), (std::vector<float> {0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(Interpolation::Interpolate({}, 2), (std::vector<float> {0.0f, 0.0f}));
    // A single output takes the last input value, not the first.
    EXPECT_EQ(Interpolation::Interpolate({1.0f, 2.0f}, 1), (std::vector<float> {2.0f}));
}

/*
 * Checks the shared Logger and the FileLogger it can feed: printf-style formatting into a
 * callback, level names, credential redaction, the layout of file lines, rotation, and the
 * first-call rule of initializeFileLogging. Logger::GetShared gives one instance for the whole
 * test binary, so each test that sets a callback clears it again, and Collect stores into
 * g_received under a mutex. TempDir gives each test an empty directory that is removed on
 * teardown. Each test calls waitUntilWritten before it reads a file back.
 */
#include "util/FileLogger.h"
#include "util/Logger.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::mutex g_receivedLock;
std::vector<std::pair<int, std::string>> g_received;

// Matches the callback setCallback takes, and records the level as a plain int.
void Collect(LogLevel level, const std::string& message)
{
    std::lock_guard<std::mutex> lock(g_receivedLock);
    g_received.emplace_back(level, message);
}

// std::exchange swaps in an empty vector, so each call drains what was collected; a first call
// discards messages left from before.
std::vector<std::pair<int, std::string>> TakeReceived()
{
    std::lock_guard<std::mutex> lock(g_receivedLock);
    return std::exchange(g_received, {});
}

// A missing file gives an empty vector, since the first getline fails.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep concurrent runs and separate tests out of each
        // other's directory; remove_all clears anything left under the same name.
        m_dir = fs::temp_directory_path()
            / ("tolvar-log-" + std::to_string(::getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    // A path without an extension: the logger adds ".log" or ".N.log", as the rotation test shows.
    std::string base() const { return (m_dir / "engine").string(); }
    fs::path m_dir;
};

} // namespace

TEST(Logger, FormatsPrintfStyleAndDropsBrokenFormats)
{
    auto logger = Logger::GetShared();
    logger->setCallback(Collect);
    TakeReceived();
    logger->output(LogInfo, "", "plain");
    // A std::string argument is accepted for %s, and %% gives a single percent sign.
    logger->output(LogWarning, "", "%s has %d items (%zu bytes, %.2f s) 100%%", std::string("queue"), 3,
        static_cast<size_t>(4096), 1.5);
    logger->output(LogDebug, "", "%lld and %llu", static_cast<int64_t>(-5), static_cast<uint64_t>(7));
    // A format with no argument for %d is dropped entirely, which is why four messages arrive from
    // five calls.
    logger->output(LogError, "", "missing %d");
    logger->output(static_cast<LogLevel>(7), "Javascript", "from %s", "script");
    const auto received = TakeReceived();
    ASSERT_EQ(received.size(), 4u);
    // Levels arrive as ints: LogError 0, LogWarning 1, LogInfo 2, LogDebug 3.
    EXPECT_EQ(received[0], std::make_pair(2, std::string("plain")));
    EXPECT_EQ(received[1], std::make_pair(1, std::string("queue has 3 items (4096 bytes, 1.50 s) 100%")));
    EXPECT_EQ(received[2], std::make_pair(3, std::string("-5 and 7")));
    EXPECT_EQ(received[3], std::make_pair(7, std::string("from script")));
    logger->setCallback(nullptr);
}

TEST(Logger, NamesLevels)
{
    EXPECT_STREQ(FileLogger::LevelName(0), "ERROR");
    EXPECT_STREQ(FileLogger::LevelName(1), "WARNING");
    EXPECT_STREQ(FileLogger::LevelName(2), "INFO");
    EXPECT_STREQ(FileLogger::LevelName(3), "DEBUG");
    // Any level outside 0 to 3 gets "?".
    EXPECT_STREQ(FileLogger::LevelName(7), "?");
    EXPECT_STREQ(FileLogger::LevelName(-1), "?");
}

TEST(Logger, IgnoresSigpipe)
{
    // Getting the shared logger is expected to set SIGPIPE to ignored; sigaction with a null new
    // action only reads the current setting.
    Logger::GetShared();
    struct sigaction current { };
    sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST(Logger, FilterMessageRedactsCredentials)
{
    // The value after the equals sign is replaced up to the next & or the end of the text, spaces
    // included; %3D is written as "="; the capitalised Password and the colon forms are left as
    // they are.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"GET /a?X-Vorn-Token=abc123&b=2", "GET /a?X-Vorn-Token=<token>&b=2"},
        {"login(password%3Dsecret)", "login(password=<token>)"},
        {"accessToken=xyz&n=1", "accessToken=<token>&n=1"},
        {"token=with spaces to the end", "token=<token>"},
        {"Token=T", "Token=<token>"},
        {"Authorization token: abc", "Authorization token: abc"},
        {"Password=abc", "Password=abc"},
        {"X-Vorn-Token: abc", "X-Vorn-Token: abc"},
        {"nothing here", "nothing here"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(FileLogger::RedactCredentials(input), expected) << input;
}

TEST_F(TempDir, FileLinesCarryTimeThreadTagLevelAndRedactedMessage)
{
    {
        FileLogger file(base());
        file.log(LogInfo, "", "url /p?X-Vorn-Token=abc&x=1");
        file.log(7, "Javascript", "from script");
        file.log(LogError, "averyverylongtag", "long tag");
        file.waitUntilWritten();
    }
    const auto lines = ReadLines(base() + ".log");
    ASSERT_EQ(lines.size(), 3u);
    // The empty tag is shown as the thread id, 0x and eight hex digits, after a timestamp such as
    // "Jan 05, 2024 09:03:07.125".
    const std::regex engineLine(
        R"(^[A-Z][a-z]{2} \d{2}, \d{4} \d{2}:\d{2}:\d{2}\.\d{3} \[0x[0-9a-f]{8}\] INFO - url /p\?X-Vorn-Token=<token>&x=1$)");
    EXPECT_TRUE(std::regex_match(lines[0], engineLine)) << lines[0];
    EXPECT_NE(lines[1].find(" [Javascript] ? - from script"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(" [averyverylongtag] ERROR - long tag"), std::string::npos) << lines[2];

    FileLogger shortTag(base() + "-short");
    shortTag.log(LogDebug, "JS", "x");
    shortTag.waitUntilWritten();
    const auto shortLines = ReadLines(base() + "-short.log");
    ASSERT_EQ(shortLines.size(), 1u);
    // A short tag is right-aligned in a field of eight characters, while the long tag above is
    // written in full.
    EXPECT_NE(shortLines[0].find(" [      JS] DEBUG - x"), std::string::npos) << shortLines[0];
}

TEST_F(TempDir, RotatesAtStartAndWhenFull)
{
    // Each line here is about 95 bytes (a 46-byte prefix and a 47-byte message), so a 200-byte
    // file holds two or three of them.
    std::ofstream(base() + ".log") << "previous run\n";
    {
        // A small limit so that a handful of lines fill a file.
        FileLogger file(base(), 200);
        for (int i = 0; i < 40; ++i)
            file.log(LogInfo, "", "line " + std::to_string(i) + std::string(40, '.'));
        file.waitUntilWritten();
        EXPECT_EQ(file.getLogPath(0), base() + ".log");
        EXPECT_EQ(file.getLogPath(3), base() + ".3.log");
    }
    // Five rotated files are kept; the previous run's line has been pushed out, which is why every
    // line read below must be a numbered line.
    for (int n = 1; n <= 5; ++n)
        EXPECT_TRUE(fs::exists(base() + "." + std::to_string(n) + ".log")) << n;
    EXPECT_FALSE(fs::exists(base() + ".6.log"));
    // Oldest to newest, the kept files hold one unbroken run of lines ending with the last one.
    std::vector<int> numbers;
    // Reading from .5 down to the current file goes from oldest to newest.
    for (int n = 5; n >= 0; --n) {
        const std::string path = n == 0 ? base() + ".log" : base() + "." + std::to_string(n) + ".log";
        const auto lines = ReadLines(path);
        if (n > 0)
            EXPECT_LE(lines.size(), 3u) << path;
        for (const auto& line : lines) {
            const auto at = line.find("INFO - line ");
            ASSERT_NE(at, std::string::npos) << line;
            // Offset 12 skips "INFO - line ", leaving the number.
            numbers.push_back(std::stoi(line.substr(at + 12)));
        }
    }
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), 39);
    for (size_t i = 1; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
}

TEST_F(TempDir, RunStartMovesPreviousFileAside)
{
    std::ofstream(base() + ".log") << "previous run\n";
    {
        FileLogger file(base());
        file.log(LogInfo, "", "new run");
        file.waitUntilWritten();
    }
    // The existing file moves to .1 whole, and the new run starts with an empty current file.
    EXPECT_EQ(ReadLines(base() + ".1.log"), std::vector<std::string> {"previous run"});
    ASSERT_EQ(ReadLines(base() + ".log").size(), 1u);
}

TEST_F(TempDir, UnopenableFileDropsRecordsQuietly)
{
    // The parent directory does not exist and is not created; logging and waiting still return
    // normally.
    FileLogger file((m_dir / "missing" / "engine").string());
    file.log(LogInfo, "", "lost");
    file.waitUntilWritten();
    EXPECT_FALSE(fs::exists(m_dir / "missing"));
}

TEST_F(TempDir, FirstFileLoggingCallWins)
{
    auto logger = Logger::GetShared();
    // An empty base path starts no file sink (it would write ".log" into the working directory) and
    // does not count as the first call.
    logger->setCallback(&Collect);
    TakeReceived();
    // An empty path is refused with one LogError through the callback and leaves no file sink.
    logger->initializeFileLogging("");
    EXPECT_EQ(logger->fileLogger(), nullptr);
    const auto refused = TakeReceived();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].first, LogError);
    logger->setCallback(nullptr);
    logger->initializeFileLogging(base() + "-first");
    // Only the first non-empty path takes effect; the second is ignored, and no file is created
    // for it.
    logger->initializeFileLogging(base() + "-second");
    logger->output(LogInfo, "", "through the logger %d", 1);
    logger->fileLogger()->waitUntilWritten();
    const auto lines = ReadLines(base() + "-first.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("INFO - through the logger 1"), std::string::npos);
    EXPECT_FALSE(fs::exists(base() + "-second.log"));
}

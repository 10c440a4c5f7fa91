/*
 * Tests CKxLogOpt, which takes texts through AddLogInfo and has a writer thread put them into
 * files in the folder given by SetPath. Its queue is drained on Flush, End or destruction. Each
 * line in a file is a 23-character stamp, a blank and the text, so the tests skip 24 characters to
 * reach the text. Files are named "Log" plus the stamp of their first line plus ".txt" and roll
 * over at a line limit. Tests that read files call End or Flush first so the writer has finished.
 */
#include "support/temp_dir.h"
#include "util/kx_log.h"

#include <algorithm>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace hygro {
namespace {

using test::ReadFile;
using test::TempDir;

// Names are sorted so files[0] is the first file begun: the stamps in the names are fixed-width
// with the year first, so name order follows time order.
std::vector<std::filesystem::path> LogFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Splits file content into lines, each keeping its CR LF.
std::vector<std::string> Lines(const std::string& content) {
    // Content that does not end in CR LF gives a last piece without one, and empty content gives
    // no lines.
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < content.size()) {
        const std::size_t end = content.find("\r\n", from);
        const std::size_t stop = end == std::string::npos ? content.size() : end + 2;
        out.push_back(content.substr(from, stop - from));
        from = stop;
    }
    return out;
}

class LogTest : public ::testing::Test {
  protected:
    void StartLog() {
        // m_folder is kept so tests can list and read the files the log wrote there.
        m_folder = m_dir / "Log";
        m_log.SetPath(m_folder);
        std::filesystem::create_directories(m_folder);
    }
    TempDir m_dir;
    std::filesystem::path m_folder;
    // Each test gets a new log with no folder set, so AddLogInfo returns 0 until StartLog runs.
    CKxLogOpt m_log;
};

TEST_F(LogTest, LinesBeforeSetPathAreDropped) {
    // A return of 0 means the text was dropped; the find below confirms it never reached a file.
    EXPECT_EQ(m_log.AddLogInfo("too early", 1), 0);
    StartLog();
    EXPECT_EQ(m_log.AddLogInfo("App start!", 1), 1);
    // End drains the queue before the file is read.
    m_log.End();
    const auto files = LogFiles(m_folder);
    ASSERT_EQ(files.size(), 1u);
    const std::string content = ReadFile(files[0]);
    EXPECT_EQ(content.find("too early"), std::string::npos);

    // "Log" + the stamp of the first line + ".txt"; the line is stamp, blank, text, CR LF.
    const std::regex line(R"(^(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_\d{3}) App start!\r\n$)");
    std::smatch m;
    // regex_match requires the whole content to be this one line, so any extra line fails it;
    // group 1 captures the stamp.
    ASSERT_TRUE(std::regex_match(content, m, line)) << content;
    EXPECT_EQ(files[0].filename().string(), "Log" + m[1].str() + ".txt");
}

TEST_F(LogTest, LineEndIsAddedOnlyWhenTheTextHasNone) {
    StartLog();
    struct Case {
        const char* text;
        int flag;
        const char* written;
    } cases[] = {
        {"plain", 1, "plain\r\n"},
        {"App end!\r\n", 1, "App end!\r\n"},
        {"mid\r\ndle", 1, "mid\r\ndle"},
        {"no end", 0, "no end"},
    };
    for (const auto& c : cases)
        m_log.AddLogInfo(c.text, c.flag);
    m_log.End();
    std::string expected;
    for (const auto& c : cases)
        expected += c.written;
    const std::string content = ReadFile(LogFiles(m_folder).at(0));
    // Strip the 24-character stamps to compare the texts.
    std::string texts;
    std::size_t pos = 0;
    for (const auto& c : cases) {
        // Lines would split "mid\r\ndle", so texts are cut at known offsets: each line is the
        // 24-character stamp and blank plus its written text.
        texts += content.substr(pos + 24, std::strlen(c.written));
        pos += 24 + std::strlen(c.written);
    }
    EXPECT_EQ(texts, expected);
    // pos reaching the end proves nothing was written beyond the four lines.
    EXPECT_EQ(pos, content.size());
}

TEST_F(LogTest, RollsOverAfter10001LinesIntoAFileNamedByItsFirstLine) {
    StartLog();
    // With kMaxLinesPerFile at 10001, 10003 lines fill the first file and put the last two,
    // numbered 10001 and 10002, in a second one.
    const int total = CKxLogOpt::kMaxLinesPerFile + 2;
    for (int i = 0; i < total; ++i)
        m_log.AddLogInfo("line " + std::to_string(i), 1);
    m_log.End();
    const auto files = LogFiles(m_folder);
    ASSERT_EQ(files.size(), 2u);
    const auto first = Lines(ReadFile(files[0]));
    const auto second = Lines(ReadFile(files[1]));
    ASSERT_EQ(first.size(), 10001u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_THAT(second[0], ::testing::EndsWith(" line 10001\r\n"));
    // substr(0, 23) is the stamp, so the second file is named after its own first line.
    EXPECT_EQ(files[1].filename().string(), "Log" + second[0].substr(0, 23) + ".txt");
    // FileCount counts the files this log began.
    EXPECT_EQ(m_log.FileCount(), 2);
}

TEST_F(LogTest, LinesPerFileCanBeLoweredButNeverRaised) {
    struct Case {
        int requested, lines, filesBegun;
    };
    // Files begun within one millisecond share a name: the count of files begun tells.
    for (const Case c : {Case{3, 7, 3}, Case{0, 5, 3}, Case{-4, 4, 2}, Case{20000, 7, 1}}) {
        // The same folder is reused by every case; each new log's SetPath removes the previous
        // case's files, and FileCount belongs to each log alone.
        m_folder = m_dir / "Log";
        CKxLogOpt log;
        log.SetPath(m_folder);
        std::filesystem::create_directories(m_folder);
        // A limit of 3 rolls over every 3 lines, so 7 lines need 3 files. 0 and -4 still roll
        // over, so 5 lines give 3 files and 4 give 2. 20000 is above the maximum and keeps 7 lines
        // in one file.
        log.SetLinesPerFile(c.requested);
        for (int i = 0; i < c.lines; ++i)
            log.AddLogInfo("line " + std::to_string(i), 1);
        log.End();
        EXPECT_EQ(log.FileCount(), c.filesBegun) << "requested " << c.requested;
    }
}

TEST_F(LogTest, EndWritesEveryLineInHandOverOrder) {
    StartLog();
    constexpr int kThreads = 4, kPerThread = 500;
    {
        // The jthreads join when the block closes, so every AddLogInfo call has returned before
        // End.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([this, t] {
                for (int i = 0; i < kPerThread; ++i)
                    m_log.AddLogInfo("t" + std::to_string(t) + " " + std::to_string(i), 1);
            });
        }
    }
    m_log.End();
    // After End the queue is empty and the log reports that it is closing.
    EXPECT_EQ(m_log.IsEmpty(), 1);
    EXPECT_EQ(m_log.IsClosing(), 1);
    std::vector<int> next(kThreads, 0);
    int count = 0;
    for (const auto& line : Lines(ReadFile(LogFiles(m_folder).at(0)))) {
        // Past its stamp, each line reads "t<thread> <seq>": t takes the letter, then the two
        // numbers are read.
        std::istringstream in(line.substr(24));
        char t;
        int thread, seq;
        in >> t >> thread >> seq;
        // Lines from one thread must keep that thread's hand-over order with no gap, while lines
        // from different threads may interleave.
        ASSERT_EQ(seq, next[static_cast<std::size_t>(thread)]) << "thread " << thread;
        ++next[static_cast<std::size_t>(thread)];
        ++count;
    }
    // The total proves no line was lost or duplicated.
    EXPECT_EQ(count, kThreads * kPerThread);
}

// Per writer thread, the sequence numbers of its lines ("t<thread> <seq>") in the file,
// which must run 0, 1, 2, ... without a gap; the number of lines read.
int CheckPerThreadOrder(const std::string& content, int threads) {
    std::vector<int> next(static_cast<std::size_t>(threads), 0);
    int count = 0;
    for (const auto& line : Lines(content)) {
        std::istringstream in(line.substr(24));
        char t;
        int thread = -1, seq = -1;
        in >> t >> thread >> seq;
        // A line that does not parse as one of the writer threads is reported and not counted;
        // thread stays -1 when parsing fails.
        if (thread < 0 || thread >= threads) {
            ADD_FAILURE() << "foreign line " << line;
            continue;
        }
        EXPECT_EQ(seq, next[static_cast<std::size_t>(thread)]) << "thread " << thread;
        // Continuing from the seq that was read, rather than the expected one, reports a gap once
        // instead of failing every later line.
        next[static_cast<std::size_t>(thread)] = seq + 1;
        ++count;
    }
    return count;
}

// Flush, with the writer thread running and other threads still logging, returns only
// once every line the caller handed over before it is in the file.
TEST_F(LogTest, FlushWaitsForEveryEarlierLineWhileOthersKeepLogging) {
    StartLog();
    constexpr int kThreads = 4, kPerThread = 2000, kFlushEvery = 250;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([this, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    const std::string text = "t" + std::to_string(t) + " " + std::to_string(i);
                    m_log.AddLogInfo(text, 1);
                    // At i = 249, 499 and so on, each thread flushes and checks that its own
                    // latest line is already in the file.
                    if (i % kFlushEvery == kFlushEvery - 1) {
                        m_log.Flush();
                        // The file is read right after Flush while other threads keep adding
                        // lines, so only lines handed over before the Flush are required to be
                        // there.
                        const std::string content = ReadFile(m_log.CurrentFile());
                        EXPECT_NE(content.find(" " + text + "\r\n"), std::string::npos) << text;
                    }
                }
            });
        }
    }
    m_log.Flush();
    EXPECT_EQ(m_log.IsEmpty(), 1);
    // Flush drains the queue but, unlike End, does not put the log into closing.
    EXPECT_EQ(m_log.IsClosing(), 0);
    EXPECT_EQ(CheckPerThreadOrder(ReadFile(LogFiles(m_folder).at(0)), kThreads), kThreads * kPerThread);
    // The writer goes on after a flush.
    m_log.AddLogInfo("after", 1);
    m_log.Flush();
    EXPECT_THAT(ReadFile(LogFiles(m_folder).at(0)), ::testing::EndsWith(" after\r\n"));
}

// A log destroyed without End (a station that returns from main) still writes what was
// handed over.
TEST_F(LogTest, DestructionWritesTheQueuedLines) {
    m_folder = m_dir / "Log";
    std::filesystem::create_directories(m_folder);
    {
        // End is never called; leaving the block destroys the log.
        CKxLogOpt log;
        log.SetPath(m_folder);
        for (int i = 0; i < 300; ++i)
            log.AddLogInfo("t0 " + std::to_string(i), 1);
    }
    EXPECT_EQ(CheckPerThreadOrder(ReadFile(LogFiles(m_folder).at(0)), 1), 300);
}

TEST_F(LogTest, SetPathRemovesThePreviousRunAndVanishedFilesAreNotRecreated) {
    std::filesystem::create_directories(m_dir / "Log");
    test::WriteFile(m_dir / "Log" / "Log2001-01-01_00-00-00_000.txt", "old run");
    StartLog();
    // SetPath removed the earlier run's file before any line was added.
    EXPECT_TRUE(LogFiles(m_folder).empty());
    m_log.AddLogInfo("first", 1);
    // Waits until the writer has taken the queued line.
    while (!m_log.IsEmpty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The folder disappears (history cleared by the operator): later lines are lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // remove_all deletes the folder only after the first line has been written.
    std::filesystem::remove_all(m_folder);
    m_log.AddLogInfo("App end!\r\n", 1);
    m_log.End();
    // Neither the later line nor End recreates the folder.
    EXPECT_FALSE(std::filesystem::exists(m_folder));
}

// The folder lies in a data path the operator chooses: a start removes earlier runs' logs
// and nothing else in it.
TEST_F(LogTest, SetPathRemovesOnlyTheStationsOwnLogs) {
    const std::filesystem::path folder = m_dir / "Log";
    struct Entry {
        const char* name;
        bool removed;
    } files[] = {
        {"Log2001-01-01_00-00-00_000.txt", true},
        {"Log2026-12-31_23-59-59_999.txt", true},
        {"notes.txt", false},
        {"Log.txt", false},
        {"log2001-01-01_00-00-00_000.txt", false},
        {"Log2001-01-01_00-00-00_000.TXT", false},
        {"Log2001-01-01_00-00-00_000.txt.bak", false},
        {"Log2001-01-01_00-00-00_00.txt", false},
        {"Log2001-01-01 00-00-00_000.txt", false},
        {"Log2001-01-01_00-00-00_0000.txt", false},
        {"LogABCD-01-01_00-00-00_000.txt", false},
    };
    // archive holds a file with a log name one level down, and that file must survive.
    std::filesystem::create_directories(folder / "archive");
    // A folder is never the station's log, whatever its name.
    std::filesystem::create_directories(folder / "Log2002-02-02_00-00-00_000.txt");
    for (const Entry& e : files)
        test::WriteFile(folder / e.name, e.name);
    test::WriteFile(folder / "archive" / "Log2001-01-01_00-00-00_000.txt", "kept by the user");
    test::WriteFile(folder / "Log2002-02-02_00-00-00_000.txt" / "inside", "inside");

    // SetPath runs with all of these entries present.
    StartLog();
    m_log.AddLogInfo("App start!", 1);
    m_log.End();

    for (const Entry& e : files) {
        SCOPED_TRACE(e.name);
        // Only the two exact-form names are removed: "Log", a 23-character stamp of digits and a
        // lower-case ".txt". Wrong case, an extra suffix, too few or too many millisecond digits,
        // a blank in place of the underscore and letters in the year all stay, with their content
        // unchanged.
        EXPECT_EQ(std::filesystem::exists(folder / e.name), !e.removed);
        if (!e.removed) {
            EXPECT_EQ(ReadFile(folder / e.name), e.name);
        }
    }
    EXPECT_EQ(ReadFile(folder / "archive" / "Log2001-01-01_00-00-00_000.txt"), "kept by the user");
    EXPECT_EQ(ReadFile(folder / "Log2002-02-02_00-00-00_000.txt" / "inside"), "inside");
    int ours = 0;
    // The new run's log is told apart from the kept entries by being a regular file with a log
    // name that contains its text, so exactly one counts.
    for (const auto& f : LogFiles(folder))
        if (std::filesystem::is_regular_file(f) && CKxLogOpt::IsLogFileName(f.filename().string()) &&
            ReadFile(f).find("App start!") != std::string::npos)
            ++ours;
    EXPECT_EQ(ours, 1);
}

TEST_F(LogTest, TapSeesTextsEvenWithoutAFolder) {
    std::vector<std::string> seen;
    // The tap gets each text as passed, without a stamp or an added CR LF, and no SetPath is
    // needed. It is called before AddLogInfo returns, since seen is checked with no End or Flush.
    m_log.SetTap([&](const std::string& text) { seen.push_back(text); });
    m_log.AddLogInfo("one", 1);
    m_log.AddLogInfo("two\r\n", 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two\r\n"}));
}

} // namespace
} // namespace hygro

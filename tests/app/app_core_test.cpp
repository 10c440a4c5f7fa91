/*
 * Runs the application object through start-up and shutdown in a temporary home folder and checks
 * what it leaves there: the log, the settings file with its md5 section, and the accept-all
 * switch. It also checks the two locks that allow one station per data folder and one per settings
 * file. The fixture installs a message handler that records each message text and answers Ok, so a
 * test can assert that none was shown or which one was. The instance-lock tests change
 * XDG_RUNTIME_DIR and put it back afterwards. They also call flock on the lock file directly to
 * act as another process.
 */
#include "app/app_core.h"
#include "app/data_folder_lock.h"
#include "app/single_instance.h"
#include "settings/profile_file.h"
#include "support/station_files.h"
#include "support/temp_dir.h"
#include "util/kx_log.h"
#include "util/message_box.h"
#include "util/text.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

namespace hygro {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Joins every file in the log folder. An absent folder gives an empty string, as after the
// history-clear test. Callers check only a start pattern, substrings or the end, which assumes one
// log file per run.
std::string LogText(const std::filesystem::path& folder) {
    std::string all;
    if (!std::filesystem::exists(folder)) return all;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        all += ReadFile(e.path());
    return all;
}

class AppLifecycle : public ::testing::Test {
  protected:
    AppLifecycle() {
        // The handler answers Ok at once, so a message during start-up doesn't block the test. The
        // previous handler is kept and put back in the destructor.
        m_previous = SetMessageHandler([this](const std::u16string& t, MsgButtons) {
            m_messages.push_back(ToUtf8(t));
            return MsgAnswer::Ok;
        });
    }
    ~AppLifecycle() override { SetMessageHandler(m_previous); }
    // The settings file and the log folder sit two levels below the home folder given to
    // InitGlobalValue.
    std::filesystem::path Folder() const { return m_dir.path() / "Veltrix" / "Hygrolog"; }

    TempDir m_dir;
    std::vector<std::string> m_messages;
    MessageHandler m_previous;
};

TEST_F(AppLifecycle, FirstStartAndStop) {
    {
        CAppForNimbo1App app;
        // InitGlobalValue returns 1 for a start that goes ahead. The shared-folder tests show 0
        // for a refused one.
        ASSERT_EQ(app.InitGlobalValue(m_dir.path()), 1);
        app.StartUp();
        EXPECT_EQ(app.Database().TotalCount(), 0);
        EXPECT_EQ(app.IsAcceptAll(), 1);
        app.ShutDown();
    }
    EXPECT_TRUE(m_messages.empty());
    const std::string log = LogText(Folder() / "Log");
    // The first line must be a 23-character stamp of digits, underscores and hyphens, then " App
    // start!" and CRLF.
    EXPECT_THAT(log, ::testing::ContainsRegex("^[0-9_-]{23} App start!\r\n"));
    EXPECT_THAT(log, ::testing::HasSubstr(" Tree Init Success!\r\n"));
    EXPECT_THAT(log, ::testing::EndsWith(" App end!\r\n"));

    // The device list and then the checksum were written: the next start passes.
    const auto doc = ProfileFile::Parse(ReadFile(Folder() / "Settings.ini"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->GetString(u"LSensor", u"Tcount", u""), u"0");
    EXPECT_EQ(doc->SectionNames().back(), u"md5");
    // A second start in the same folder must show no message, so the settings and checksum written
    // at shutdown are accepted as they are.
    CAppForNimbo1App again;
    ASSERT_EQ(again.InitGlobalValue(m_dir.path()), 1);
    EXPECT_TRUE(m_messages.empty());
    again.ShutDown();
}

TEST_F(AppLifecycle, ExitAfterHistoryWasClearedWritesNothingBack) {
    CAppForNimbo1App app;
    ASSERT_EQ(app.InitGlobalValue(m_dir.path()), 1);
    app.StartUp();
    // What "Clear History Data" does before it ends the main window.
    std::filesystem::remove_all(Folder());
    // With SetSkipSave(1), ShutDown must not re-create the removed folder: afterwards neither the
    // settings file nor the log is there.
    app.SetSkipSave(1);
    app.ShutDown();
    EXPECT_FALSE(std::filesystem::exists(Folder() / "Settings.ini"));
    EXPECT_FALSE(std::filesystem::exists(Folder() / "Log")); // "App end!" is lost, not re-created
}

TEST_F(AppLifecycle, AcceptAllIsOnlySwitchedInTcpModes) {
    CAppForNimbo1App app;
    ASSERT_EQ(app.InitGlobalValue(m_dir.path()), 1);
    app.StartUp();
    app.NotAcceptAll();
    EXPECT_EQ(app.IsAcceptAll(), 1); // UDP: unchanged
    // Once the base info says TCP server, the same calls change the flag, to 0 and then back to 1.
    app.Settings().GetBaseInfo()->SetUDPorTCP(kProtoTcpServer);
    app.NotAcceptAll();
    EXPECT_EQ(app.IsAcceptAll(), 0);
    app.AcceptAll();
    EXPECT_EQ(app.IsAcceptAll(), 1);
    app.ShutDown();
}

TEST_F(AppLifecycle, FailedChecksumSaveIsLogged) {
    std::vector<std::string> lines;
    g_Log.SetTap([&](const std::string& t) { lines.push_back(t); });
    CAppForNimbo1App app;
    ASSERT_EQ(app.InitGlobalValue(m_dir.path()), 1);
    // Removing the settings file just before SaveMd5 makes the checksum save fail. The tap
    // collects log lines and is cleared again before the check.
    std::filesystem::remove(Folder() / "Settings.ini");
    app.SaveMd5();
    g_Log.SetTap({});
    EXPECT_THAT(lines, ::testing::Contains("Save md5 failed!\r\n"));
    app.ShutDown();
}

// ---- one station per data folder ----

// Two stations with settings of their own that name the same data folder.
class SharedDataFolder : public AppLifecycle {
  protected:
    // Both homes get sealed settings that name the same data folder. One sensor file is placed
    // there so the refused start can be shown to leave it untouched.
    SharedDataFolder() {
        ProfileFile doc;
        doc.SetString(u"Data", u"Path", ToUtf16(Data().string()));
        test::WriteSealedSettings(m_dir.path() / "first", doc);
        test::WriteSealedSettings(m_dir.path() / "second", doc);
        std::filesystem::create_directories(Data() / "S1" / "2024" / "5" / "17");
        WriteFile(Data() / "S1" / "2024" / "5" / "17" / "9.cvs", "01 +45.6,+23.4\r\n");
    }
    // Clears any tap a test set, because the tap's lambda refers to a local of the finished test.
    ~SharedDataFolder() override { g_Log.SetTap({}); }
    std::filesystem::path Data() const { return m_dir.path() / "data"; }
    std::unique_ptr<CAppForNimbo1App> Station(const char* home) {
        auto app = std::make_unique<CAppForNimbo1App>();
        // Each station turns on data-folder locking before InitGlobalValue; after that call the
        // first station's DataLock holds the folder.
        app->SetLockDataFolder(true);
        // Keeps the last start result for the test to read; -1 until a station is started.
        m_started = app->InitGlobalValue(m_dir.path() / home);
        return app;
    }

    int m_started = -1;
};

TEST_F(SharedDataFolder, TheSecondStationIsRefusedBeforeItTouchesTheFolder) {
    auto first = Station("first");
    ASSERT_EQ(m_started, 1);
    EXPECT_TRUE(first->DataLock().Holds(Data()));
    // The second start would begin by deleting the log folder.
    WriteFile(Data() / "Log" / "first.txt", "the first station's");

    // The second start must be refused before any of its start-up steps touch the folder. The
    // unchanged log file and sensor file show this.
    auto second = Station("second");
    EXPECT_EQ(m_started, 0);
    EXPECT_TRUE(second->DataFolderInUse());
    EXPECT_FALSE(first->DataFolderInUse());
    EXPECT_THAT(m_messages, ::testing::ElementsAre("The data folder " + Data().string() +
                                                   " is in use by another Hygrolog station. "
                                                   "This station does not start."));
    EXPECT_EQ(ReadFile(Data() / "Log" / "first.txt"), "the first station's");
    EXPECT_EQ(ReadFile(Data() / "S1" / "2024" / "5" / "17" / "9.cvs"), "01 +45.6,+23.4\r\n");
    second.reset();

    first->ShutDown();
    first.reset();
    // A clean shutdown removes the lock file, and the second home can then start without a
    // message.
    EXPECT_FALSE(std::filesystem::exists(Data() / DataFolderLock::kFileName));
    m_messages.clear();
    second = Station("second");
    EXPECT_EQ(m_started, 1) << "free once the first has gone";
    EXPECT_FALSE(second->DataFolderInUse());
    EXPECT_TRUE(m_messages.empty());
    second->ShutDown();
}

TEST_F(SharedDataFolder, ALockThatCannotBeTakenOnlyGetsALogLine) {
    std::filesystem::create_directories(Data());
    // A symbolic link in place of the lock file makes taking the lock fail. The station still
    // starts, with only a log line and no message box.
    std::filesystem::create_symlink(m_dir.path() / "elsewhere", Data() / DataFolderLock::kFileName);
    std::vector<std::string> lines;
    g_Log.SetTap([&](const std::string& t) { lines.push_back(t); });

    auto station = Station("first");

    EXPECT_EQ(m_started, 1);
    EXPECT_FALSE(station->DataFolderInUse());
    EXPECT_FALSE(station->DataLock().Held());
    EXPECT_TRUE(m_messages.empty());
    EXPECT_THAT(lines,
                ::testing::Contains(::testing::StartsWith("Data folder not locked: " + Data().string())));
    station->ShutDown();
}

// ---- one station per settings file ----

class InstanceLock : public ::testing::Test {
  protected:
    InstanceLock() {
        // Saves the caller's XDG_RUNTIME_DIR so the destructor can restore it, or unset it when
        // there was none.
        if (const char* r = std::getenv("XDG_RUNTIME_DIR")) m_runtime = r;
    }
    ~InstanceLock() override {
        if (m_runtime)
            ::setenv("XDG_RUNTIME_DIR", m_runtime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::filesystem::path Settings() const { return m_dir.path() / "home" / "Settings.ini"; }
    static std::size_t Entries(const std::filesystem::path& folder) {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
            ++n;
        return n;
    }

    TempDir m_dir;
    std::optional<std::string> m_runtime;
};

TEST_F(InstanceLock, OneHolderAtATimeAndNoFileLeftAfterACleanExit) {
    // LockFileFor depends only on the settings path, so two starts with one settings file meet at
    // the same lock file.
    const auto file = SingleInstanceLock::LockFileFor(Settings());
    EXPECT_EQ(file.parent_path(), Settings().parent_path()) << "beside the file it guards";
    {
        SingleInstanceLock first;
        ASSERT_TRUE(first.Acquire(Settings())) << "the settings folder is made when missing";
        EXPECT_TRUE(std::filesystem::exists(file));
        SingleInstanceLock second;
        // A second holder fails even in the same process, while a different settings file gets a
        // lock of its own.
        EXPECT_FALSE(second.Acquire(Settings()));
        SingleInstanceLock other;
        EXPECT_TRUE(other.Acquire(m_dir.path() / "elsewhere" / "Settings.ini")) << "another settings file";
    }
    // The lock file is removed when the holders go, and the settings folder that Acquire made is
    // left empty.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(Entries(Settings().parent_path()), 0u);
}

// Starts whose environments differ still meet at the one lock, and leave nothing in
// their runtime folders.
TEST_F(InstanceLock, TheEnvironmentCannotSplitIt) {
    const auto runtimeA = m_dir.path() / "runtime-a";
    const auto runtimeB = m_dir.path() / "runtime-b";
    std::filesystem::create_directories(runtimeA);
    std::filesystem::create_directories(runtimeB);
    ::setenv("XDG_RUNTIME_DIR", runtimeA.c_str(), 1);
    // Each start sees a different runtime folder, or none, yet the later ones are refused. The
    // lock file sits beside the settings file, and nothing is written to either runtime folder.
    SingleInstanceLock first;
    ASSERT_TRUE(first.Acquire(Settings()));
    ::setenv("XDG_RUNTIME_DIR", runtimeB.c_str(), 1);
    SingleInstanceLock second;
    EXPECT_FALSE(second.Acquire(Settings()));
    ::unsetenv("XDG_RUNTIME_DIR");
    SingleInstanceLock third;
    EXPECT_FALSE(third.Acquire(Settings()));
    EXPECT_EQ(Entries(runtimeA), 0u);
    EXPECT_EQ(Entries(runtimeB), 0u);
}

TEST_F(InstanceLock, AFileLeftByACrashIsTakenOverAndAStaleOneBlocksNobody) {
    const auto file = SingleInstanceLock::LockFileFor(Settings());
    // An empty, unlocked file where the lock file goes plays one left by a crash, and Acquire
    // takes it over.
    test::WriteFile(file, "");
    auto holder = std::make_unique<SingleInstanceLock>();
    ASSERT_TRUE(holder->Acquire(Settings())) << "an unlocked file left behind";
    // A starter that opened the file just before the holder exits wins a lock on a removed
    // file; it must not keep the next station out, nor share the station with it.
    const int late = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(late, 0);
    holder.reset();
    // The late descriptor was opened before the holder removed the file, so its lock now sits on
    // an unlinked file. next must still get a fresh file and lock, and third is then refused by
    // next.
    ASSERT_EQ(::flock(late, LOCK_EX | LOCK_NB), 0);
    SingleInstanceLock next;
    EXPECT_TRUE(next.Acquire(Settings()));
    EXPECT_TRUE(std::filesystem::exists(file));
    SingleInstanceLock third;
    EXPECT_FALSE(third.Acquire(Settings()));
    ::close(late);
}

} // namespace
} // namespace hygro

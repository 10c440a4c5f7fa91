/*
 * Checks how DataFolderLock decides whether a station gets a data folder. The outcome is held,
 * busy with another holder, or failed, depending on what the folder contains. A dropped lock must
 * leave no file behind, and a held lock file must not be taken for a sensor folder. Each test
 * works in its own temporary folder that starts with an S1 subfolder.
 */
#include "acq/sensor_checks.h"
#include "app/data_folder_lock.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace hygro {
namespace {

namespace fs = std::filesystem;
using Outcome = LockFile::Outcome;
using test::TempDir;
using test::WriteFile;

// Sorted so the comparison doesn't depend on directory order.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class DataFolderLockTest : public ::testing::Test {
  protected:
    DataFolderLockTest() { fs::create_directories(Data() / "S1"); }
    fs::path Data() const { return m_dir.path() / "data"; }
    fs::path LockPath() const { return Data() / DataFolderLock::kFileName; }

    TempDir m_dir;
};

TEST_F(DataFolderLockTest, WhatTheFolderHoldsDecidesTheOutcome) {
    // other lives across all cases, and only the busy case takes it. Each round then releases it
    // and removes the lock file, so the next case starts clean.
    DataFolderLock other; // another station
    const struct {
        const char* name;
        std::function<void()> prepare;
        Outcome outcome;
    } cases[] = {
        {"a folder no station uses", [] {}, Outcome::Held},
        {"a lock file left by a station that crashed", [&] { WriteFile(LockPath(), ""); }, Outcome::Held},
        {"a folder another station holds", [&] { ASSERT_EQ(other.Acquire(Data()), Outcome::Held); },
         Outcome::Busy},
        {"a lock file that is a link", [&] { fs::create_symlink(m_dir.path() / "elsewhere", LockPath()); },
         Outcome::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        {
            DataFolderLock lock;
            EXPECT_EQ(lock.Acquire(Data()), c.outcome);
            // After Busy or Failed the object holds nothing, so both Held and Holds follow the
            // outcome.
            EXPECT_EQ(lock.Held(), c.outcome == Outcome::Held);
            EXPECT_EQ(lock.Holds(Data()), c.outcome == Outcome::Held);
            if (c.outcome == Outcome::Held) {
                EXPECT_EQ(lock.Folder(), Data());
            }
        }
        EXPECT_FALSE(fs::exists(m_dir.path() / "elsewhere")) << "a link is never followed";
        other.Release();
        fs::remove(LockPath());
    }
}

TEST_F(DataFolderLockTest, OneHolderAtATimeUntilItGoes) {
    {
        DataFolderLock first;
        ASSERT_EQ(first.Acquire(Data()), Outcome::Held);
        EXPECT_EQ(first.Acquire(Data()), Outcome::Held) << "taking it again changes nothing";
        fs::create_directories(Data() / "sub");
        // Holds compares folders in a form where sub/.. names the same place as the data folder.
        EXPECT_TRUE(first.Holds(Data() / "sub" / "..")) << "the same folder, spelled otherwise";

        // flock locks belong to the open file, so a second open here stands in for another
        // process.
        DataFolderLock second;
        EXPECT_EQ(second.Acquire(Data()), Outcome::Busy);
        EXPECT_FALSE(second.Holds(Data()));

        DataFolderLock elsewhere;
        fs::create_directories(m_dir.path() / "other");
        EXPECT_EQ(elsewhere.Acquire(m_dir.path() / "other"), Outcome::Held);
        EXPECT_FALSE(elsewhere.Holds(Data()));
    }
    // Leaving the scope releases all three locks. The data folder then holds only the folders the
    // test made.
    EXPECT_THAT(Names(Data()), ::testing::ElementsAre("S1", "sub")) << "no lock file left";
    DataFolderLock next;
    EXPECT_EQ(next.Acquire(Data()), Outcome::Held);
}

TEST_F(DataFolderLockTest, AMissingFolderIsNotCreated) {
    DataFolderLock lock;
    EXPECT_EQ(lock.Acquire(m_dir.path() / "missing"), Outcome::Failed);
    EXPECT_FALSE(fs::exists(m_dir.path() / "missing"));
}

TEST_F(DataFolderLockTest, TheLockFileIsNoSensorFolder) {
    DataFolderLock lock;
    ASSERT_EQ(lock.Acquire(Data()), Outcome::Held);
    // With the lock held, OldDataFolders still lists only S1, so the lock file isn't taken for a
    // sensor folder.
    EXPECT_THAT(OldDataFolders(Data(), {}), ::testing::ElementsAre("S1"));
}

} // namespace
} // namespace hygro

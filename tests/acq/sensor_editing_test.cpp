// Adding, deleting and re-filing sensors: the two runs of the device tables (in-use by
// number, found by serial) must stay ordered and aligned across all six tables, and a
// sensor's history must survive a change of folder. No network is started here.
#include "acq/discovery.h"
#include "acq/sensor_editing.h"
#include "db/wifi_sensor_db.h"
#include "support/station_files.h"
#include "support/station_parts.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace hygro {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Each test gets its own StationParts, so rows never carry over between tests; the case-table
// tests below also reset the database themselves inside their loops.
class SensorRuns : public ::testing::Test {
  protected:
    // InitAllDB must run before any test body adds rows through Build or the helpers.
    void SetUp() override { Db().InitAllDB(); }
    CWiFiSensorDatabase& Db() { return m_parts.db; }

    // In-use sensors with these numbers (serials 100, 101, ...), then found sensors with
    // these serials; every row carries its serial in all six tables' worth of columns.
    void Build(const std::vector<int>& numbers, const std::vector<int>& foundSerials) {
        // Serials start at 100 and rise by one per in-use number, so numbers {1, 3} get serials
        // 100 and 101, while found sensors use exactly the serials passed in.
        int serial = 100;
        for (int number : numbers) {
            // AddFoundDev returns the row it filled, and that row gets its number and an
            // "in<number>" name; InsertedInUse is called before the next add, so each row joins
            // the in-use run.
            const int i = AddFoundDev(m_parts.devices, m_parts.net, Address(serial), serial);
            Db().GetTableDB()->GetRow(i)->SetValue(Db().GetTableDB(), "No.", number);
            Db().GetDevDB()->GetRow(i)->SetValue(Db().GetDevDB(), "Name", "in" + std::to_string(number));
            Db().InsertedInUse();
            ++serial;
        }
        // Found rows are added only after every in-use row, and InsertedFound counts them in the
        // total but not in RealCount.
        for (int s : foundSerials) {
            AddFoundDev(m_parts.devices, m_parts.net, Address(s), s);
            Db().InsertedFound();
        }
    }
    // The serial's low byte as the last octet, so Net rows can be matched to Dev rows.
    static std::uint32_t Address(int serial) { return static_cast<std::uint32_t>(serial) << 24 | 0x0012C6u; }
    // Changes the Dev serial and the Net address together, so ExpectAligned still pairs the rows;
    // tests use it to change where a deleted sensor sorts among the found serials.
    void SetSerial(int row, int serial) {
        Db().GetDevDB()->GetRow(row)->SetValue(Db().GetDevDB(), "Serial", serial);
        Db().GetNetDB()->GetRow(row)->SetValue(Db().GetNetDB(), "RemoteIP",
                                               static_cast<int>(Address(serial)));
    }
    // Reads an int column over the half-open range [from, to), so equal bounds give an empty
    // vector.
    std::vector<int> Column(CTable_WiFiSensorDB* t, const char* column, int from, int to) {
        std::vector<int> v;
        for (int i = from; i < to; ++i)
            v.push_back(CellValue<int>(t, i, column));
        return v;
    }
    // The found run is the rows from RealCount up to TotalCount.
    std::vector<int> FoundSerials() {
        return Column(Db().GetDevDB(), "Serial", Db().RealCount(), Db().TotalCount());
    }
    // Only the in-use run (rows 0 to RealCount) carries the numbers checked here.
    std::vector<int> Numbers() { return Column(Db().GetTableDB(), "No.", 0, Db().RealCount()); }
    // Every table has one row per counted sensor, and the Net row belongs to the Dev row.
    void ExpectAligned() {
        // A table with more or fewer rows than TotalCount fails here, before the row-by-row check.
        for (CTable_WiFiSensorDB* t : {Db().GetDevDB(), Db().GetPicDB(), Db().GetLumoDB(), Db().GetNetDB(),
                                       Db().GetTableDB(), Db().GetTreeDB()})
            EXPECT_EQ(t->GetRowCount(), Db().TotalCount());
        for (int i = 0; i < Db().TotalCount(); ++i) {
            const int serial = CellValue<int>(Db().GetDevDB(), i, "Serial");
            // The top byte of RemoteIP must equal the serial's low byte; for serial 200 the
            // address is 200 << 24 | 0x0012C6, and its top byte is 200.
            EXPECT_EQ(static_cast<std::uint32_t>(CellValue<int>(Db().GetNetDB(), i, "RemoteIP")) >> 24,
                      static_cast<std::uint32_t>(serial) & 0xFF)
                << "row " << i;
        }
    }

    // Holds the database, device list, network and protocol objects that the helpers and the calls
    // under test share.
    test::StationParts m_parts;
};

// The cases expect every free number from 1 up to the largest in-use number plus count, and always
// at least one: for {1, 2, 5} with count 2 that range is 1..7, which leaves 3, 4, 6 and 7. Count 0
// with nothing in use still gives {1}.
TEST_F(SensorRuns, CandidateNumbers) {
    struct Case {
        std::vector<int> inUse;
        int count;
        std::vector<int> expected;
    } cases[] = {
        {{}, 2, {1, 2}},
        {{}, 0, {1}},
        {{1, 2, 5}, 2, {3, 4, 6, 7}},
        {{1, 2, 3}, 1, {4}},
        {{4}, 3, {1, 2, 3, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        Db().ClearAllMem();
        Db().InitAllDB();
        // The counts are zeroed after the reset so that Build's InsertedInUse and InsertedFound
        // calls start from nothing.
        Db().SetCounts(0, 0);
        Build(c.inUse, {});
        EXPECT_THAT(GetANotUsingNo(Db(), c.count), ElementsAreArray(c.expected)) << c.inUse.size();
    }
}

// The expected index is how many in-use numbers are smaller than the one given. An equal number
// goes before the existing row, so 3 among {1, 3, 5} gives 1. The found serial 50 sits after the
// in-use run, and no expected index reaches it.
TEST_F(SensorRuns, InsertionIndexByNumber) {
    struct Case {
        std::vector<int> inUse;
        int number;
        int expected;
    } cases[] = {
        {{}, 7, 0}, {{1, 3, 5}, 4, 2}, {{1, 3, 5}, 1, 0}, {{1, 3, 5}, 6, 3}, {{1, 3, 5}, 3, 1},
    };
    for (const Case& c : cases) {
        Db().ClearAllMem();
        Db().InitAllDB();
        Db().SetCounts(0, 0);
        Build(c.inUse, {50});
        EXPECT_EQ(GetAddDevIndex(Db(), c.number), c.expected) << c.number;
    }
}

// Rows 0 and 1 are in use (numbers 1 and 3); rows 2 to 5 are found with serials 3, 5, 7 and 9, so
// the taken indices 2, 4 and 5 are serials 3, 7 and 9.
TEST_F(SensorRuns, PlacingTwoOfThreeThenCancellingReturnsTheThirdInSerialOrder) {
    Build({1, 3}, {3, 5, 7, 9});
    PendingSensors pending;
    // Chosen out of order, with an in-use index and a duplicate that must be ignored.
    EXPECT_EQ(pending.Take(Db(), {5, 2, 0, 4, 5}), 3); // serials 3, 7, 9
    // Three rows remain: the two in-use rows and found serial 5.
    EXPECT_EQ(Db().TotalCount(), 3);
    EXPECT_THAT(FoundSerials(), ElementsAre(5));
    // Pending entries are kept in serial order whatever order they were chosen in.
    EXPECT_EQ(pending.Serial(0), 3);
    EXPECT_EQ(pending.Serial(2), 9);

    // Position goes to the Pic table and colour to the Lumo table, while OnPic and Show are
    // expected to be set to 1 without being passed in.
    PlacedSensorValues v;
    v.name = "Cold room";
    v.folder = "COLD";
    v.number = 2;
    v.x = 0.25;
    v.y = 0.75;
    v.r = 10, v.g = 20, v.b = 30;
    v.alarmAfter = 100;
    v.silentAfter = 0;
    EXPECT_EQ(pending.Place(Db(), 1, v), 1); // serial 7 between numbers 1 and 3
    EXPECT_EQ(GetAlarmAfter(Db(), 1), 100);
    EXPECT_EQ(GetSilentAfter(Db(), 1), 0);
    EXPECT_EQ(CellValue<int>(Db().GetDevDB(), 1, "Serial"), 7);
    EXPECT_EQ(CellValue<std::string>(Db().GetDevDB(), 1, "Name"), "Cold room");
    EXPECT_EQ(CellValue<std::string>(Db().GetDevDB(), 1, "Folder"), "COLD");
    EXPECT_EQ(CellValue<int>(Db().GetDevDB(), 1, "OnPic"), 1);
    EXPECT_EQ(CellValue<int>(Db().GetLumoDB(), 1, "ColorG"), 20);
    EXPECT_EQ(CellValue<int>(Db().GetLumoDB(), 1, "Show"), 1);
    EXPECT_DOUBLE_EQ(CellValue<double>(Db().GetPicDB(), 1, "PosY"), 0.75);
    // After pending index 1 is placed, index 0 is still serial 3 and index 1 is now serial 9;
    // number 9 is larger than every in-use number, so it goes to row 3.
    v.number = 9;
    v.name = "Lab";
    v.alarmAfter = 0; // out of range: the sensor keeps its own
    v.silentAfter = 101;
    EXPECT_EQ(pending.Place(Db(), 0, v), 3); // serial 3 last in the in-use run
    EXPECT_EQ(GetAlarmAfter(Db(), 3), kAlarmAfterDefault);
    EXPECT_EQ(GetSilentAfter(Db(), 3), kSilentAfterDefault);
    // Numbers stay ascending across both placements.
    EXPECT_THAT(Numbers(), ElementsAre(1, 2, 3, 9));
    EXPECT_EQ(pending.Count(), 1);
    EXPECT_EQ(Db().RealCount(), 4);

    // Only serial 9 is still pending; it returns into the found run in serial order after 5,
    // giving 4 in-use rows plus 2 found rows.
    pending.ReturnAll(m_parts.db, m_parts.devices);
    EXPECT_TRUE(pending.Empty());
    EXPECT_EQ(Db().TotalCount(), 6);
    EXPECT_THAT(FoundSerials(), ElementsAre(5, 9));
    ExpectAligned();
}

// Row 0 is in use and row 1 (serial 3) is taken, which leaves one pending sensor, so pending
// indices 1 and -1 are both out of range.
TEST_F(SensorRuns, PlacingAnUnknownPositionChangesNothing) {
    Build({1}, {3});
    PendingSensors pending;
    EXPECT_EQ(pending.Take(Db(), {1}), 1);
    EXPECT_EQ(pending.Place(Db(), 1, {}), -1);
    EXPECT_EQ(pending.Place(Db(), -1, {}), -1);
    EXPECT_EQ(Db().TotalCount(), 1);
    EXPECT_EQ(pending.Count(), 1);
}

// The name is 98 'a' plus a two-byte sequence, 100 bytes in all; only the 98 'a' are expected to
// survive, so the whole character is dropped rather than half of it.
TEST_F(SensorRuns, LongNamesAreCutAtACharacterBoundary) {
    Build({}, {3});
    PendingSensors pending;
    pending.Take(Db(), {0});
    PlacedSensorValues v;
    v.name = std::string(98, 'a') + "\xC3\xA9"; // 'é' would straddle byte 99
    v.folder = "F";
    pending.Place(Db(), 0, v);
    EXPECT_EQ(CellValue<std::string>(Db().GetDevDB(), 0, "Name"), std::string(98, 'a'));
}

TEST_F(SensorRuns, DeletedSensorGoesBetweenTheFoundSerials) {
    Build({1, 2}, {3, 200});
    // Serial of the second in-use sensor is 101: it must land between 3 and 200.
    Db().GetLumoDB()->GetRow(1)->SetValue(Db().GetLumoDB(), "ColorR", 77);
    // The returned value is the sensor's new row: with one sensor left in use, the found run is
    // rows 1 to 3 holding serials 3, 101 and 200, so serial 101 is at row 2.
    EXPECT_EQ(DeleteDevice(m_parts.db, m_parts.devices, 1), 2);
    EXPECT_EQ(Db().RealCount(), 1);
    EXPECT_EQ(Db().TotalCount(), 4);
    EXPECT_THAT(FoundSerials(), ElementsAre(3, 101, 200));
    EXPECT_EQ(CellValue<std::string>(Db().GetDevDB(), 2, "Name"), "in2");
    EXPECT_EQ(CellValue<int>(Db().GetLumoDB(), 2, "ColorR"), 77);
    ExpectAligned();
    // Row 1 now holds found serial 3, so a second delete there is refused.
    EXPECT_EQ(DeleteDevice(m_parts.db, m_parts.devices, 1), -1) << "a found sensor is not deleted again";
}

// Row 0 is given serial 7, which lands between 3 and 9 at row 2; next, the remaining in-use row is
// given serial 500, which sorts after every found serial, so it goes to row 3.
TEST_F(SensorRuns, DeletedSensorWithTheLargestSerialGoesLast) {
    Build({1, 2}, {3, 9});
    SetSerial(0, 7);
    EXPECT_EQ(DeleteDevice(m_parts.db, m_parts.devices, 0), 2);
    EXPECT_THAT(FoundSerials(), ElementsAre(3, 7, 9));
    SetSerial(0, 500);
    EXPECT_EQ(DeleteDevice(m_parts.db, m_parts.devices, 0), 3);
    EXPECT_THAT(FoundSerials(), ElementsAre(3, 7, 9, 500));
    ExpectAligned();
}

// Rows 0 and 1 are in use and rows 2 and 3 are found (serials 3 and 9); only indices inside the
// found run are expected to remove anything.
TEST_F(SensorRuns, RemovingAFoundSensorLeavesTheInUseRunAlone) {
    Build({1, 2}, {3, 9});
    DeleteFoundSensor(m_parts.db, m_parts.protocol, 1); // in use: refused
    EXPECT_EQ(Db().TotalCount(), 4);
    DeleteFoundSensor(m_parts.db, m_parts.protocol, 2);
    EXPECT_EQ(Db().TotalCount(), 3);
    EXPECT_EQ(Db().RealCount(), 2);
    EXPECT_THAT(FoundSerials(), ElementsAre(9));
    ExpectAligned();
    DeleteFoundSensor(m_parts.db, m_parts.protocol, 3); // past the end
    EXPECT_EQ(Db().TotalCount(), 3);
}

// Each test gets its own temporary directory as the data root.
class SensorFolderMove : public ::testing::Test {
  protected:
    std::filesystem::path Data() const { return m_dir.path(); }
    test::TempDir m_dir;
};

// Nested year and month folders and a top-level file all have to arrive under the new name, and
// the old folder must be gone.
TEST_F(SensorFolderMove, HistoryMovesWhole) {
    std::filesystem::create_directories(Data() / "abc" / "2026" / "12");
    test::WriteFile(Data() / "abc" / "2026" / "12" / "Avg.cvs", "x");
    test::WriteFile(Data() / "abc" / "Alarm.txt", "Count=00000\r\n");
    ASSERT_TRUE(MoveSensorFolder(Data(), "abc", "NEW"));
    EXPECT_FALSE(std::filesystem::exists(Data() / "abc"));
    EXPECT_EQ(test::ReadFile(Data() / "NEW" / "2026" / "12" / "Avg.cvs"), "x");
    EXPECT_EQ(test::ReadFile(Data() / "NEW" / "Alarm.txt"), "Count=00000\r\n");
}

// An empty old name must not be read as the data root itself: the sibling "other" keeps its
// content, and X is created empty.
TEST_F(SensorFolderMove, ASensorWithoutFolderGetsAnEmptyOneAndNothingElseIsTouched) {
    std::filesystem::create_directories(Data() / "other");
    test::WriteFile(Data() / "other" / "f", "keep");
    ASSERT_TRUE(MoveSensorFolder(Data(), "", "X"));
    EXPECT_TRUE(std::filesystem::is_directory(Data() / "X"));
    EXPECT_TRUE(std::filesystem::is_empty(Data() / "X"));
    EXPECT_EQ(test::ReadFile(Data() / "other" / "f"), "keep");
}

// When the target already exists, the contents are merged into it and the source is removed.
TEST_F(SensorFolderMove, IntoAnExistingFolderMergesAndKeepsTheOldOneWhenTheCopyFails) {
    std::filesystem::create_directories(Data() / "abc");
    std::filesystem::create_directories(Data() / "NEW");
    test::WriteFile(Data() / "abc" / "h.cvs", "reading");
    ASSERT_TRUE(MoveSensorFolder(Data(), "abc", "NEW"));
    EXPECT_EQ(test::ReadFile(Data() / "NEW" / "h.cvs"), "reading");
    EXPECT_FALSE(std::filesystem::exists(Data() / "abc"));

    // Something that cannot be copied: the history stays where it was.
    std::filesystem::create_directories(Data() / "def");
    test::WriteFile(Data() / "def" / "h.cvs", "kept");
    // The FIFO is asserted to exist, so the failure that follows comes from the copy and not from
    // setup.
    ASSERT_EQ(::mkfifo((Data() / "def" / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(MoveSensorFolder(Data(), "def", "NEW"));
    EXPECT_EQ(test::ReadFile(Data() / "def" / "h.cvs"), "kept");
}

} // namespace
} // namespace hygro

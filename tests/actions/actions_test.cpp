// The operator actions: what each says it changed must be what it changed in the rows
// and in the saved device list, and a busy lock must leave everything as it was.
#include "acq/discovery.h"
#include "actions/actions.h"
#include "db/wifi_sensor_db.h"
#include "support/lock_holder.h"
#include "support/station_files.h"
#include "support/station_parts.h"
#include "support/temp_dir.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

namespace hygro {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Public so that the case lambdas below, which take Actions&, can reach its helpers and fields.
class Actions : public ::testing::Test {
  public:
    void SetUp() override { Fresh(); }
    // A station of its own: two in-use sensors and two found ones, nothing saved yet.
    void Fresh() {
        // Hooks are cleared and the old parts are destroyed before their temporary directory is
        // replaced, so each case starts with a new station that has no saved settings file.
        m_hooks = {};
        m_parts.reset();
        m_dir = std::make_unique<test::TempDir>();
        m_parts = std::make_unique<test::StationParts>();
        ASSERT_TRUE(m_parts->Init(m_dir->path()));
        Db().InitAllDB();
        // In use: numbers 1 and 3 (serials 100, 101); found: serials 5 and 7.
        int serial = 100;
        for (int number : {1, 3}) {
            // In-use rows 0 and 1 get numbers 1 and 3, names in1 and in3, and folders F1 and F3;
            // the found serials 5 and 7 then occupy rows 2 and 3.
            const int i = AddFoundDev(m_parts->devices, m_parts->net, Address(serial), serial);
            Set(Db().GetTableDB(), i, "No.", number);
            Set(Db().GetDevDB(), i, "Name", "in" + std::to_string(number));
            Set(Db().GetDevDB(), i, "Folder", "F" + std::to_string(number));
            Db().InsertedInUse();
            ++serial;
        }
        for (int s : {5, 7}) {
            AddFoundDev(m_parts->devices, m_parts->net, Address(s), s);
            Db().InsertedFound();
        }
        // A tree handle on row 0 lets the delete case check that it is reported and then cleared.
        Set(Db().GetTreeDB(), 0, "HTREEITEM", 77);
    }
    static std::uint32_t Address(int serial) { return static_cast<std::uint32_t>(serial) << 24 | 0x0012C6u; }
    template <typename T> static void Set(CTable_WiFiSensorDB* t, int row, const char* column, T v) {
        t->GetRow(row)->SetValue(t, column, v);
    }
    CWiFiSensorDatabase& Db() { return m_parts->db; }
    // Tables pairs the database with the lock that the actions take; Store pairs the device list
    // with the settings whose file Saved reads back.
    DeviceTables Tables() { return {m_parts->db, m_parts->dbLock}; }
    DeviceStore Store() { return {m_parts->devices, m_parts->settings}; }
    std::string Saved() { return test::ReadFile(m_parts->settings.GetSettingsPath()); }
    // The saved file is searched for UTF-16LE bytes, so expected text goes through this conversion
    // first.
    static std::string U16(std::u16string_view s) { return test::Utf16LeBytes(s); }
    // Snapshot of row i's editable values; the cases use it both as "before" and as the start of
    // "after", so only the field they change differs.
    SensorEditValues Current(int i) {
        SensorEditValues v;
        v.name = CellValue<std::string>(Db().GetDevDB(), i, "Name");
        v.folder = CellValue<std::string>(Db().GetDevDB(), i, "Folder");
        v.r = CellValue<int>(Db().GetLumoDB(), i, "ColorR");
        v.g = CellValue<int>(Db().GetLumoDB(), i, "ColorG");
        v.b = CellValue<int>(Db().GetLumoDB(), i, "ColorB");
        v.show = CellValue<int>(Db().GetLumoDB(), i, "Show");
        v.limits = GetSensorLimits(Db(), i);
        v.alarmAfter = GetAlarmAfter(Db(), i);
        v.silentAfter = GetSilentAfter(Db(), i);
        return v;
    }
    // Only the in-use run is listed, so found rows never show up in name checks.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (int i = 0; i < Db().RealCount(); ++i)
            names.push_back(CellValue<std::string>(Db().GetDevDB(), i, "Name"));
        return names;
    }

    // Kept behind pointers so that Fresh can replace the whole station for each case.
    std::unique_ptr<test::TempDir> m_dir;
    std::unique_ptr<test::StationParts> m_parts;
    ActionHooks m_hooks;
};

TEST_F(Actions, ReportsSayWhatChanged) {
    struct Case {
        const char* what;
        std::function<ChangeReport(Actions&)> act;
        std::function<void(Actions&, const ChangeReport&)> check;
    };
    const Case cases[] = {
        {"delete", [](Actions& t) { return DeleteSensor(t.Tables(), t.Store(), 0, t.m_hooks); },
         [](Actions& t, const ChangeReport& r) {
             // Deleting row 0 reports that row and its tree handle 77.
             EXPECT_THAT(r.removed, ElementsAre(0));
             EXPECT_THAT(r.removedTreeHandles, ElementsAre(77));
             // Serial 100 sorts after the found serials 5 and 7.
             EXPECT_THAT(r.remapped, ElementsAre(IndexMove{0, 3}));
             EXPECT_THAT(t.Names(), ElementsAre("in3"));
             // The moved row's tree handle is reset to 0 at its new position.
             EXPECT_EQ(CellValue<int>(t.Db().GetTreeDB(), 3, "HTREEITEM"), 0);
             EXPECT_THAT(r.added, IsEmpty());
         }},
        {"rename",
         [](Actions& t) {
             // Only the name differs, so the report is expected to show a rename with no recolour
             // or reshow, and the new name is expected in the saved file.
             SensorEditValues after = t.Current(1);
             after.name = "Lab";
             return EditSensor(t.Tables(), t.Store(), t.m_parts->net, 1, t.Current(1), after, t.m_hooks);
         },
         [](Actions& t, const ChangeReport& r) {
             EXPECT_THAT(r.renamed, ElementsAre(1));
             EXPECT_THAT(r.recoloured, IsEmpty());
             EXPECT_THAT(r.reshown, IsEmpty());
             ASSERT_EQ(r.looks.size(), 1u);
             EXPECT_EQ(r.looks[0].name, "Lab");
             EXPECT_THAT(t.Names(), ElementsAre("in1", "Lab"));
             EXPECT_THAT(t.Saved(), HasSubstr(U16(u"Lab")));
         }},
        {"colour",
         [](Actions& t) {
             // Only the green channel changes, so the report is expected to be a recolour alone,
             // and its look carries the new value.
             SensorEditValues after = t.Current(0);
             after.g = 200;
             return EditSensor(t.Tables(), t.Store(), t.m_parts->net, 0, t.Current(0), after, t.m_hooks);
         },
         [](Actions& t, const ChangeReport& r) {
             EXPECT_THAT(r.recoloured, ElementsAre(0));
             EXPECT_THAT(r.renamed, IsEmpty());
             ASSERT_EQ(r.looks.size(), 1u);
             EXPECT_EQ(r.looks[0].g, 200);
             EXPECT_EQ(CellValue<int>(t.Db().GetLumoDB(), 0, "ColorG"), 200);
         }},
        {"move box", [](Actions& t) { return MoveBox(t.Tables(), t.Store(), 1, 0.25, 0.5, t.m_hooks); },
         [](Actions& t, const ChangeReport& r) {
             EXPECT_THAT(r.moved, ElementsAre(1));
             EXPECT_DOUBLE_EQ(CellValue<double>(t.Db().GetPicDB(), 1, "PosX"), 0.25);
             EXPECT_DOUBLE_EQ(CellValue<double>(t.Db().GetPicDB(), 1, "PosY"), 0.5);
         }},
        {"move a box nobody has",
         [](Actions& t) { return MoveBox(t.Tables(), t.Store(), 9, 0.25, 0.5, t.m_hooks); },
         [](Actions&, const ChangeReport& r) {
             // Index 9 is past all four rows, so the call is neither busy nor a change, and the
             // loop below expects no notification.
             EXPECT_FALSE(r.busy);
             EXPECT_FALSE(r.Changed());
         }},
        {"limits",
         [](Actions& t) {
             // The limit action sets the alarm-after count but leaves silent-after at its default.
             return ApplyLimits(t.Tables(), t.Store(), 0, SensorLimits{80.0, 20.0, 30.0, 5.0}, 3, t.m_hooks);
         },
         [](Actions& t, const ChangeReport& r) {
             EXPECT_FALSE(r.busy);
             EXPECT_EQ(GetSensorLimits(t.Db(), 0), (SensorLimits{80.0, 20.0, 30.0, 5.0}));
             EXPECT_EQ(GetAlarmAfter(t.Db(), 0), 3);
             EXPECT_EQ(GetSilentAfter(t.Db(), 0), kSilentAfterDefault); // not the limit dialog's
             EXPECT_THAT(t.Saved(), HasSubstr(U16(u"AlarmAfter=3")));
         }},
        {"alarm and silent counts",
         [](Actions& t) {
             // Alarm and silent counts at the edges (100 and 0) are expected to be kept and saved,
             // and they do not count as a rename.
             SensorEditValues after = t.Current(1);
             after.alarmAfter = 100;
             after.silentAfter = 0;
             return EditSensor(t.Tables(), t.Store(), t.m_parts->net, 1, t.Current(1), after, t.m_hooks);
         },
         [](Actions& t, const ChangeReport& r) {
             EXPECT_THAT(r.renamed, IsEmpty());
             EXPECT_EQ(GetAlarmAfter(t.Db(), 1), 100);
             EXPECT_EQ(GetSilentAfter(t.Db(), 1), 0);
             EXPECT_EQ(GetAlarmAfter(t.Db(), 0), kAlarmAfterDefault); // the other sensor untouched
             const std::string saved = t.Saved();
             EXPECT_THAT(saved, HasSubstr(U16(u"AlarmAfter=100")));
             EXPECT_THAT(saved, HasSubstr(U16(u"SilentAfter=0")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        // The views hear of a change once, with what the caller gets back.
        std::vector<ChangeReport> told;
        m_hooks.changed = [&](const ChangeReport& report) { told.push_back(report); };
        const ChangeReport r = c.act(*this);
        // The changed hook fires exactly once when the report shows a change, and never otherwise.
        ASSERT_EQ(told.size(), r.Changed() ? 1u : 0u);
        if (!told.empty()) {
            // The report passed to the hook must carry the same looks as the one returned.
            EXPECT_EQ(told[0].looks.size(), r.looks.size());
        }
        EXPECT_FALSE(r.busy);
        EXPECT_THAT(r.message, IsEmpty());
        c.check(*this, r);
    }
}

TEST_F(Actions, PlacingTwoSensorsAddsThemAndSavesAfterTheLast) {
    PendingSensors pending;
    // Taking rows 2 and 3 (serials 5 and 7) leaves only the two in-use rows in the table.
    const ChangeReport taken = TakeFoundSensors(Tables(), pending, {2, 3}, m_hooks);
    EXPECT_EQ(taken.taken, 2);
    EXPECT_EQ(Db().TotalCount(), 2);

    PlacedSensorValues v;
    v.name = "Cellar";
    v.folder = "CELLAR";
    v.number = 2;
    // Number 2 goes between 1 and 3, so the sensor lands at row 1; with one sensor still pending,
    // adding has not ended and nothing is saved yet.
    const ChangeReport first = PlaceSensor(Tables(), Store(), m_parts->net, pending, 0, v, false, m_hooks);
    EXPECT_THAT(first.added, ElementsAre(1)); // between numbers 1 and 3
    EXPECT_FALSE(first.addingEnded);
    EXPECT_THAT(Saved(), Not(HasSubstr(U16(u"Cellar"))));

    v.name = "Attic";
    v.folder = "ATTIC";
    v.number = 4;
    // The first placement shifted the pending list, so index 0 is the remaining sensor; number 4
    // follows 1, 2 and 3, which gives row 3.
    const ChangeReport second = PlaceSensor(Tables(), Store(), m_parts->net, pending, 0, v, false, m_hooks);
    EXPECT_THAT(second.added, ElementsAre(3));
    ASSERT_EQ(second.looks.size(), 1u);
    EXPECT_EQ(second.looks[0].name, "Attic");
    // Placing the last pending sensor ends the round and saves, so both new names are now in the
    // file.
    EXPECT_TRUE(second.addingEnded);
    EXPECT_THAT(Names(), ElementsAre("in1", "Cellar", "in3", "Attic"));
    EXPECT_THAT(Saved(), HasSubstr(U16(u"Cellar")));
    EXPECT_THAT(Saved(), HasSubstr(U16(u"Attic")));
}

TEST_F(Actions, EndingARoundReturnsWhatWasNotPlaced) {
    PendingSensors pending;
    ASSERT_EQ(TakeFoundSensors(Tables(), pending, {2, 3}, m_hooks).taken, 2);
    const ChangeReport r = ReturnPendingSensors(Tables(), Store(), pending, m_hooks);
    // Both taken sensors go back, which restores the original four rows.
    EXPECT_TRUE(r.addingEnded);
    EXPECT_TRUE(pending.Empty());
    EXPECT_EQ(Db().TotalCount(), 4);
}

TEST_F(Actions, ABusyLockChangesNothingAndSaysSo) {
    struct Case {
        const char* what;
        std::function<ChangeReport(Actions&)> act;
        const char* message;
    };
    const Case cases[] = {
        {"delete", [](Actions& t) { return DeleteSensor(t.Tables(), t.Store(), 0, t.m_hooks); },
         "Delete Failed!"},
        {"edit",
         [](Actions& t) {
             SensorEditValues after = t.Current(0);
             after.name = "Lab";
             return EditSensor(t.Tables(), t.Store(), t.m_parts->net, 0, t.Current(0), after, t.m_hooks);
         },
         "Edit Failed!"},
        {"take",
         [](Actions& t) {
             PendingSensors pending;
             return TakeFoundSensors(t.Tables(), pending, {2}, t.m_hooks);
         },
         "Failed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        // The saved file is read before the attempt so that any write during a busy call would
        // show up.
        const std::string before = Saved();
        // Polling goes off for the attempt and on again whatever came of it.
        std::vector<int> polling;
        m_hooks.setTimerFlags = [&](int on) { polling.push_back(on); };
        int told = 0;
        m_hooks.changed = [&](const ChangeReport&) { ++told; };
        ChangeReport r;
        {
            // The station's lock is held for the whole call, so every action finds it taken.
            test::LockHolder holder(m_parts->dbLock, std::chrono::milliseconds(2500));
            ASSERT_TRUE(holder.held());
            r = c.act(*this);
        }
        // The hooks capture this iteration's locals, so they are cleared before those locals go
        // out of scope.
        m_hooks = {};
        EXPECT_TRUE(r.busy);
        EXPECT_EQ(told, 0);
        EXPECT_EQ(r.message, c.message);
        EXPECT_FALSE(r.Changed());
        // Polling is switched off (0) for the attempt and back on (1) afterwards, even when the
        // lock was busy.
        EXPECT_THAT(polling, ElementsAre(0, 1));
        EXPECT_THAT(Names(), ElementsAre("in1", "in3"));
        EXPECT_EQ(Db().TotalCount(), 4);
        EXPECT_EQ(Saved(), before);
    }
}

// At most 99 sensors can be in use; an empty message means there is room. With 98 in use, one more
// fits but two do not, and at 99 nothing more can be added.
TEST_F(Actions, RoomForSensors) {
    struct Case {
        int inUse, chosen;
        std::string expected;
    } cases[] = {
        {0, 99, ""},
        {98, 1, ""},
        {98, 2, "At most 99 sensors can be in use: choose no more than 1 sensor(s)."},
        {99, 1, "At most 99 sensors can be in use. Delete a sensor before adding another."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AddRoomError(c.inUse, c.chosen), c.expected) << c.inUse << "+" << c.chosen;
}

} // namespace
} // namespace hygro

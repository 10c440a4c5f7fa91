// A stored reading outside a sensor's limits raises its alarm: Table "Alarm" 2, a record
// in Alarm.txt, the views told; the operator's visit to the alarm list acknowledges or
// clears it; limits typed by the operator are checked. No network is started here.
#include "acq/acquisition.h"
#include "acq/alarm_file.h"
#include "acq/sensor_alarms.h"
#include "db/db_lock.h"
#include "db/sensor_row.h"
#include "db/wifi_sensor_db.h"
#include "settings/profile_file.h"
#include "support/station_files.h"
#include "support/station_parts.h"
#include "support/temp_dir.h"
#include "util/text.h"

#include <cmath>
#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace hygro {
namespace {

class RecordingEvents : public AcquisitionEvents {
  public:
    void ReadingStored(const StoredReading& r) override {
        stored.push_back(r);
        AcquisitionEvents::ReadingStored(r);
    }
    void AlarmRaised(int index) override { raised.push_back(index); }
    int SendAlarmMail(int index, const SystemTime&, double, double) override {
        mailed.push_back(index);
        return 1;
    }
    std::vector<int> raised, mailed;
    std::vector<StoredReading> stored;
};

class LimitAlarm : public ::testing::Test {
  protected:
    void SetUp() override {
        ProfileFile doc = test::ColdRoomSettings();
        doc.SetString(u"AlarmMail", u"SmtpServer", u"mail.example.org");
        test::WriteSealedSettings(m_dir.path(), doc);
        ASSERT_TRUE(m_parts.Init(m_dir.path()));
        m_parts.LoadDevices();
        SystemTime t;
        // The fixed poll time set here is the timestamp that later appears in the first alarm
        // record, because a stored reading is stamped with the poll time rather than with the
        // clock.
        t.wYear = 2026, t.wMonth = 12, t.wDay = 10, t.wHour = 9, t.wMinute = 5, t.wSecond = 7;
        m_acq.SetPollTime(t);
    }
    // Reads the "Alarm" cell of table row 0, which belongs to the one sensor loaded here. The
    // value stays -1 unless GetValue writes v.
    int Alarm() {
        int v = -1;
        m_parts.db.GetTableDB()->GetRow(0)->GetValue("Alarm", v);
        return v;
    }
    // This is the alarm file in the "cold" folder of the data path. These tests treat it as sensor
    // 0's alarm file, and it is read as an empty string while no record has been written.
    std::string AlarmFile() { return test::ReadFile(m_parts.settings.GetDataPath() / "cold" / "Alarm.txt"); }
    CWiFiSensorDatabase& Db() { return m_parts.db; }
    // An out-of-limits reading stored with the given poll time.
    void Breach(const SystemTime& poll) {
        // The poll time is set first, so each breach gets its own record time. The reading is 16
        // bytes long: "01 ", two 5-character values, a comma and CRLF.
        m_acq.SetPollTime(poll);
        m_acq.SaveWiFiSensorData(0, "01 +85.0,+09.0\r\n", 16);
    }
    // Builds one alarm record exactly as Breach's reading is written. That is 19 time characters,
    // a blank, 11 value characters and CRLF, 33 bytes in all, which the size check in
    // FullFileDropMovesTheSeenTimeOfTheSensor relies on.
    static std::string Record(const SystemTime& t) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d +85.0,+09.0\r\n", t.wYear, t.wMonth,
                      t.wDay, t.wHour, t.wMinute, t.wSecond);
        return buf;
    }
    // Builds the file's count header, "Count=" plus five zero-padded digits and CRLF, 13 bytes.
    // For example, Head(3) gives "Count=00003\r\n".
    static std::string Head(int n) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "Count=%05d\r\n", n);
        return buf;
    }

    test::TempDir m_dir;
    test::StationParts m_parts;
    RecordingEvents m_events;
    // Members are initialised in declaration order, so m_parts and m_events already exist when
    // m_acq takes its references to them.
    CAcquisition m_acq{m_parts.settings, m_parts.db,       m_parts.dbLock,
                       m_parts.net,      m_parts.protocol, &m_events};
};

TEST_F(LimitAlarm, OnlyReadingsBeyondALimitRaiseAnAlarm) {
    m_acq.SaveWiFiSensorData(0, "01 +80.0,+08.0\r\n", 16); // equal to a limit: no alarm
    m_acq.SaveWiFiSensorData(0, "01 +99.9,+04.0\r\n", 16); // invalid humidity is left out
    // Neither earlier reading raises anything. The first only touches the limits, and the second
    // is dropped for its humidity, so the cell is 0 and no alarm file was created.
    EXPECT_EQ(Alarm(), 0);
    EXPECT_TRUE(m_events.raised.empty());
    EXPECT_EQ(AlarmFile(), "");

    // This reading lies past the values the first reading only touched. The alarm raises the cell
    // to 2, tells the views, triggers one mail call and writes the first record.
    m_acq.SaveWiFiSensorData(0, "01 +85.0,+08.1\r\n", 16);
    EXPECT_EQ(Alarm(), 2);
    EXPECT_THAT(m_events.raised, ::testing::ElementsAre(0));
    EXPECT_THAT(m_events.mailed, ::testing::ElementsAre(0));
    EXPECT_EQ(AlarmFile(), "Count=00001\r\n2026-12-10 09:05:07 +85.0,+08.1\r\n");

    // It repeats every cycle while the reading stays out.
    m_acq.SaveWiFiSensorData(0, "01 +55.0,+05.0\r\n", 16);
    // Only the 13-byte header is compared here. The count rising to 2 shows a second record was
    // appended in this cycle.
    EXPECT_EQ(AlarmFile().substr(0, 13), "Count=00002\r\n");
}

// The window is handed the row's cells with the reading: they must be what the tables hold
// afterwards, since it no longer reads them there.
TEST_F(LimitAlarm, TheRowHandedToTheWindowIsTheStoredOne) {
    struct Case {
        const char* reading;
        bool raised;
    };
    const Case cases[] = {
        {"01 +80.0,+08.0\r\n", false}, // on a limit
        {"01 +85.0,+08.1\r\n", true},  // the alarm cell shows the new alarm
        {"01 +99.9,+04.0\r\n", false}, // an invalid humidity stays as stored; the alarm stays
    };
    // Each case advances the second by 10 (11:00:10, :20, :30), so each case's stored time differs
    // from the one before.
    int second = 0;
    for (const Case& c : cases) {
        SystemTime poll = test::At(2026, 12, 10, 11, 0, second += 10);
        m_acq.SetPollTime(poll);
        m_acq.SaveWiFiSensorData(0, c.reading, 16);
        // ASSERT ends the test here, because back() on an empty vector would be undefined.
        ASSERT_FALSE(m_events.stored.empty()) << c.reading;
        const StoredReading r = m_events.stored.back();
        // The vector is emptied so the next case's back() can only be its own reading.
        m_events.stored.clear();
        EXPECT_EQ(r.index, 0);
        EXPECT_EQ(r.alarmRaised, c.raised) << c.reading;
        EXPECT_EQ(r.timeText, GetReadingTime(Db(), 0)) << c.reading;
        EXPECT_EQ(r.rowH, GetReadingHumidity(Db(), 0, NAN)) << c.reading;
        EXPECT_EQ(r.rowT, GetReadingTemperature(Db(), 0, NAN)) << c.reading;
        // In the third case alarmRaised is false, but the alarm cell still holds the earlier
        // alarm. Comparing it against the table proves the handed row is read after storage.
        EXPECT_EQ(r.alarm, GetAlarmState(Db(), 0)) << c.reading;
        // The expected text shows the minute without padding ("11:0:10"), which is how the row
        // holds it.
        EXPECT_EQ(r.timeText, "2026-12-10 11:0:" + std::to_string(second))
            << "the poll time, as the row shows it";
    }
}

// Compares year through second only. The expected times in the Case tables set just these fields.
bool SameTime(const SystemTime& a, const SystemTime& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

TEST_F(LimitAlarm, AlarmListOutcome) {
    const SystemTime t0 = test::At(2026, 12, 10, 10, 0, 0), t1 = test::At(2026, 12, 10, 10, 0, 10),
                     t2 = test::At(2026, 12, 10, 10, 0, 20), late = test::At(2026, 12, 10, 10, 0, 30);
    struct Case {
        const char* name;
        SystemTime listed; // newest record the list showed (year 0: it showed none)
        bool cleared;
        bool recordDuringList; // a reading of 10:00:30 arrives while the list is open
        std::string file;
        int state;
        SystemTime seen, clear;
    };
    // Each case begins with these three breach records, at 10:00:00, :10 and :20.
    const std::string all = Record(t0) + Record(t1) + Record(t2);
    // Traced outcomes are as follows. Acknowledging t2 keeps all records and sets state 1 with
    // seen t2. If a later record exists the state becomes 2. Clearing at t2 removes everything up
    // to t2, so the count becomes 00000 and the state 0, or only the late record remains and the
    // state is 2. A year-0 listing removes nothing and moves neither time.
    const Case cases[] = {
        {"acknowledge", t2, false, false, Head(3) + all, 1, t2, {}},
        {"acknowledge, newer record arrived", t2, false, true, Head(4) + all + Record(late), 2, t2, {}},
        {"clear everything listed", t2, true, false, "Count=00000\r\n", 0, t2, t2},
        {"clear, newer record arrived", t2, true, true, Head(1) + Record(late), 2, t2, t2},
        {"nothing listed, clear pressed", {}, true, false, Head(3) + all, 2, {}, {}},
    };
    for (const Case& c : cases) {
        // The file and both times are reset, so no case inherits records or seen and clear times
        // from the case before.
        std::filesystem::remove(m_parts.settings.GetDataPath() / "cold" / "Alarm.txt");
        SetSeenTime(Db(), 0, {});
        SetClearTime(Db(), 0, {});
        Breach(t0);
        Breach(t1);
        Breach(t2);
        if (c.recordDuringList) Breach(late);
        const int state =
            ApplyAlarmListOutcome(Db(), m_parts.settings.GetDataPath(), 0, {c.listed, c.cleared});
        EXPECT_EQ(state, c.state) << c.name;
        EXPECT_EQ(Alarm(), c.state) << c.name << ": Table \"Alarm\" follows";
        EXPECT_EQ(AlarmFile(), c.file) << c.name;
        EXPECT_TRUE(SameTime(GetSeenTime(Db(), 0), c.seen)) << c.name;
        EXPECT_TRUE(SameTime(GetClearTime(Db(), 0), c.clear)) << c.name;
    }
}

// The acknowledgement and the new limits must survive SaveAllDev and a reload into a second,
// independent StationParts built on the same folder.
TEST_F(LimitAlarm, AlarmTimesAreSavedWithTheDeviceList) {
    const SystemTime t = test::At(2026, 12, 10, 10, 0, 20);
    Breach(t);
    ApplyAlarmListOutcome(Db(), m_parts.settings.GetDataPath(), 0, {t, false});
    // Field order is humidity high, humidity low, temperature high, temperature low, as in
    // LimitError's checks.
    SetSensorLimits(Db(), 0, {70.0, 20.0, 30.0, -40.0});
    ASSERT_EQ(m_parts.devices.SaveAllDev(), 1);

    test::StationParts again;
    ASSERT_TRUE(again.Init(m_dir.path()));
    again.LoadDevices();
    EXPECT_TRUE(SameTime(GetSeenTime(again.db, 0), t));
    EXPECT_EQ(GetSensorLimits(again.db, 0), (SensorLimits{70.0, 20.0, 30.0, -40.0}));
    // After the reload the seen time still equals the newest record, so the check reports the
    // acknowledged state 1 rather than 2.
    EXPECT_EQ(CheckWiFiSensorAlarm(again.db, again.settings.GetDataPath(), 0), 1);
}

TEST_F(LimitAlarm, UnknownSensorIndexChangesNothing) {
    // Index 1 already lies outside the sensors loaded here, as do -1 and 5000. Every call must
    // return 0 or the empty value and write nothing.
    for (int index : {-1, 1, 5000}) {
        EXPECT_EQ(ApplyAlarmListOutcome(Db(), m_parts.settings.GetDataPath(), index,
                                        {test::At(2026, 1, 1, 0, 0, 0), true}),
                  0);
        EXPECT_EQ(CheckWiFiSensorAlarm(Db(), m_parts.settings.GetDataPath(), index), 0);
        EXPECT_EQ(ClearAlarm(Db(), m_parts.settings.GetDataPath(), index), 0);
        EXPECT_EQ(GetSensorLimits(Db(), index), SensorLimits{});
        SetSensorLimits(Db(), index, {1, 1, 1, 1});
        SetSeenTime(Db(), index, test::At(2026, 1, 1, 0, 0, 0));
    }
    // The alarm file stays empty, so none of these calls wrote a record for sensor 0 either.
    EXPECT_EQ(AlarmFile(), "");
}

TEST_F(LimitAlarm, FullFileDropMovesTheSeenTimeOfTheSensor) {
    const std::filesystem::path file = m_parts.settings.GetDataPath() / "cold" / "Alarm.txt";
    std::string content = Head(kMaxAlarmRecords);
    for (int k = 0; k < kMaxAlarmRecords; ++k)
        content += Record(test::At(2025, 1 + k / 1000, 1, k / 60 % 24, k % 60, 0));
    std::filesystem::create_directories(file.parent_path());
    test::WriteFile(file, content);
    Breach(test::At(2026, 12, 10, 10, 0, 0));
    // Record 1001 is the oldest of the 9000 left.
    EXPECT_TRUE(SameTime(GetSeenTime(Db(), 0), test::At(2025, 2, 1, 16, 41, 0))) << "the new oldest record";
    // The file holds the 13-byte header plus 33 bytes for each kept record, the new breach
    // included.
    EXPECT_EQ(AlarmFile().size(), 13u + 33u * kAlarmRecordsAfterDrop);
    // The newest record is unseen, so the check still reports the unacknowledged state 2.
    EXPECT_EQ(CheckWiFiSensorAlarm(Db(), m_parts.settings.GetDataPath(), 0), 2);
}

// The receive check appends under the database lock while the operator lists and then
// clears: every record arriving after the listing survives exactly once.
TEST_F(LimitAlarm, ClearingWhileReadingsArriveLosesAndDuplicatesNothing) {
    constexpr int kReadings = 400;
    CDatabaseLock& lock = m_parts.dbLock;
    // Gives each reading i its own second from 10:00:00. For example, i = 399 gives 10:06:39.
    auto time = [](int i) { return test::At(2026, 12, 10, 10 + i / 3600, i / 60 % 60, i % 60); };
    // stored is atomic because the main thread polls it while the receiver thread writes it.
    std::atomic<int> stored{0};
    std::jthread receiver([&] {
        for (int i = 0; i < kReadings; ++i) {
            // The lock is taken once per reading, so the operator's listing and clearing can fall
            // between two appends but never inside one.
            CDatabaseLock::Guard guard(lock, std::chrono::seconds(10));
            // An ASSERT inside the thread's lambda only returns from the lambda. The failure is
            // still reported for the test.
            ASSERT_TRUE(guard.owns());
            Breach(time(i));
            stored = i + 1;
        }
    });
    // Waiting for a quarter of the readings makes sure the listing finds records. Readings keep
    // arriving while the list is open.
    while (stored < kReadings / 4)
        std::this_thread::yield();
    SystemTime listed;
    {
        CDatabaseLock::Guard guard(lock, std::chrono::seconds(10));
        ASSERT_TRUE(guard.owns());
        const auto records = ReadAlarmRecords(m_parts.settings.GetDataPath() / "cold" / "Alarm.txt");
        ASSERT_FALSE(records.empty());
        // The newest record's time is what the list showed. The clear must keep everything after
        // it.
        listed = records.back().time;
    }
    std::this_thread::yield(); // the list is open
    {
        CDatabaseLock::Guard guard(lock, std::chrono::seconds(10));
        ASSERT_TRUE(guard.owns());
        ApplyAlarmListOutcome(Db(), m_parts.settings.GetDataPath(), 0, {listed, true});
    }
    receiver.join();

    // This finds the index of the listed reading. Every later reading must remain once, in order,
    // and the header must count exactly those readings.
    int first = 0;
    while (!SameTime(time(first), listed))
        ++first;
    std::string want;
    for (int i = first + 1; i < kReadings; ++i)
        want += Record(time(i));
    EXPECT_EQ(AlarmFile(), Head(kReadings - first - 1) + want);
}

TEST(LimitDialogRules, RangesAndOrder) {
    struct Case {
        SensorLimits limits;
        const char* error; // null: accepted
    };
    const char* hHigh = "Humidity's hight limit is error!";
    const char* hLow = "Humidity's low limit is error!";
    const char* tHigh = "Temperature's hight limit is error!";
    const char* tLow = "Temperature's low limit is error!";
    // Humidity must lie in 0..100 and temperature in -40..80, with low not above high. The checks
    // run humidity high, humidity low, temperature high, temperature low, and the first failure is
    // the one reported. So {101, -1, 81, -41} yields the humidity-high message.
    const Case cases[] = {
        {{100, 0, 80, -40}, nullptr}, // the defaults, -40 included
        {{50, 50, 20, 20}, nullptr},  // low equal to high
        {{100.1, 0, 80, -40}, hHigh},  {{-0.1, 0, 80, -40}, hHigh},   {{100, -0.1, 80, -40}, hLow},
        {{100, 100.1, 80, -40}, hLow}, {{40, 60, 80, -40}, hLow}, // low above high
        {{100, 0, 80.1, -40}, tHigh},  {{100, 0, -40.1, -40}, tHigh}, {{100, 0, 80, -40.1}, tLow},
        {{100, 0, 10, 20}, tLow},      {{101, -1, 81, -41}, hHigh}, // the first field out stops the check
        {{100, 0, 81, -41}, tHigh},
    };
    for (const Case& c : cases) {
        const char* got = LimitError(c.limits);
        // A null result is mapped to "", so an accepted case and an expected null compare equal
        // under STREQ.
        EXPECT_STREQ(got ? got : "", c.error ? c.error : "")
            << c.limits.hMax << " " << c.limits.hMin << " " << c.limits.tMax << " " << c.limits.tMin;
    }
}

TEST(LimitDialogRules, FahrenheitLimitsAreCheckedInTheUnitShownAndStoredInCelsius) {
    struct Case {
        const char* what;
        double tMax, tMin; // as typed in °F
        const char* error;
        double storedMax, storedMin; // °C
    };
    const char* tHigh = "Temperature's hight limit is error!";
    const char* tLow = "Temperature's low limit is error!";
    // The input is checked in °F, then converted and rounded to a tenth of °C. For example, 77 °F
    // gives (77-32)*5/9 = 25, and 33.5 °F gives 0.83, which rounds to 0.8. -40.05 °F is refused
    // even though -40.03 °C would round to -40.0, because the range check comes before rounding.
    const Case cases[] = {
        {"77 and 50", 77.0, 50.0, nullptr, 25.0, 10.0},
        {"the whole range, 176 to -40", 176.0, -40.0, nullptr, 80.0, -40.0},
        {"just above 176", 176.1, 0.0, tHigh, 0, 0},
        {"just below -40", 100.0, -40.01, tLow, 0, 0},
        {"-40.05 would round into the range", 100.0, -40.05, tLow, 0, 0},
        {"low above high", 50.0, 60.0, tLow, 0, 0},
        {"equal", 68.0, 68.0, nullptr, 20.0, 20.0},
        {"kept to the tenth the device list saves", 33.5, 0.0, nullptr, 0.8, -17.8},
    };
    for (const Case& c : cases) {
        // Humidity limits are given as 90 and 30 so the test can show they pass through the
        // conversion untouched.
        SensorLimits l{90.0, 30.0, c.tMax, c.tMin};
        const char* got = StoredLimits(l, TemperatureUnit::Fahrenheit);
        EXPECT_STREQ(got ? got : "", c.error ? c.error : "") << c.what;
        if (c.error) {
            // A refused input must not be half converted. Every field stays as typed.
            EXPECT_EQ(l, (SensorLimits{90.0, 30.0, c.tMax, c.tMin})) << c.what << ": left as typed";
        } else {
            EXPECT_DOUBLE_EQ(l.tMax, c.storedMax) << c.what;
            EXPECT_DOUBLE_EQ(l.tMin, c.storedMin) << c.what;
            EXPECT_EQ(l.hMax, 90.0);
            EXPECT_EQ(l.hMin, 30.0);
        }
    }
    // In °C nothing is converted or rounded, as before.
    SensorLimits c{90.0, 30.0, 25.04, -3.01};
    EXPECT_EQ(StoredLimits(c, TemperatureUnit::Celsius), nullptr);
    EXPECT_EQ(c, (SensorLimits{90.0, 30.0, 25.04, -3.01}));
}

TEST(LimitDialogRules, EveryStoredLimitShownInFahrenheitAndTypedBackIsTheSame) {
    // What a dialog in °F shows ("%.1f" of the converted value), accepted unchanged with OK,
    // must store the limit it showed: an edit that changes nothing changes nothing.
    for (int tenths = -400; tenths <= 800; ++tenths) {
        const double stored = tenths / 10.0;
        char shown[32];
        std::snprintf(shown, sizeof shown, "%.1f", ToShown(stored, TemperatureUnit::Fahrenheit));
        // High and low are typed alike. Equal limits are accepted, so only the round trip is under
        // test.
        SensorLimits l{90.0, 30.0, ReadLimitText(shown), ReadLimitText(shown)};
        ASSERT_EQ(StoredLimits(l, TemperatureUnit::Fahrenheit), nullptr) << shown;
        ASSERT_DOUBLE_EQ(l.tMax, stored) << shown;
    }
}

TEST(LimitDialogRules, TypedTextReadsAsItsLeadingNumber) {
    // The leading number is read with sign, decimals and exponent accepted. "inf" and "nan" read
    // as 0, as does text without a number. A comma ends the number, so "5,5" reads as 5.
    const std::pair<const char*, double> cases[] = {
        {"12.5", 12.5}, {"  7", 7}, {"-40.0", -40}, {"+3", 3},  {"12abc", 12}, {".5", 0.5}, {"1e1", 10},
        {"", 0},        {"abc", 0}, {"-", 0},       {"inf", 0}, {"nan", 0},    {"-inf", 0}, {"5,5", 5},
    };
    for (const auto& [text, want] : cases)
        EXPECT_DOUBLE_EQ(ReadLimitText(text), want) << '"' << text << '"';
}

// Unlike a limit, a count is never read from a leading number: "5x" or "-1" is refused.
TEST(LimitDialogRules, CountsAreWholeNumbersInTheirRange) {
    struct Case {
        const char* text;
        int alarmAfter;  // 0: refused
        int silentAfter; // -1: refused
    };
    // "Alarm after" accepts 1..100 and "Silent after" accepts 0..100. Surrounding blanks are
    // allowed. A sign, a fraction, an exponent, trailing text and the value 4294967297 are all
    // refused.
    const Case cases[] = {
        {"-1", 0, -1},    {"0", 0, 0},    {"1", 1, 1},           {"100", 100, 100}, {"101", 0, -1},
        {" 42 ", 42, 42}, {"", 0, -1},    {"abc", 0, -1},        {"5x", 0, -1},     {"2.0", 0, -1},
        {"+5", 0, -1},    {"1e1", 0, -1}, {"4294967297", 0, -1},
    };
    for (const Case& c : cases) {
        // Both outputs start at -7 so a refusal can be shown to leave them unwritten.
        int alarm = -7, silent = -7;
        const char* alarmError = ReadAlarmAfter(c.text, alarm);
        const char* silentError = ReadSilentAfter(c.text, silent);
        if (c.alarmAfter == 0) {
            EXPECT_STREQ(alarmError, "Alarm after must be 1 to 100!") << '"' << c.text << '"';
            EXPECT_EQ(alarm, -7) << '"' << c.text << '"';
        } else {
            EXPECT_EQ(alarmError, nullptr) << '"' << c.text << '"';
            EXPECT_EQ(alarm, c.alarmAfter) << '"' << c.text << '"';
        }
        if (c.silentAfter < 0) {
            EXPECT_STREQ(silentError, "Silent after must be 0 to 100!") << '"' << c.text << '"';
            EXPECT_EQ(silent, -7) << '"' << c.text << '"';
        } else {
            EXPECT_EQ(silentError, nullptr) << '"' << c.text << '"';
            EXPECT_EQ(silent, c.silentAfter) << '"' << c.text << '"';
        }
    }
}

} // namespace
} // namespace hygro

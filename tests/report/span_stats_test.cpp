/*
 * Checks the per-span figures SpanStats builds from a stream of HistoryRecords: extremes with the
 * instant each was first reached, means, mean kinetic temperature, dew point, and runs outside
 * limits with the seconds spent there. It also checks AlarmsInSpan on records read from a real
 * alarm file. Rec places each record a given number of seconds after one base instant and marks
 * values invalid by the same error marks the history reader uses. Figures feeds records through
 * Add in the given order and reads Result once. Series turns letter patterns into readings on
 * either side of the limits WithLimits sets, so excursion cases read as strings.
 */
#include "acq/alarm_file.h"
#include "report/span_stats.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace hygro {
namespace {

constexpr std::time_t kBaseUtc = 1782900000; // 2026-07-01 10:00:00 UTC
// Stands for a field the reader could not parse; Rec marks any NaN value invalid.
const double kNaN = std::nan("");

// A record `seconds` after 2026-07-01 12:00:00 local (UTC+2); values marked invalid as
// the history reader marks them (error marks, unparsable).
HistoryRecord Rec(int seconds, double h, double t) {
    HistoryRecord r;
    // The local hour, minute and second come from seconds. For example 7380 gives 14:03:00. No
    // test here goes past the same day, so the date fields stay fixed.
    r.local = SystemTime{2026,
                         7,
                         3,
                         1,
                         static_cast<std::uint16_t>(12 + seconds / 3600),
                         static_cast<std::uint16_t>(seconds / 60 % 60),
                         static_cast<std::uint16_t>(seconds % 60)};
    // UTC and local time advance together, so tests find a record's position as at.utc - kBaseUtc.
    r.utc = kBaseUtc + seconds;
    r.utcOffsetSeconds = 7200;
    r.humidity = h;
    r.temperature = t;
    // 99.9 % and up is the humidity error mark and 80.0 °C and up the temperature one. So 99.95
    // and 95 below are invalid too, while 99.8 and 79.9 stay valid.
    r.humidityValid = !std::isnan(h) && h < 99.9;
    r.temperatureValid = !std::isnan(t) && t < 80.0;
    return r;
}

// Default options set no limits, so every excursion count and time stays zero unless a test passes
// limits.
SpanFigures Figures(const std::vector<HistoryRecord>& records, const SpanOptions& options = {}) {
    SpanStats s(options);
    for (const HistoryRecord& r : records)
        s.Add(r);
    return s.Result();
}

TEST(SpanStats, KnownSeries) {
    struct Case {
        std::vector<double> h, t;
        int hMinAt, hMaxAt, tMinAt, tMaxAt;
        double hMean, tMean, mkt; // MKT by the plain formula in double/50-digit arithmetic
    };
    // Records sit 60 s apart, so each *At field is a record index. In the first case humidity 55.5
    // is reached at indices 1 and 3, and 1 is kept. The humidity mean there is (40 + 55.5 + 30 +
    // 55.5) / 4 = 45.25.
    const Case cases[] = {
        // Ties: the first record reaching the extreme is kept.
        {{40, 55.5, 30, 55.5}, {20, 25, 30, 22}, 2, 1, 0, 2, 45.25, 24.25, 25.031677},
        {{50}, {25}, 0, 0, 0, 0, 50, 25, 25.0},
        {{0, 99.8}, {15, 25}, 0, 1, 0, 1, 49.9, 20, 21.300412},
        {{10, 20, 30, 40}, {-20, 0, 40, 79.9}, 0, 3, 0, 3, 25, 24.975, 63.732777},
        {{60, 60, 60}, {-5.5, -5.5, -5.5}, 0, 0, 0, 0, 60, -5.5, -5.5},
    };
    for (const Case& c : cases) {
        std::vector<HistoryRecord> records;
        for (std::size_t i = 0; i < c.h.size(); ++i)
            records.push_back(Rec(static_cast<int>(i) * 60, c.h[i], c.t[i]));
        const SpanFigures f = Figures(records);
        SCOPED_TRACE(testing::Message() << "temperatures from " << c.t.front());
        // Turns an extreme's UTC back into its record index, since record i lies i * 60 s after
        // the base.
        const auto at = [&](const std::optional<SpanExtreme>& e) { return (e->at.utc - kBaseUtc) / 60; };
        ASSERT_TRUE(f.humidity.min && f.humidity.max && f.temperature.min && f.temperature.max);
        EXPECT_EQ(f.humidity.readings, c.h.size());
        EXPECT_EQ(f.humidity.valid, c.h.size());
        EXPECT_EQ(f.temperature.valid, c.t.size());
        EXPECT_EQ(at(f.humidity.min), c.hMinAt);
        EXPECT_EQ(at(f.humidity.max), c.hMaxAt);
        EXPECT_EQ(at(f.temperature.min), c.tMinAt);
        EXPECT_EQ(at(f.temperature.max), c.tMaxAt);
        // Only two extreme values are compared directly; the rest are pinned by their positions
        // above.
        EXPECT_EQ(f.humidity.min->value, c.h[c.hMinAt]);
        EXPECT_EQ(f.temperature.max->value, c.t[c.tMaxAt]);
        // Records start at 12:00:00 local, one minute apart, so the local minute equals the index.
        // This ties the extreme's local time to the same record as its UTC.
        EXPECT_EQ(f.temperature.max->at.local.wMinute, c.tMaxAt);
        EXPECT_NEAR(*f.humidity.mean, c.hMean, 1e-9);
        EXPECT_NEAR(*f.temperature.mean, c.tMean, 1e-9);
        ASSERT_TRUE(f.meanKineticTemperature);
        EXPECT_NEAR(*f.meanKineticTemperature, c.mkt, 1e-5);
    }
}

// The dew point of the readings whose two values are valid (Magnus, Sonntag 1990), with no
// limits of its own.
TEST(SpanStats, DewPointOfTheValidReadings) {
    // Only three records have both values valid and inside the formula's range. Their mean,
    // (9.2552 + 10.4573 + 6.7060) / 3, is about 8.8062, the value checked below.
    const std::vector<HistoryRecord> records = {
        Rec(0, 50, 20),     // 9.2552
        Rec(60, 99.9, 25),  // humidity error: no dew point
        Rec(120, 40, 25),   // 10.4573
        Rec(180, 80, kNaN), // temperature unreadable
        Rec(240, 80, 10),   // 6.7060
        Rec(300, 0, 20),    // dry air: outside the formula
    };
    SpanOptions o;
    // Limits are set only to show that the dew point takes none from them.
    o.limits = SpanLimits{60, 45, 22, 15};
    const SpanFigures f = Figures(records, o);
    // Readings counts all six records. Valid counts only those at 0, 120 and 240 s, since 99.9 %
    // humidity, an unreadable temperature and 0 % humidity all give no dew point.
    EXPECT_EQ(f.dewPoint.readings, 6u);
    EXPECT_EQ(f.dewPoint.valid, 3u);
    ASSERT_TRUE(f.dewPoint.min && f.dewPoint.max && f.dewPoint.mean);
    EXPECT_NEAR(f.dewPoint.min->value, 6.706013, 1e-5);
    EXPECT_EQ(f.dewPoint.min->at.utc - kBaseUtc, 240);
    EXPECT_NEAR(f.dewPoint.max->value, 10.457261, 1e-5);
    EXPECT_EQ(f.dewPoint.max->at.utc - kBaseUtc, 120);
    EXPECT_NEAR(*f.dewPoint.mean, 8.806149, 1e-5);
    EXPECT_EQ(f.dewPoint.excursions, 0u);
    EXPECT_EQ(f.dewPoint.secondsOutside, 0);

    // The first record has the humidity error mark and the second the temperature error mark, so
    // no reading has both values and there is no mean.
    EXPECT_FALSE(Figures({Rec(0, 99.9, 20), Rec(60, 50, 80)}).dewPoint.mean);
}

TEST(SpanStats, MeanKineticTemperatureActivationAndRange) {
    struct Case {
        std::vector<double> t;
        double activationOverR, mkt;
    };
    // Each case gives activation energy over the gas constant in kelvin. The second case, 83144 /
    // 8.314462618, is close to the 10000 used elsewhere, so its result lies near KnownSeries'
    // first case.
    const Case cases[] = {
        {{15, 25}, 5000.0, 20.633719},
        {{20, 25, 30, 22}, 83144.0 / 8.314462618, 25.031671}, // 83.144 kJ/mol
        // Terms of e^-4289: a plain sum underflows to zero.
        {{-40, 20, -10, 20}, 1e6, 19.940445},
        {{-250, -260}, 10000.0, -250.037088},
        // Below absolute zero is no temperature: left out of this figure only.
        {{20, 25, -300, 30, 22}, 10000.0, 25.031677},
    };
    for (const Case& c : cases) {
        std::vector<HistoryRecord> records;
        for (std::size_t i = 0; i < c.t.size(); ++i)
            records.push_back(Rec(static_cast<int>(i) * 60, 50, c.t[i]));
        SpanOptions o;
        o.activationOverR = c.activationOverR;
        const SpanFigures f = Figures(records, o);
        ASSERT_TRUE(f.meanKineticTemperature) << c.t.front();
        EXPECT_NEAR(*f.meanKineticTemperature, c.mkt, 1e-5) << c.t.front();
        // Valid still counts every temperature, the -300 one too, because leaving it out touches
        // only the mean kinetic temperature.
        EXPECT_EQ(f.temperature.valid, c.t.size());
    }
    // A zero, negative or NaN activation value gives no mean kinetic temperature even for a valid
    // reading.
    for (const double a : {0.0, -1.0, kNaN}) {
        SpanOptions o;
        o.activationOverR = a;
        EXPECT_FALSE(Figures({Rec(0, 50, 20)}, o).meanKineticTemperature) << a;
    }
}

// Only 45 and 55 % humidity and 21 and 19 °C are valid. That gives means of exactly 50 and 20, and
// the mean kinetic temperature lies a little above 20 because it weights the warmer reading more.
TEST(SpanStats, ErrorValuesAndGapsCountOnlyAsReadings) {
    // 99.9 % and 80.0 °C are the sensor's error marks, NaN an unparsable field; the gap
    // between 60 and 7200 s is the station being off.
    const std::vector<HistoryRecord> records = {
        Rec(0, 45, 21),        Rec(60, 99.9, 80.0), Rec(7200, kNaN, 19),
        Rec(7260, 99.9, kNaN), Rec(7320, 55, 80.0), Rec(7380, 99.95, 95),
    };
    SpanOptions o;
    // The order is humidity max, humidity min, temperature max, temperature min, as Series' '='
    // values 60 and 25 show.
    o.limits = SpanLimits{60, 40, 25, 18};
    const SpanFigures f = Figures(records, o);
    EXPECT_EQ(f.humidity.readings, 6u);
    EXPECT_EQ(f.temperature.readings, 6u);
    EXPECT_EQ(f.humidity.valid, 2u);
    EXPECT_EQ(f.temperature.valid, 2u);
    EXPECT_EQ(f.humidity.min->value, 45);
    EXPECT_EQ(f.humidity.max->value, 55);
    EXPECT_EQ(f.humidity.max->at.utc, kBaseUtc + 7320);
    EXPECT_EQ(f.temperature.min->value, 19);
    EXPECT_EQ(f.temperature.max->value, 21);
    EXPECT_DOUBLE_EQ(*f.humidity.mean, 50);
    EXPECT_DOUBLE_EQ(*f.temperature.mean, 20);
    EXPECT_NEAR(*f.meanKineticTemperature, 20.054652, 1e-5);
    // Error marks above the limits are not excursions.
    EXPECT_EQ(f.humidity.excursions, 0u);
    EXPECT_EQ(f.temperature.excursions, 0u);
    // Each valid value lies inside 40..60 % and 18..25 °C, so nothing counts as outside.
    EXPECT_EQ(f.excursions, 0u);
    EXPECT_EQ(f.secondsOutside, 0);
}

// The first span is empty; the second holds only error marks, NaN, and values at or above the
// marks.
TEST(SpanStats, NoValidReadingsGiveNoFigures) {
    const std::vector<std::vector<HistoryRecord>> spans = {
        {},
        {Rec(0, 99.9, 80.0), Rec(60, kNaN, kNaN), Rec(120, 100, 85)},
    };
    SpanOptions o;
    o.limits = SpanLimits{60, 40, 25, 18};
    for (const auto& records : spans) {
        const SpanFigures f = Figures(records, o);
        for (const QuantityFigures* q : {&f.humidity, &f.temperature}) {
            // Readings still counts every record given: 0 for the first span and 3 for the second.
            EXPECT_EQ(q->readings, records.size());
            EXPECT_EQ(q->valid, 0u);
            EXPECT_FALSE(q->min);
            EXPECT_FALSE(q->max);
            EXPECT_FALSE(q->mean);
            EXPECT_EQ(q->excursions, 0u);
            EXPECT_EQ(q->secondsOutside, 0);
        }
        EXPECT_FALSE(f.meanKineticTemperature);
        EXPECT_EQ(f.excursions, 0u);
        EXPECT_EQ(f.secondsOutside, 0);
    }
}

// One character a reading, 60 s apart: 'i' inside, 'h' above max, 'l' below min,
// 'x' invalid, '=' exactly on the max (inside).
std::vector<HistoryRecord> Series(const std::string& humidity, const std::string& temperature = {}) {
    // Picks the value for one letter: 50/20 inside, 70/30 above the maximum, 30/10 below the
    // minimum, and 60/25 exactly on the maximum, for humidity and temperature.
    const auto value = [](char c, double inside, double high, double low, double max) {
        switch (c) {
        case 'h':
            return high;
        case 'l':
            return low;
        case 'x':
            return kNaN;
        case '=':
            return max;
        default:
            return inside;
        }
    };
    std::vector<HistoryRecord> records;
    for (std::size_t i = 0; i < humidity.size(); ++i) {
        // When the temperature pattern is shorter, the missing letters count as 'i', so
        // Series("hh") gives temperatures inside.
        const char tc = i < temperature.size() ? temperature[i] : 'i';
        records.push_back(
            Rec(static_cast<int>(i) * 60, value(humidity[i], 50, 70, 30, 60), value(tc, 20, 30, 10, 25)));
    }
    return records;
}

SpanOptions WithLimits() {
    SpanOptions o;
    o.limits = SpanLimits{60, 40, 25, 18};
    return o;
}

TEST(SpanStats, ExcursionsOfOneQuantity) {
    struct Case {
        const char* series;
        std::size_t excursions;
        std::int64_t secondsOutside;
    };
    const Case cases[] = {
        {"", 0, 0},       {"iiii", 0, 0},    {"i=i=", 0, 0},
        {"ihhi", 1, 120}, {"ihihi", 2, 120}, {"ilil", 2, 60}, // the last reading adds no time
        {"hiih", 2, 60},                                      // outside at the start and at the end
        {"hhhh", 1, 180}, {"hxh", 1, 60},   // an invalid reading does not end a run, nor count time
        {"hxxih", 2, 60}, {"ixhxi", 1, 60}, // nor start one
        {"ixi", 0, 0},    {"hl", 1, 60},    // from above max straight to below min: one run
        {"hlih", 2, 120},
    };
    // Time outside runs from each outside valid reading to the next reading. For "ihhi", readings
    // at 60 and 120 s count up to 180 s, which gives 120. An invalid reading neither ends nor
    // starts a run.
    for (const Case& c : cases) {
        const SpanFigures hf = Figures(Series(c.series), WithLimits());
        EXPECT_EQ(hf.humidity.excursions, c.excursions) << c.series;
        EXPECT_EQ(hf.humidity.secondsOutside, c.secondsOutside) << c.series;
        EXPECT_EQ(hf.temperature.excursions, 0u) << c.series;
        EXPECT_EQ(hf.excursions, c.excursions) << c.series;
        EXPECT_EQ(hf.secondsOutside, c.secondsOutside) << c.series;
        // The same for temperature, humidity inside throughout.
        const SpanFigures tf =
            Figures(Series(std::string(std::string(c.series).size(), 'i'), c.series), WithLimits());
        EXPECT_EQ(tf.temperature.excursions, c.excursions) << c.series;
        EXPECT_EQ(tf.temperature.secondsOutside, c.secondsOutside) << c.series;
        EXPECT_EQ(tf.humidity.excursions, 0u) << c.series;
        EXPECT_EQ(tf.excursions, c.excursions) << c.series;
    }
}

TEST(SpanStats, CombinedExcursions) {
    struct Case {
        const char *h, *t;
        std::size_t hExc, tExc, excursions;
        std::int64_t hSeconds, tSeconds, secondsOutside;
    };
    // The combined figures treat the span as outside while either quantity is. Runs that touch or
    // overlap merge into one, and shared time counts once. For "hhhi"/"ihli", humidity covers
    // 0..180 and temperature 60..180, so the union is 180.
    const Case cases[] = {
        {"hhii", "iihh", 1, 1, 1, 120, 60, 180}, // one hands over to the other
        {"hiii", "iihi", 1, 1, 2, 60, 60, 120},
        {"hhhi", "ihli", 1, 1, 1, 180, 120, 180}, // overlapping: time counted once
        {"hxih", "iiii", 2, 0, 2, 60, 0, 60},
        // Humidity's run goes on over its invalid reading while temperature starts one.
        {"hxhi", "ihii", 1, 1, 1, 120, 60, 180},
        {"xxxx", "ilxl", 0, 1, 1, 0, 60, 60},
        {"iiii", "====", 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const SpanFigures f = Figures(Series(c.h, c.t), WithLimits());
        SCOPED_TRACE(testing::Message() << c.h << " / " << c.t);
        EXPECT_EQ(f.humidity.excursions, c.hExc);
        EXPECT_EQ(f.temperature.excursions, c.tExc);
        EXPECT_EQ(f.excursions, c.excursions);
        EXPECT_EQ(f.humidity.secondsOutside, c.hSeconds);
        EXPECT_EQ(f.temperature.secondsOutside, c.tSeconds);
        EXPECT_EQ(f.secondsOutside, c.secondsOutside);
    }
}

TEST(SpanStats, NoLimitsNoExcursions) {
    const SpanFigures f = Figures(Series("hlhl", "hlhl"));
    EXPECT_EQ(f.humidity.excursions + f.temperature.excursions + f.excursions, 0u);
    EXPECT_EQ(f.humidity.secondsOutside + f.temperature.secondsOutside + f.secondsOutside, 0);
    EXPECT_EQ(f.humidity.valid, 4u);
}

TEST(SpanStats, TimeOutsideAcrossGaps) {
    struct Case {
        // Gaps longer than the cap add only the cap: 0, 60, 7260 with a 600 s cap gives 60 + 600 =
        // 660.
        std::vector<int> at; // seconds of readings, all outside but the last
        std::int64_t maxGap, secondsOutside;
    };
    const Case cases[] = {
        {{0, 60, 7260}, 600, 660}, // station off two hours: only the cap counts
        {{0, 60, 7260}, 3 * 3600, 7260},
        {{0, 600, 1200}, 600, 1200}, // a gap equal to the cap counts whole
        {{0, 601}, 600, 600},
        {{0, 60, 30, 90}, 600, 120}, // a step back counts as no time
        {{0, 60, 120}, 0, 0},
        {{0, 60, 120}, -5, 0},
        {{0}, 600, 0},
    };
    for (const Case& c : cases) {
        std::vector<HistoryRecord> records;
        for (std::size_t i = 0; i < c.at.size(); ++i)
            records.push_back(Rec(c.at[i], i + 1 < c.at.size() ? 70 : 50, 20));
        SpanOptions o = WithLimits();
        o.maxGapSeconds = c.maxGap;
        const SpanFigures f = Figures(records, o);
        EXPECT_EQ(f.humidity.secondsOutside, c.secondsOutside) << c.at.back() << " " << c.maxGap;
        EXPECT_EQ(f.secondsOutside, c.secondsOutside) << c.at.back() << " " << c.maxGap;
    }
}

class AlarmsInSpanTest : public testing::Test {
  protected:
    void SetUp() override {
        // The random seed and this fixture's address make the folder name differ between runs and
        // between tests, and TearDown removes it.
        m_dir = std::filesystem::temp_directory_path() /
                ("span_alarms_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::filesystem::path m_dir;
};

TEST_F(AlarmsInSpanTest, RecordsOnFileWithinTheSpan) {
    const std::filesystem::path file = m_dir / "Alarm.txt";
    {
        std::ofstream out(file, std::ios::binary);
        // The file has a count line, then five records written with CR LF: two on either side of 1
        // July 00:00:00, one midday, one carrying the error marks at 2 July 00:00:00, and one a
        // second later.
        out << "Count=00005\r\n"
               "2026-06-30 23:59:59 +65.0,+21.0\r\n"
               "2026-07-01 00:00:00 +66.0,+21.5\r\n"
               "2026-07-01 12:30:15 +35.0,-05.2\r\n"
               "2026-07-02 00:00:00 +99.9,+80.0\r\n"
               "2026-07-02 00:00:01 +61.0,+20.0\r\n";
    }
    const std::vector<AlarmRecord> records = ReadAlarmRecords(file);
    ASSERT_EQ(records.size(), 5u);
    struct Case {
        SystemTime from, to;
        std::vector<int> humidities; // of the records expected
    };
    // Midnight at the start of 1 and 2 July, with zero in the third field and in milliseconds.
    const SystemTime day1{2026, 7, 0, 1, 0, 0, 0, 0};
    const SystemTime day2{2026, 7, 0, 2, 0, 0, 0, 0};
    // The cases show that both ends are included, that milliseconds on an end are ignored, that a
    // span between records or a reversed span gives nothing, and that a wide span returns all five
    // in file order.
    const Case cases[] = {
        {day1, day2, {66, 35, 99}},                                    // both ends included
        {SystemTime{2026, 6, 0, 30, 23, 59, 59, 999}, day1, {65, 66}}, // milliseconds ignored
        {SystemTime{2026, 7, 0, 1, 12, 30, 16, 0}, SystemTime{2026, 7, 0, 1, 23, 0, 0, 0}, {}},
        {day2, day1, {}},
        {SystemTime{2000, 1, 0, 1, 0, 0, 0, 0}, SystemTime{2100, 1, 0, 1, 0, 0, 0, 0}, {65, 66, 35, 99, 61}},
    };
    for (const Case& c : cases) {
        const std::vector<AlarmRecord> in = AlarmsInSpan(records, c.from, c.to);
        std::vector<int> got;
        for (const AlarmRecord& a : in)
            got.push_back(static_cast<int>(a.humidity));
        EXPECT_EQ(got, c.humidities) << c.from.wDay << " " << c.from.wHour << " .. " << c.to.wDay;
    }
    // A span from an instant to itself returns the record at exactly that second.
    EXPECT_DOUBLE_EQ(AlarmsInSpan(records, day1, day1).at(0).temperature, 21.5);
}

} // namespace
} // namespace hygro

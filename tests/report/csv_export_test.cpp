/*
 * Checks the CSV export at three levels: quoting of one field by AppendCsvField, one row built
 * from a HistoryRecord by AppendCsvRow, and whole exports by ExportCsvFile and ExportCsv over the
 * history that test::SeedHistory writes into a temporary folder. The whole-export tests compare
 * bytes with the file at test::SeededExportPath, so any change to the format must also change that
 * file. The fixture sets TZ to Europe/Berlin before seeding. The cancel and failure tests check
 * that the target is left as it was and that nothing else stays in the output folder.
 */
#include "report/csv_export.h"
#include "report_support.h"

#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hygro {
namespace {

using test::When;

// A field is quoted only when it holds a comma, a double quote, CR or LF; then each inner quote is
// doubled and the whole field wrapped. Blanks, semicolons and non-ASCII text pass through
// unchanged, and an empty field adds nothing.
TEST(CsvField, QuotedOnlyWhenRfc4180AsksForIt) {
    struct Case {
        std::string field;
        std::string written;
    };
    const Case cases[] = {
        {"", ""},
        {"Cold room", "Cold room"},
        {"Kühlraum ℃", "Kühlraum ℃"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"cr\ronly", "\"cr\ronly\""},
        {"lf\nonly", "\"lf\nonly\""},
        {"Süd, \"Keller\"\n", "\"Süd, \"\"Keller\"\"\n\""},
        {" blanks kept ", " blanks kept "},
        {"semi;colon", "semi;colon"},
    };
    for (const Case& c : cases) {
        // Starting from "x" shows the field is appended after what the string already holds, not
        // written over it.
        std::string out = "x";
        AppendCsvField(out, c.field);
        EXPECT_EQ(out, "x" + c.written) << c.field;
    }
}

// Each row reads: time, offset as ±hh:mm, number, name, humidity, temperature, dew point, then a
// validity column of true, false, or the name of the one invalid value. An invalid value empties
// its own column and the dew point. For example -4 * 3600 prints "-04:00" and 5 * 3600 + 1800
// prints "+05:30".
TEST(CsvRow, ValuesValidityAndOffsets) {
    struct Case {
        double humidity;
        double temperature;
        bool humidityValid;
        bool temperatureValid;
        int offset;
        std::string values; // after the time's offset and the sensor fields
    };
    // NaN with both flags false gives the same row as 99.9 and 80.0 with both flags false, so the
    // columns are blanked by flag and not by the value.
    const double nan = std::nan("");
    // The -0.0 case expects "0.0", so a negative zero must print without its sign.
    const Case cases[] = {
        {45.6, -5.2, true, true, 3600, "+01:00,3,Cold,45.6,-5.2,-15.1,true"},
        {50.0, 20.0, true, true, 7200, "+02:00,3,Cold,50.0,20.0,9.3,true"},
        {99.9, 21.0, false, true, 0, "+00:00,3,Cold,,21.0,,humidity invalid"},
        {45.0, 80.0, true, false, -4 * 3600, "-04:00,3,Cold,45.0,,,temperature invalid"},
        {99.9, 80.0, false, false, 5 * 3600 + 1800, "+05:30,3,Cold,,,,false"},
        {nan, nan, false, false, -9 * 3600 - 1800, "-09:30,3,Cold,,,,false"},
        // Valid values the dew point formula does not cover.
        {30.0, 70.0, true, true, 0, "+00:00,3,Cold,30.0,70.0,,true"},
        {0.0, 21.0, true, true, 0, "+00:00,3,Cold,0.0,21.0,,true"},
        {44.0, -0.0, true, true, 0, "+00:00,3,Cold,44.0,0.0,-10.8,true"},
        {100.0, -40.0, true, true, 0, "+00:00,3,Cold,100.0,-40.0,-40.0,true"},
    };
    // Every case shares this sensor, which supplies the ",3,Cold," columns.
    const ExportSensor sensor{3, "Cold", {}};
    for (const Case& c : cases) {
        HistoryRecord r;
        // One-digit month, hour, minute and second check zero padding. The offset text comes from
        // utcOffsetSeconds, whatever the process time zone is.
        r.local = When(2026, 3, 9, 1, 5, 7);
        r.utcOffsetSeconds = c.offset;
        r.humidity = c.humidity;
        r.temperature = c.temperature;
        r.humidityValid = c.humidityValid;
        r.temperatureValid = c.temperatureValid;
        std::string row;
        AppendCsvRow(row, sensor, r);
        EXPECT_EQ(row, "2026-03-09T01:05:07" + c.values + "\r\n") << c.values;
    }
}

// Members are set up in declaration order, so the time zone is set before SeedHistory runs, and
// the temporary folder exists before data is seeded under it.
class CsvExportTest : public ::testing::Test {
  protected:
    test::TzGuard m_tz{"Europe/Berlin"};
    test::TempDir m_dir;
    std::vector<ExportSensor> m_sensors = test::SeedHistory(m_dir.path() / "data");
    std::filesystem::path m_out = m_dir.path() / "out";

    // SetUp runs after the members are set up, so each test starts with an empty out folder.
    void SetUp() override { std::filesystem::create_directories(m_out); }

    // The order of directory_iterator is unspecified. The tests only compare this list with zero
    // or one name.
    std::vector<std::string> OutFiles() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_out))
            names.push_back(e.path().filename().string());
        return names;
    }
};

TEST_F(CsvExportTest, SeededHistoryByteForByte) {
    const auto target = m_out / "export.csv";
    const ExportResult r = ExportCsvFile(target, m_sensors, test::kSeededFrom, test::kSeededTo);
    ASSERT_EQ(r.status, ExportStatus::Done) << r.error;
    const std::string want = test::ReadFile(test::SeededExportPath());
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(test::ReadFile(target), want);
    EXPECT_EQ(r.rows, 14u);
    // Only the target is left behind, so any file used while writing must be gone once the export
    // is done.
    EXPECT_EQ(OutFiles(), std::vector<std::string>{"export.csv"});
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The 2024 span matches no seeded record, yet the file is still written, holding the header line
// and its CRLF.
TEST_F(CsvExportTest, EmptySpanGivesTheHeaderAlone) {
    const auto target = m_out / "empty.csv";
    ASSERT_EQ(ExportCsvFile(target, m_sensors, When(2024, 1, 1), When(2024, 12, 31)).status,
              ExportStatus::Done);
    EXPECT_EQ(
        test::ReadFile(target),
        "time,sensor_number,sensor_name,humidity_percent,temperature_celsius,dew_point_celsius,valid\r\n");
}

TEST_F(CsvExportTest, CancelledExportLeavesNoFileAndTheEarlierOneAsItWas) {
    const auto target = m_out / "export.csv";
    test::WriteFile(target, "earlier\n");
    std::vector<double> progress;
    ReadControl control;
    control.progress = [&](double f) { progress.push_back(f); };
    // Cancels once progress has been reported three times, so the export stops partway through.
    control.cancelled = [&] { return progress.size() > 2; };
    EXPECT_EQ(ExportCsvFile(target, m_sensors, test::kSeededFrom, test::kSeededTo, control).status,
              ExportStatus::Cancelled);
    EXPECT_EQ(test::ReadFile(target), "earlier\n");
    EXPECT_EQ(OutFiles(), std::vector<std::string>{"export.csv"});

    // With no earlier file, a cancelled export must leave the out folder empty.
    std::filesystem::remove(target);
    EXPECT_EQ(ExportCsvFile(target, m_sensors, test::kSeededFrom, test::kSeededTo, control).status,
              ExportStatus::Cancelled);
    EXPECT_TRUE(OutFiles().empty());

    // Not cancelled, it replaces the earlier file; progress ran once over both sensors.
    test::WriteFile(target, "earlier\n");
    progress.clear();
    // An empty std::function turns cancel checks off, while progress is still collected.
    control.cancelled = {};
    EXPECT_EQ(ExportCsvFile(target, m_sensors, test::kSeededFrom, test::kSeededTo, control).status,
              ExportStatus::Done);
    EXPECT_EQ(test::ReadFile(target), test::ReadFile(test::SeededExportPath()));
    ASSERT_FALSE(progress.empty());
    // Progress may repeat a value but never fall, and it must end at exactly 1.0.
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i - 1], progress[i]);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

TEST_F(CsvExportTest, FailedWritesAreReported) {
    // No folder to put the file in.
    const ExportResult missing =
        ExportCsvFile(m_out / "no" / "export.csv", m_sensors, test::kSeededFrom, test::kSeededTo);
    EXPECT_EQ(missing.status, ExportStatus::Failed);
    EXPECT_FALSE(missing.error.empty());
    // A device that takes nothing.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(ExportCsv(full, m_sensors, test::kSeededFrom, test::kSeededTo).status, ExportStatus::Failed);
    ::close(full);
    // Neither failure may leave a file behind in the out folder.
    EXPECT_TRUE(OutFiles().empty());
}

} // namespace
} // namespace hygro

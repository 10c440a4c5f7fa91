// Hour files laid out byte by byte, a time zone for one test, and the small history the
// export and the command line are both checked against.
#pragma once

#include "report/csv_export.h"
#include "support/settings_builder.h"
#include "support/temp_dir.h"
#include "support/times.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hygro::test {

// TZ set for the life of the guard, the earlier value (or none) back afterwards.
class TzGuard {
  public:
    explicit TzGuard(const char* tz) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TzGuard() {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TzGuard(const TzGuard&) = delete;
    TzGuard& operator=(const TzGuard&) = delete;

  private:
    std::optional<std::string> m_old;
};

// One 22-byte record: "mm:ss " + the 14 characters of the reading + CR LF.
inline std::string Rec(int minute, int second, const char* reading) {
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d %-14.14s\r\n", minute, second, reading);
    return text;
}

// A head as the station writes it (its figures do not matter to the export).
inline const std::string kHead = "Count=0001,0001\r\nAverg=+45.6,-05.2\r\n";

inline std::filesystem::path HourPath(const std::filesystem::path& sensorFolder, int y, int mo, int d,
                                      int h) {
    return sensorFolder / std::to_string(y) / std::to_string(mo) / std::to_string(d) /
           (std::to_string(h) + ".cvs");
}

inline void WriteHour(const std::filesystem::path& sensorFolder, int y, int mo, int d, int h,
                      const std::string& bytes) {
    const auto p = HourPath(sensorFolder, y, mo, d, h);
    std::filesystem::create_directories(p.parent_path());
    WriteFile(p, bytes);
}

inline LocalDateTime When(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return At(y, mo, d, h, mi, s);
}

// Two sensors in Europe/Berlin, over a new year, both clock changes of 2026, sensor
// errors and damaged records, with the settings file listing them (and a third sensor
// without a folder) at dataPath/Settings.ini. The export of seededFrom..seededTo is
// tests/report/data/seeded_export.csv.
inline const LocalDateTime kSeededFrom = When(2025, 12, 31, 23, 59, 55);
inline const LocalDateTime kSeededTo = When(2026, 12, 31, 23, 59, 59);

inline std::vector<ExportSensor> SeedHistory(const std::filesystem::path& dataPath) {
    const auto cold = dataPath / "cold";
    WriteHour(cold, 2025, 12, 31, 23, kHead + Rec(59, 50, "03 +45.6,-05.2") + Rec(59, 59, "03 +99.9,-05.1"));
    // A reading without values, a line that is no record, and one cut off by a crash.
    WriteHour(cold, 2026, 1, 1, 0,
              kHead + Rec(0, 9, "03 +45.0,+80.0") + Rec(0, 19, "03 +99.9,+80.0") + Rec(0, 29, "03") +
                  std::string(22, '\0') + Rec(0, 39, "03 +44.0,-00.0") +
                  Rec(0, 49, "03 +44.1,-00.1").substr(0, 12));
    // Spring forward: 01:59:59 is followed by 03:00:00.
    WriteHour(cold, 2026, 3, 29, 1, kHead + Rec(59, 59, "03 +50.0,+20.0"));
    WriteHour(cold, 2026, 3, 29, 3, kHead + Rec(0, 0, "03 +50.1,+20.1"));
    // Fall back: 02:00-02:59 twice in one file, summer time until the minutes go back.
    WriteHour(cold, 2026, 10, 25, 2,
              kHead + Rec(0, 0, "03 +60.0,+10.0") + Rec(59, 59, "03 +60.1,+10.1") +
                  Rec(0, 0, "03 +60.2,+10.2") + Rec(30, 0, "03 +60.3,+10.3"));
    WriteHour(cold, 2026, 10, 25, 3, kHead + Rec(0, 0, "03 +60.4,+10.4"));
    // After the span.
    WriteHour(cold, 2027, 1, 1, 0, kHead + Rec(0, 0, "03 +61.0,+11.0"));

    const auto lab = dataPath / "lab";
    WriteHour(lab, 2026, 6, 15, 12,
              kHead + Rec(10, 0, "07 +30.0,+70.0") + "xx:yy 07 +30.0,+21.0\r\n" +
                  Rec(10, 10, "07 +00.0,+21.0"));
    // A month folder without days, and a day without hour files.
    std::filesystem::create_directories(lab / "2026" / "7");
    std::filesystem::create_directories(lab / "2026" / "8" / "1");

    SettingsBuilder settings;
    settings.Counts(2, 3);
    settings.Sensor(1)
        .Name("Kühlraum, \"Nord\"")
        .Folder("cold")
        .Address("192.168.1.20", 5000)
        .SensorNumber(3);
    settings.Sensor(2).Name("Lab").Folder("lab").Address("192.168.1.21", 5000).SensorNumber(7);
    settings.Sensor(3).Name("Found").Address("192.168.1.22", 5000);
    WriteFile(dataPath / "Settings.ini", SealedSettingsBytes(settings.Doc()));

    return {{3, "Kühlraum, \"Nord\"", cold}, {7, "Lab", lab}};
}

inline std::string SeededExportPath() {
    return std::string(HYGROLOG_REPORT_TEST_DATA) + "/seeded_export.csv";
}

} // namespace hygro::test

/*
 * Turns typed alarm limits and counts into checked values, and ties a sensor's alarm file to its
 * rows in the device tables. The row-based functions check the index against the table's row
 * count. They then hand the path-based alarm functions the sensor's Alarm.txt, with the seen or
 * clear time taken from the row. ApplyAlarmListOutcome writes the times first and re-evaluates the
 * state last, so the stored state reflects them.
 */
#include "acq/sensor_alarms.h"

#include "acq/alarm_file.h"
#include "db/wifi_sensor_db.h"
#include "util/numbers.h"

#include <charconv>
#include <cmath>
#include <string>

namespace hygro {
namespace {

// Both ends count as in range because Within uses >= and <=, so 100.0 and -40.0 pass.
constexpr double kHumidityFloor = 0.0, kHumidityCeiling = 100.0;
constexpr double kTemperatureFloor = -40.0, kTemperatureCeiling = 80.0;

bool HasRow(CTable_WiFiSensorDB* table, int index) {
    return index >= 0 && index < table->GetRowCount();
}

bool Within(double v, double lo, double hi) {
    return v >= lo && v <= hi;
}

} // namespace

double ReadLimitText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    // The sign is taken by hand because from_chars does not accept a leading '+'. Example: "
    // -12.5abc" skips the blank, notes the minus, parses 12.5 up to 'a' and gives -12.5.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Digits or a point must follow: from_chars would also take "inf" and "nan".
    if (i >= text.size() || !(IsDigit(text[i]) || text[i] == '.')) return 0.0;
    double v = 0.0;
    const auto res =
        std::from_chars(text.data() + i, text.data() + text.size(), v, std::chars_format::general);
    // A lone "." or a value beyond double's range fails here and reads as 0.
    if (res.ec != std::errc{}) return 0.0;
    return negative ? -v : v;
}

const char* LimitError(const SensorLimits& l) {
    if (!Within(l.hMax, kHumidityFloor, kHumidityCeiling)) return "Humidity's hight limit is error!";
    if (!Within(l.hMin, kHumidityFloor, kHumidityCeiling) || l.hMin > l.hMax)
        return "Humidity's low limit is error!";
    if (!Within(l.tMax, kTemperatureFloor, kTemperatureCeiling)) return "Temperature's hight limit is error!";
    if (!Within(l.tMin, kTemperatureFloor, kTemperatureCeiling) || l.tMin > l.tMax)
        return "Temperature's low limit is error!";
    return nullptr;
}

const char* StoredLimits(SensorLimits& l, TemperatureUnit unit) {
    // Celsius limits are checked as they are and never rounded; only limits in another unit are
    // converted and rounded.
    if (unit == TemperatureUnit::Celsius) return LimitError(l);
    SensorLimits c = l;
    c.tMax = FromShown(l.tMax, unit);
    c.tMin = FromShown(l.tMin, unit);
    if (const char* e = LimitError(c)) return e;
    // Rounding keeps order and range: low <= high and both within the range stay so.
    c.tMax = std::round(c.tMax * 10.0) / 10.0;
    c.tMin = std::round(c.tMin * 10.0) / 10.0;
    // The caller's limits change only after the converted values pass, so refused input stays as
    // typed. Rounding turns 21.66 into round(216.6)/10 = 21.7.
    l = c;
    return nullptr;
}

const char* ReadAlarmAfter(std::string_view text, int& n) {
    const std::optional<int> v = ReadCountText(text);
    if (!v || !AlarmAfterValid(*v)) return kAlarmAfterError;
    n = *v;
    return nullptr;
}

const char* ReadSilentAfter(std::string_view text, int& n) {
    const std::optional<int> v = ReadCountText(text);
    if (!v || !SilentAfterValid(*v)) return kSilentAfterError;
    n = *v;
    return nullptr;
}

std::filesystem::path AlarmFilePath(CWiFiSensorDatabase& db, const std::filesystem::path& dataPath,
                                    int index) {
    return dataPath / GetSensorFolder(db, index) / "Alarm.txt";
}

int CheckWiFiSensorAlarm(CWiFiSensorDatabase& db, const std::filesystem::path& dataPath, int index) {
    // Only the Dev table's rows are checked here; an index outside them gives 0 without touching
    // the file.
    if (!HasRow(db.GetDevDB(), index)) return 0;
    return CheckWiFiSensorAlarm(AlarmFilePath(db, dataPath, index), GetSeenTime(db, index));
}

int ClearAlarm(CWiFiSensorDatabase& db, const std::filesystem::path& dataPath, int index) {
    if (!HasRow(db.GetDevDB(), index)) return 0;
    return ClearAlarm(AlarmFilePath(db, dataPath, index), GetClearTime(db, index));
}

int ApplyAlarmListOutcome(CWiFiSensorDatabase& db, const std::filesystem::path& dataPath, int index,
                          const AlarmListOutcome& outcome) {
    CTable_WiFiSensorDB* table = db.GetTableDB();
    // The index must be a row of both tables; otherwise nothing is written and 0 is returned.
    if (!HasRow(db.GetDevDB(), index) || !HasRow(table, index)) return 0;
    // Year 0 means nothing was listed: no time is written, but the state is still re-evaluated
    // below.
    if (outcome.newestListed.wYear != 0) {
        SetSeenTime(db, index, outcome.newestListed);
        if (outcome.wholeEpisode && !outcome.cleared) {
            const std::vector<AlarmRecord> records = ReadAlarmRecords(AlarmFilePath(db, dataPath, index));
            // For a whole episode, the seen time moves on to the last record in the file, past any
            // appended while the list was open.
            if (!records.empty()) SetSeenTime(db, index, records.back().time);
        }
        if (outcome.cleared) {
            // The clear time is stored before ClearAlarm, which reads it back from the row to
            // decide what to remove.
            SetClearTime(db, index, outcome.newestListed);
            ClearAlarm(db, dataPath, index);
        }
    }
    const int state = CheckWiFiSensorAlarm(db, dataPath, index);
    SetAlarmState(db, index, state);
    return state;
}

} // namespace hygro

// One sensor's alarm limits and alarm state as the device tables hold them, and what the
// operator's visit to the alarm list does to them.
//
// Every function expects the caller to hold the database lock. The receive-check thread
// appends alarm records with that lock held, so holding it here also keeps a clearing
// from overlapping an append on the same file.
#pragma once

#include "db/sensor_row.h"
#include "util/local_time.h"
#include "util/temperature_unit.h"

#include <filesystem>
#include <string_view>

namespace hygro {

// Limits (GetSensorLimits), seen and clear times (GetSeenTime, GetClearTime) are read and
// written through db/sensor_row.h.

// A limit as typed: the leading decimal number of the text (spaces before it allowed),
// 0 when the text does not start with one.
double ReadLimitText(std::string_view text);
// Null when the limits can be stored; otherwise the message of the first field, in the
// order humidity high, humidity low, temperature high, temperature low, that is out of
// its range (humidity 0..100, temperature -40..80) or, for a low limit, above its high.
const char* LimitError(const SensorLimits& limits);
// Limits typed in `unit` made the °C limits to store, in place; the message of LimitError
// when they cannot be stored (the ranges then hold for the converted values, so a
// temperature just outside the range shown is refused too). Temperatures typed in °F are
// kept to the tenth of a degree Celsius the device list saves, so what the views show
// after the dialog is what they show after a restart.
const char* StoredLimits(SensorLimits& limits, TemperatureUnit unit);

// "Alarm after" and "Silent after" as typed: null with the count in `n` when the text is a
// count in its range (see ReadCountText), otherwise the message, `n` unchanged.
inline constexpr const char* kAlarmAfterError = "Alarm after must be 1 to 100!";
inline constexpr const char* kSilentAfterError = "Silent after must be 0 to 100!";
const char* ReadAlarmAfter(std::string_view text, int& n);
const char* ReadSilentAfter(std::string_view text, int& n);

// dataPath / the sensor's folder / "Alarm.txt".
std::filesystem::path AlarmFilePath(CWiFiSensorDatabase& db, const std::filesystem::path& dataPath,
                                    int index);

// 0, 1 or 2 from the sensor's alarm file and its seen time (0 for an unknown index).
int CheckWiFiSensorAlarm(CWiFiSensorDatabase& db, const std::filesystem::path& dataPath, int index);
// Removes the sensor's records up to its clear time; 1 when records remain.
int ClearAlarm(CWiFiSensorDatabase& db, const std::filesystem::path& dataPath, int index);

// How the operator left the alarm list: the time of the newest record it listed (year 0
// when it listed none) and whether "Clear Alarm" was pressed.
struct AlarmListOutcome {
    SystemTime newestListed;
    bool cleared = false;
    // The whole ongoing episode is acknowledged (one mail line per episode): records that
    // came while the list was open count as seen too.
    bool wholeEpisode = false;
};

// Acknowledges (seen time := newest listed, or the newest on file for a whole episode) or
// clears up to the newest listed record, then stores the re-evaluated alarm state and
// returns it. Records newer than the list survive a clearing and keep the state at 2.
int ApplyAlarmListOutcome(CWiFiSensorDatabase& db, const std::filesystem::path& dataPath, int index,
                          const AlarmListOutcome& outcome);

} // namespace hygro

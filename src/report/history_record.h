// One stored reading as it leaves the history for export and report figures.
#pragma once

#include "util/local_time.h"

#include <cstdint>
#include <ctime>

namespace hygro {

struct HistoryRecord {
    // The poll time the record was stored with (local wall time: the hour file's place
    // and the record's "mm:ss").
    SystemTime local;
    // The same instant in UTC seconds, and the local time's offset from UTC (seconds east),
    // resolved for the date (daylight saving time included; in the hour a clock set back
    // repeats, records are given to the first pass until their minutes go back).
    std::time_t utc = 0;
    int utcOffsetSeconds = 0;
    // As stored; a value is valid when it is a number below the sensor error marks
    // (humidity 99.9, temperature 80.0), as the history's means count them.
    double humidity = 0.0;
    double temperature = 0.0;
    bool humidityValid = false;
    bool temperatureValid = false;
};

} // namespace hygro

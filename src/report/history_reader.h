// One sensor's stored readings between two local date-times, hour file by hour file.
#pragma once

#include "report/history_record.h"
#include "util/local_time.h"

#include <filesystem>
#include <functional>

namespace hygro {

// A local wall time (year..second; day of week and milliseconds are ignored).
using LocalDateTime = SystemTime;

// Asked between hour files: stop when `cancelled` says so, and `progress` hears the
// fraction (0..1) of the span's hours passed so far. Either may be empty.
struct ReadControl {
    std::function<bool()> cancelled;
    std::function<void(double)> progress;
};

enum class ReadStatus { Done, Cancelled, Stopped };

// Calls sink for each record of <sensorFolder>/<year>/<month>/<day>/<hour>.cvs stored
// from `from` to `to` (local wall times, both included), hour files in time order and
// the records of one in file order; sink returns false to stop (Stopped). Only year,
// month and day folders that exist are looked into, and memory does not grow with the
// span. A record whose minutes and seconds are no time is skipped; one whose value
// fields hold no number comes with that value invalid.
//
// The offset from UTC comes from the C library's time zone (TZ) for each hour: in the
// hour a clock set back repeats, records are daylight time until their mm:ss go back,
// standard time from there on; an hour the clock skipped (none is written normally)
// is read with the offset in force before the change.
ReadStatus ReadHistory(const std::filesystem::path& sensorFolder, const LocalDateTime& from,
                       const LocalDateTime& to, const std::function<bool(const HistoryRecord&)>& sink,
                       const ReadControl& control = {});

} // namespace hygro

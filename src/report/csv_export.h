// Readings out of the history as CSV (RFC 4180, UTF-8, CRLF line ends).
//
//   time,sensor_number,sensor_name,humidity_percent,temperature_celsius,dew_point_celsius,valid
//   2026-03-29T01:59:59+01:00,3,Cold room,45.6,-5.2,-14.6,true
//
// time: the stored local time with its offset from UTC. Humidity and temperature have
// one decimal as stored; the dew point (one decimal) only when both are valid and the
// formula covers them. valid: "true", "false" (neither value valid), "humidity invalid"
// or "temperature invalid"; an invalid value's field is empty, never a number.
#pragma once

#include "report/history_reader.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hygro {

struct ExportSensor {
    int number = 0;
    std::string name; // UTF-8
    std::filesystem::path folder;
};

// One field as RFC 4180 wants it: quoted, quotes doubled, when it holds a comma, a
// quote, CR or LF.
void AppendCsvField(std::string& out, std::string_view field);

// The header line and one reading's line, CRLF included.
void AppendCsvHeader(std::string& out);
void AppendCsvRow(std::string& out, const ExportSensor& sensor, const HistoryRecord& record);

enum class ExportStatus { Done, Cancelled, Failed };

struct ExportResult {
    ExportStatus status = ExportStatus::Done;
    std::uint64_t rows = 0;
    std::string error; // for Failed
};

// The header, then each sensor's readings from `from` to `to` in time order, one sensor
// after the other, written to fd through one buffer. The progress figure runs once from
// 0 to 1 over all sensors.
ExportResult ExportCsv(int fd, const std::vector<ExportSensor>& sensors, const LocalDateTime& from,
                       const LocalDateTime& to, const ReadControl& control = {});

// ExportCsv into a temporary file beside `target`, renamed to it once complete: a
// cancelled or failed export leaves no file behind and any earlier target as it was.
ExportResult ExportCsvFile(const std::filesystem::path& target, const std::vector<ExportSensor>& sensors,
                           const LocalDateTime& from, const LocalDateTime& to,
                           const ReadControl& control = {});

} // namespace hygro

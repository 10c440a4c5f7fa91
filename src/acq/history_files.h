// The per-sensor history tree: one fixed-width hour file per clock hour, whose head
// keeps the running count and mean of the hour, and one average file per day, month
// and year. The charts read the same files, so every byte position here is part of
// the format, and every number is written and read independently of the locale.
//
//   <sensor folder>/<year>/<month>/<day>/<hour>.cvs   hour file
//   <sensor folder>/<year>/<month>/<day>/Avg.cvs      day average
//   <sensor folder>/<year>/<month>/Avg.cvs            month average
//   <sensor folder>/<year>/Avg.cvs                    year average
#pragma once

#include "util/local_time.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace hygro {

// Hour file head: "Count=%04d,%04d\r\nAverg=%+05.1lf,%+05.1lf\r\n".
inline constexpr std::size_t kHourHeadSize = 36;
// One record: "%02d:%02d " + 14 characters of the reading + "\r\n".
inline constexpr std::size_t kHourRecordSize = 22;
inline constexpr std::size_t kRecordReadingSize = 14;
// A shorter hour file has no head yet (it may hold just the byte-order mark).
inline constexpr std::size_t kHourMinHeadSize = 31;
// Average file: "Averg=%+05.1lf,%+05.1lf", no line end.
inline constexpr std::size_t kAvgFileSize = 17;
inline constexpr int kMaxHourCount = 9999;

bool IsValidHumidity(double h);
bool IsValidTemperature(double t);

// sensorFolder/year/month/day/hour.cvs, decimal without leading zeros.
std::filesystem::path HourFilePath(const std::filesystem::path& sensorFolder, const SystemTime& t);

// Humidity from characters 3-7 and temperature from characters 9-13 of a normalised
// reading ("03 +45.6,-05.2\r\n"). Each value that is not a plain signed decimal number
// comes back as NaN; true only when both were read.
bool ParseNormalisedReading(std::string_view reading, double& h, double& t);

// The hour files being written, kept open, with the exact sums behind their means, so
// storing a reading costs one append and one head write instead of an open and a read
// of the whole hour. A descriptor is used only while the file's name still leads to it
// (a file deleted, replaced or moved away is opened again by name, or not written);
// the sums are trusted only while the file is as this cache left it (same file and
// size: another writer appends or writes it anew), else they are read again from its
// records. A file is closed
// by CloseIdle once no reading came for a moment, so the medium can still be remounted
// or unmounted between polls; its sums stay, while the file stays as left. Entries go
// after two idle minutes (a sensor moves to the next hour's file), when too many are
// kept, by CloseAll and with the cache.
class HourMeanCache {
  public:
    HourMeanCache();
    ~HourMeanCache();
    HourMeanCache(const HourMeanCache&) = delete;
    HourMeanCache& operator=(const HourMeanCache&) = delete;

    void CloseAll();
    void CloseIdle(std::chrono::milliseconds idle);
    std::size_t OpenFiles() const;

    struct Impl;

  private:
    friend bool SaveCached(const char*, std::uint32_t, const std::filesystem::path&, std::uint16_t,
                           std::uint16_t, HourMeanCache&, bool);
    std::unique_ptr<Impl> m_impl;
};

// Appends one record to an existing hour file and rewrites its head with the count and
// mean of the hour's valid records, each mean rounded once. Errors (humidity >= 99.9,
// temperature >= 80.0, anything that is not a number) are left out; a quantity with
// no valid record gets the invalid value. The values are read from the record as
// stored, so a file read again after a restart gives the same head. A record always
// takes 14 characters of buf, padded with blanks when buf is null or shorter (by
// len). Does nothing when the file cannot be opened; the caller creates it
// beforehand. False when the reading could not be stored (the file is then as it was).
bool SaveComRevData(const char* buf, std::uint32_t len, const std::filesystem::path& hourFile,
                    std::uint16_t minute, std::uint16_t second, HourMeanCache* cache = nullptr);

// The station's store: SaveComRevData through the cache, creating the hour file (its
// folders and a byte-order mark) first when its name leads to no file, so a reading
// into an hour file already open costs no look-up beyond the one that checks it.
bool StoreReading(const char* buf, std::uint32_t len, const std::filesystem::path& hourFile,
                  std::uint16_t minute, std::uint16_t second, HourMeanCache& cache);

// Rewrite folder/Avg.cvs from the heads of the hour files 0-23, the day averages 1-31
// or the month averages 1-12 below the folder: the mean of the valid means, or the
// invalid value when there is none. Nothing happens when Avg.cvs cannot be created
// (for instance the folder is missing).
void SaveLastDayAvg(const std::filesystem::path& dayFolder);
void SaveLastMonthAvg(const std::filesystem::path& monthFolder);
void SaveLastYearAvg(const std::filesystem::path& yearFolder);

// Called after a reading is stored at poll time `poll`, with the time of the sensor's
// previous stored reading (0 when none is known, which counts as another date). When
// its date is not the poll's,
// every finished day, month and year below the sensor folder whose average is missing
// or older than what it is made from gets it written, newest first, each level
// reading the one below it; the walk back ends at the first one that is up to date.
// Only the date counts: a reading at 00:00:00 rolls over like any other.
void CheckNeedSaveAvg(const std::filesystem::path& sensorFolder, std::uint16_t lastYear,
                      std::uint16_t lastMonth, std::uint16_t lastDay, std::uint16_t lastHour,
                      std::uint16_t lastMinute, std::uint16_t lastSecond, const SystemTime& poll);

} // namespace hygro

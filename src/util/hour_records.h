// Reading the records of an hour file ("mm:ss NN +HH.H,+TT.T\r\n" after a 36-byte head),
// shared by the charts and the export so both see the same records in a damaged file.
#pragma once

#include "util/file_opt.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string_view>

namespace hygro {

inline constexpr std::size_t kHourFileHeadSize = 36;
inline constexpr std::size_t kHourFileRecordSize = 22;
// The head's counts stop at 9999, and so does any hour the station writes; whatever a
// damaged or foreign file holds beyond that is not read.
inline constexpr std::size_t kHourFileMaxRecords = 9999;

// A value as the station writes it, "%+05.1lf": sign, two digits, point, one digit.
// Anything else (blanks, NUL, "nan", a shifted field) is no value.
std::optional<double> ParseStoredValue(std::string_view s);

struct HourFileRecord {
    int minute = 0;
    int second = 0;
    // Empty when the field holds no value as the station writes one.
    std::optional<double> humidity;
    std::optional<double> temperature;
};

// A record whose "mm:ss " is no time is no record at all.
std::optional<HourFileRecord> ParseHourFileRecord(const char* record);

// Calls fn(record) for each complete record (see ParseHourFileRecord) of an hour file in
// file order until fn returns false. The file may grow while it is read: only what was
// there when a block was read counts, and a record cut off at the end is left out.
template <typename Fn> void ForEachHourFileRecord(const std::filesystem::path& file, Fn&& fn) {
    constexpr std::size_t kRecordsPerRead = 256;
    const UniqueFd fd = OpenRegular(file, O_RDONLY);
    if (!fd.ok()) return;
    std::array<char, kRecordsPerRead * kHourFileRecordSize> buf;
    std::size_t done = 0;
    while (done < kHourFileMaxRecords) {
        const std::size_t want = std::min(kRecordsPerRead, kHourFileMaxRecords - done);
        const std::size_t got = ReadAt(fd.get(), kHourFileHeadSize + done * kHourFileRecordSize, buf.data(),
                                       want * kHourFileRecordSize);
        const std::size_t complete = got / kHourFileRecordSize;
        for (std::size_t i = 0; i < complete; ++i) {
            if (const auto rec = ParseHourFileRecord(buf.data() + i * kHourFileRecordSize))
                if (!fn(*rec)) return;
        }
        if (complete < want) return;
        done += complete;
    }
}

} // namespace hygro

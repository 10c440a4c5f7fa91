// Storing a reading into an existing, possibly damaged hour file.
// Input: minute, second, flags, reading length (0..20), the reading, then the whole
// hour file as found on disk. flags bit 0: no reading buffer; bit 1: store a second time.
#include "acq/history_files.h"
#include "storage_fuzz.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace {

using namespace hygro;
using namespace hygro::fuzz;

int HeadCount(std::string_view head, std::size_t at) {
    int n = 0;
    for (std::size_t i = at; i < at + 4; ++i)
        n = n * 10 + (head[i] - '0');
    return n;
}

// The file after a store: head well-formed, old records untouched, the new record whole
// and on the record grid readers use.
void CheckStored(const std::string& before, const std::string& after, std::string_view record) {
    Check(IsWellFormedHourHead(after));
    Check(after.size() >= kHourHeadSize + kHourRecordSize);
    Check((after.size() - kHourHeadSize) % kHourRecordSize == 0);
    if (before.size() > kHourHeadSize)
        Check(after.compare(kHourHeadSize, before.size() - kHourHeadSize, before, kHourHeadSize) == 0);
    Check(after.compare(after.size() - kHourRecordSize, kHourRecordSize, record) == 0);
    // Between the old end and the new record only blanks, which pad a torn record.
    const std::size_t from = std::max(before.size(), kHourHeadSize);
    const std::size_t to = after.size() - kHourRecordSize;
    Check(to >= from && to - from < kHourRecordSize);
    Check(std::all_of(after.begin() + static_cast<std::ptrdiff_t>(from),
                      after.begin() + static_cast<std::ptrdiff_t>(to), [](char c) { return c == ' '; }));
}

std::string RecordText(unsigned minute, unsigned second, const char* buf, std::size_t len) {
    std::string r;
    for (unsigned v : {std::min(minute, 99U), std::min(second, 99U)}) {
        r += static_cast<char>('0' + v / 10);
        r += static_cast<char>('0' + v % 10);
        r += r.size() == 2 ? ':' : ' ';
    }
    const std::size_t n = buf ? std::min(len, kRecordReadingSize) : 0;
    r.append(buf ? buf : "", n);
    r.append(kRecordReadingSize - n, ' ');
    return r + "\r\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const unsigned minute = in.Byte();
    const unsigned second = in.Byte();
    const unsigned flags = in.Byte();
    const std::string_view reading = in.Bytes(in.Byte() % 21);
    const std::string before(in.Rest());

    static const fs::path file = [] {
        const fs::path f = Scratch::Get().Root() / "Lab" / "2024" / "3" / "10" / "14.cvs";
        fs::create_directories(f.parent_path());
        return f;
    }();
    WriteBytes(file, before);

    // Exactly as long as the reading, so a read past it is caught.
    const auto copy = std::make_unique<char[]>(std::max<std::size_t>(reading.size(), 1));
    std::copy(reading.begin(), reading.end(), copy.get());
    const char* buf = (flags & 1) ? nullptr : copy.get();
    const auto len = static_cast<std::uint32_t>(reading.size());
    // The values that count are the ones the record keeps.
    const std::string second1 = RecordText(minute + 1, second, buf, len);
    double h = 0;
    double t = 0;
    ParseNormalisedReading(
        std::string_view(second1).substr(kHourRecordSize - 2 - kRecordReadingSize, kRecordReadingSize), h, t);

    HourMeanCache cache;
    Check(SaveComRevData(buf, len, file, static_cast<std::uint16_t>(minute),
                         static_cast<std::uint16_t>(second), &cache));
    const std::string once = ReadBytes(file);
    CheckStored(before, once, RecordText(minute, second, buf, len));
    if (!(flags & 2)) return 0;

    // A second store of the same reading counts it again (up to 9999) or, invalid, not at all.
    Check(SaveComRevData(buf, len, file, static_cast<std::uint16_t>(minute + 1),
                         static_cast<std::uint16_t>(second), &cache));
    const std::string twice = ReadBytes(file);
    CheckStored(once, twice, second1);
    for (const auto& [at, valid] : {std::pair{6, IsValidHumidity(h)}, std::pair{11, IsValidTemperature(t)}}) {
        const int was = HeadCount(once, static_cast<std::size_t>(at));
        const int now = HeadCount(twice, static_cast<std::size_t>(at));
        Check(now == (valid ? std::min(was + 1, kMaxHourCount) : was));
    }
    // What the cache carried on is what a fresh read of the records gives.
    WriteBytes(file, once);
    Check(SaveComRevData(buf, len, file, static_cast<std::uint16_t>(minute + 1),
                         static_cast<std::uint16_t>(second)));
    Check(ReadBytes(file) == twice);
    return 0;
}

// The history reader and the CSV export over a damaged history tree.
// Input: the span's start month, day and hour and its length in hours, then tree entries
// (storage_fuzz.h) under one sensor's year 2024.
#include "report/csv_export.h"
#include "storage_fuzz.h"

#include <cmath>

namespace {

using namespace hygro;
using namespace hygro::fuzz;

constexpr int kYear = 2024;

HYGRO_FUZZ_UNCOVERED bool InSpan(const SystemTime& t, const SystemTime& from, const SystemTime& to) {
    const auto key = [](const SystemTime& s) {
        return ((((s.wYear * 13LL + s.wMonth) * 32 + s.wDay) * 24 + s.wHour) * 60 + s.wMinute) * 60 +
               s.wSecond;
    };
    return key(t) >= key(from) && key(t) <= key(to);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    SystemTime from;
    from.wYear = kYear;
    from.wMonth = static_cast<std::uint16_t>(1 + in.Byte() % 12);
    from.wDay = static_cast<std::uint16_t>(1 + in.Byte() % 28);
    from.wHour = static_cast<std::uint16_t>(in.Byte() % 24);
    const SystemTime to = AddMinutes(from, 60 * (1 + in.Byte() % 72) - 1);
    const std::vector<Entry> entries = ReadEntries(in);

    const Scratch& scratch = Scratch::Get();
    scratch.Clear();
    const fs::path sensor = scratch.Root() / "Lab";
    fs::create_directories(sensor);
    WriteEntries(sensor, entries, kYear);

    // Every record is a time of the span with values the station could have stored.
    std::uint64_t records = 0;
    ReadHistory(sensor, from, to, [&](const HistoryRecord& r) {
        Check(InSpan(r.local, from, to));
        Check(!r.humidityValid || (std::isfinite(r.humidity) && r.humidity < 99.9));
        Check(!r.temperatureValid || (std::isfinite(r.temperature) && r.temperature < 80.0));
        ++records;
        return true;
    });

    // The export writes a header and one row per record.
    const fs::path out = scratch.Root() / "out.csv";
    const ExportResult r = ExportCsvFile(out, {{1, "Lab, \"north\"", sensor}}, from, to);
    Check(r.status == ExportStatus::Done);
    Check(r.rows == records);
    const std::string csv = ReadBytes(out);
    std::uint64_t lines = 0;
    for (std::size_t at = csv.find("\r\n"); at != std::string::npos; at = csv.find("\r\n", at + 2))
        ++lines;
    Check(lines == records + 1);
    return 0;
}

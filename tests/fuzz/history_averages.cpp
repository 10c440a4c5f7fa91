// The day, month and year average writers over a damaged history tree.
// Input: last stored month and day (for the rollover), then tree entries (storage_fuzz.h)
// under one sensor's year 2024.
#include "acq/history_files.h"
#include "storage_fuzz.h"

#include <map>
#include <set>

namespace {

using namespace hygro;
using namespace hygro::fuzz;

constexpr int kYear = 2024;
const std::string kFolderMark = std::string(1, '\0') + "folder";

// Every file below root with its content; folders map to a marker no file can hold here.
std::map<fs::path, std::string> Snapshot(const fs::path& root) {
    std::map<fs::path, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto& p = it->path();
        if (it->is_directory(ec))
            out[p] = kFolderMark;
        else
            out[p] = ReadBytes(p);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const std::uint8_t lastMonth = in.Byte();
    const std::uint8_t lastDay = in.Byte();
    const std::vector<Entry> entries = ReadEntries(in);

    const Scratch& scratch = Scratch::Get();
    scratch.Clear();
    const fs::path sensor = scratch.Root() / "Lab";
    const fs::path year = sensor / std::to_string(kYear);
    fs::create_directories(year);
    WriteEntries(sensor, entries, kYear);
    const auto before = Snapshot(sensor);

    // Folders whose Avg.cvs may be written: each day and month that has an entry, the
    // year, and the rollover's day and month (numbered as the station numbers them).
    // A few of each keep a run short: every day costs 24 opens, every month 31.
    std::set<fs::path> days;
    std::set<fs::path> months;
    for (const auto& e : entries) {
        const fs::path month = year / Name(e.a, 14);
        if (months.size() < 3 || months.count(month)) {
            months.insert(month);
            if (days.size() < 6) days.insert(month / Name(e.b, 33));
        }
    }
    for (const auto& day : days)
        SaveLastDayAvg(day);
    for (const auto& month : months)
        SaveLastMonthAvg(month);
    SaveLastYearAvg(year);
    SystemTime poll;
    poll.wYear = kYear + 1;
    poll.wMonth = 1;
    poll.wDay = 1;
    CheckNeedSaveAvg(sensor, kYear, static_cast<std::uint16_t>(lastMonth % 14),
                     static_cast<std::uint16_t>(lastDay % 33), 1, 1, 1, poll);
    // The rollover may also write any finished day, month or year it walks back over,
    // named as the station names them.
    for (int m = 1; m <= 12; ++m) {
        months.insert(year / std::to_string(m));
        for (int d = 1; d <= 31; ++d)
            days.insert(year / std::to_string(m) / std::to_string(d));
    }
    months.insert(year);

    // Only Avg.cvs of those folders may change, and only into a well-formed average file
    // (a folder in its place stays); everything else is as it was, and no folder is made.
    const auto after = Snapshot(sensor);
    for (const auto& [path, content] : after) {
        const bool mayWrite = path.filename() == "Avg.cvs" &&
                              (days.count(path.parent_path()) != 0 || months.count(path.parent_path()) != 0);
        const auto old = before.find(path);
        if (!mayWrite) {
            Check(old != before.end() && old->second == content);
            continue;
        }
        if (old != before.end() && old->second == kFolderMark) {
            Check(content == old->second);
            continue;
        }
        // One the rollover found up to date is left as it was, well-formed or not.
        if (old != before.end() && old->second == content) continue;
        Check(IsWellFormedAvg(content));
    }
    for (const auto& [path, content] : before)
        Check(after.count(path) != 0);
    return 0;
}

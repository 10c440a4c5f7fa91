// Alarm.txt read, append, state check and clearing on damaged files.
// Input: ops (four 2-bit operations, low bits first: append, clear, state, list), flags
// (bit 0: no file; bits 1, 5-7 all set: a near-full file of repeated records, see
// below), poll time
// (year, month, day, hour, minute, second), humidity and temperature selectors, a
// selector for the clear / seen time, then the file.
#include "acq/alarm_file.h"

#include "storage_fuzz.h"
#include "util/kx_log.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

namespace {

using namespace hygro;
using namespace hygro::fuzz;

constexpr std::size_t kHead = kAlarmHeadSize;
constexpr std::size_t kRec = kAlarmRecordSize;
// A near-full file takes milliseconds a run, so only one flags value in 16 asks for it.
constexpr unsigned kFullFlags = 0xE2;
constexpr std::string_view kPattern = "dddd-dd-dd dd:dd:dd sdd.d,sdd.d\r\n";

HYGRO_FUZZ_UNCOVERED bool IsRecord(const char* s) {
    for (std::size_t i = 0; i < kRec; ++i) {
        const char want = kPattern[i];
        const char c = s[i];
        if (want == 'd' ? !IsDigit(c) : want == 's' ? (c != '+' && c != '-') : c != want) return false;
    }
    return true;
}

// The well-formed records, scanning on by a byte where none starts.
HYGRO_FUZZ_UNCOVERED std::vector<std::string_view> Records(std::string_view f) {
    std::vector<std::string_view> out;
    for (std::size_t pos = 0; pos + kRec <= f.size();) {
        if (IsRecord(f.data() + pos)) {
            out.push_back(f.substr(pos, kRec));
            pos += kRec;
        } else {
            ++pos;
        }
    }
    return out;
}

std::string Head(std::size_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "Count=%05zu\r\n", n);
    return buf;
}

// What the writer leaves: a head counting exactly the records that fill the rest.
HYGRO_FUZZ_UNCOVERED bool IsIntact(std::string_view f) {
    if (f.size() < kHead || f.substr(0, 6) != "Count=" || f.substr(11, 2) != "\r\n") return false;
    for (std::size_t i = 6; i < 11; ++i)
        if (!IsDigit(f[i])) return false;
    const std::size_t n = std::stoul(std::string(f.substr(6, 5)));
    if (n > static_cast<std::size_t>(kMaxAlarmRecords) || f.size() != kHead + n * kRec) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!IsRecord(f.data() + kHead + i * kRec)) return false;
    return true;
}

std::string File(const std::vector<std::string_view>& records) {
    std::string f = Head(records.size());
    f.reserve(kHead + records.size() * kRec);
    for (const auto r : records)
        f += r;
    return f;
}

std::string TimeText(const SystemTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", std::min<unsigned>(t.wYear, 9999),
                  std::min<unsigned>(t.wMonth, 99), std::min<unsigned>(t.wDay, 99),
                  std::min<unsigned>(t.wHour, 99), std::min<unsigned>(t.wMinute, 99),
                  std::min<unsigned>(t.wSecond, 99));
    return buf;
}

// Fixed-width digits: the text order is the field order.
std::string_view TimeOf(std::string_view record) {
    return record.substr(0, 19);
}

double Value(std::uint8_t sel) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kSpecial[] = {
        std::numeric_limits<double>::quiet_NaN(), kInf, -kInf, 99.95, -99.95, 1e300, -0.0, 99.9, 80.0, -0.04};
    if (sel < std::size(kSpecial)) return kSpecial[sel];
    return static_cast<std::int8_t>(sel) * 0.37;
}

std::uint16_t YearOf(std::uint8_t b) {
    return static_cast<std::uint16_t>(b < 250 ? 2000 + b : 9990 + (b - 250) * 10000);
}

SystemTime TimeFromText(std::string_view r) {
    auto n = [&](std::size_t at, std::size_t w) {
        return static_cast<std::uint16_t>(std::stoul(std::string(r.substr(at, w))));
    };
    SystemTime t;
    t.wYear = n(0, 4);
    t.wMonth = n(5, 2);
    t.wDay = n(8, 2);
    t.wHour = n(11, 2);
    t.wMinute = n(14, 2);
    t.wSecond = n(17, 2);
    return t;
}

// A clear or seen time near the records on file: one of them, or a second either side.
SystemTime NearRecord(const std::vector<std::string_view>& records, std::uint8_t sel,
                      const SystemTime& fallback) {
    // The fallback as written, so comparing texts stays comparing times.
    if (records.empty() || sel % 8 == 7) return TimeFromText(TimeText(fallback));
    SystemTime t = TimeFromText(records[(sel / 8) % records.size()]);
    if (sel % 8 == 1 && t.wSecond < 59) ++t.wSecond;
    if (sel % 8 == 2 && t.wSecond > 0) --t.wSecond;
    return t;
}

int g_damagedLines = 0;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path file = [] {
        g_Log.SetTap([](const std::string& text) {
            if (text.rfind("Alarm file damaged", 0) == 0) ++g_damagedLines;
        });
        return Scratch::Get().Root() / "Lab" / "Alarm.txt";
    }();

    Reader in(data, size);
    const unsigned ops = in.Byte();
    const unsigned flags = in.Byte();
    SystemTime poll;
    poll.wYear = YearOf(in.Byte());
    poll.wMonth = in.Byte() % 14;
    poll.wDay = in.Byte() % 33;
    poll.wHour = in.Byte() % 25;
    poll.wMinute = in.Byte() % 61;
    poll.wSecond = in.Byte() % 61;
    const double h = Value(in.Byte());
    const double t = Value(in.Byte());
    const std::uint8_t timeSel = in.Byte();
    std::string content(in.Rest());
    const bool full = (flags & kFullFlags) == kFullFlags;
    if (full) {
        // Around the 10000-record limit: the first 33 bytes repeated, the rest after them.
        const std::size_t n = kMaxAlarmRecords - 3 + (flags >> 2) % 5;
        const std::string unit = content.substr(0, kRec);
        std::string big = Head(n);
        big.reserve(kHead + n * unit.size() + content.size());
        for (std::size_t i = 0; i < n; ++i)
            big += unit;
        content = big + content.substr(unit.size());
    }

    Scratch::Get().Clear();
    fs::create_directories(file.parent_path());
    if (!(flags & 1)) WriteBytes(file, content);
    // Files are replaced here far faster than the file clock ticks.
    ForgetKnownAlarmFiles();

    // A near-full file runs one operation, the limit being what it is there for.
    for (int k = 0; k < (full ? 1 : 4); ++k) {
        const unsigned op = (ops >> (2 * k)) & 3;
        const bool existed = fs::exists(file);
        const std::string before = existed ? ReadBytes(file) : std::string();
        const std::vector<std::string_view> records = Records(before);
        const bool damaged = existed && !IsIntact(before);
        const SystemTime near = NearRecord(records, timeSel, poll);
        g_damagedLines = 0;
        switch (op) {
        case 0: {
            const AlarmAppendResult r = AddSensorAlarmDataToFile(file, poll, h, t);
            Check(r.written);
            const std::string after = ReadBytes(file);
            Check(IsIntact(after));
            const std::vector<std::string_view> now = Records(after);
            Check(!now.empty() && TimeOf(now.back()) == TimeText(poll));
            // Everything readable before is still there, in order, save the oldest beyond the
            // limit, which go in one block.
            std::vector<std::string_view> want = records;
            want.push_back(now.back());
            const bool dropped = want.size() > static_cast<std::size_t>(kMaxAlarmRecords);
            if (dropped) want.erase(want.begin(), want.end() - kAlarmRecordsAfterDrop);
            Check(now == want);
            Check(r.newSeenTime.has_value() == dropped);
            if (dropped) Check(TimeText(*r.newSeenTime) == TimeOf(now.front()));
            Check(g_damagedLines == (damaged ? 1 : 0));
            break;
        }
        case 1: {
            const int r = ClearAlarm(file, near);
            const std::string after = ReadBytes(file);
            Check(IsIntact(after));
            std::size_t first = 0;
            while (first < records.size() && TimeOf(records[first]) <= TimeText(near))
                ++first;
            std::vector<std::string_view> want(records.begin() + static_cast<std::ptrdiff_t>(first),
                                               records.end());
            if (want.size() > static_cast<std::size_t>(kMaxAlarmRecords))
                want.erase(want.begin(), want.end() - kMaxAlarmRecords);
            Check(after == File(want));
            Check(r == (want.empty() ? 0 : 1));
            Check(g_damagedLines == (damaged ? 1 : 0));
            break;
        }
        case 2: {
            const int state = CheckWiFiSensorAlarm(file, near);
            Check(state == (records.empty() ? 0 : TimeOf(records.back()) > TimeText(near) ? 2 : 1));
            Check(ReadBytes(file) == before);
            break;
        }
        default: {
            const std::vector<AlarmRecord> listed = ReadAlarmRecords(file);
            Check(listed.size() == records.size());
            for (std::size_t i = 0; i < listed.size(); ++i) {
                Check(TimeText(listed[i].time) == TimeOf(records[i]));
                Check(std::isfinite(listed[i].humidity) && std::fabs(listed[i].humidity) < 100);
                Check(std::isfinite(listed[i].temperature) && std::fabs(listed[i].temperature) < 100);
            }
            Check(g_damagedLines == (damaged ? 1 : 0));
            Check(ReadBytes(file) == before);
            break;
        }
        }
    }
    return 0;
}

#include "acq/alarm_file.h"

#include "acq/history_files.h"
#include "util/file_opt.h"
#include "util/kx_log.h"
#include "util/numbers.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace hygro {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeadPrefix = "Count=";
constexpr std::size_t kCountWidth = 5;
constexpr std::size_t kValueWidth = 5;
constexpr std::size_t kHumidityOffset = 20;
constexpr std::size_t kTemperatureOffset = 26;
// 'd' a digit, 's' a sign, anything else itself.
constexpr std::string_view kRecordPattern = "dddd-dd-dd dd:dd:dd sdd.d,sdd.d\r\n";
static_assert(kRecordPattern.size() == kAlarmRecordSize);
// A real file is at most 330013 bytes; of anything much larger only the tail (where
// the newest records are) is looked at, so a runaway file cannot exhaust memory.
constexpr std::size_t kMaxScanBytes = 4U << 20;

// Opens for reading and writing; a missing file is created (with its folders) when
// `create` is set. `created` tells whether that happened.
UniqueFd OpenForUpdate(const fs::path& path, bool create, bool& created) {
    created = false;
    UniqueFd fd = OpenRegular(path, O_RDWR);
    if (fd.ok() || errno != ENOENT || !create) return fd;
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    UniqueFd fresh(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0644));
    created = fresh.ok();
    return fresh;
}

std::size_t FileSize(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::size_t>(st.st_size);
}

bool WriteAt(int fd, std::size_t offset, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n =
            ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Exactly the shape the writer produces; nothing else counts as a record.
bool IsRecord(const char* p) {
    for (std::size_t i = 0; i < kAlarmRecordSize; ++i) {
        const char want = kRecordPattern[i];
        const char c = p[i];
        if (want == 'd' ? !IsDigit(c) : want == 's' ? (c != '+' && c != '-') : c != want) return false;
    }
    return true;
}

unsigned Digits(const char* p, std::size_t n) {
    return ReadDigits({p, n}).value_or(0);
}

// Only on text IsRecord accepted.
SystemTime RecordTime(const char* p) {
    SystemTime t;
    t.wYear = static_cast<std::uint16_t>(Digits(p, 4));
    t.wMonth = static_cast<std::uint16_t>(Digits(p + 5, 2));
    t.wDay = static_cast<std::uint16_t>(Digits(p + 8, 2));
    t.wHour = static_cast<std::uint16_t>(Digits(p + 11, 2));
    t.wMinute = static_cast<std::uint16_t>(Digits(p + 14, 2));
    t.wSecond = static_cast<std::uint16_t>(Digits(p + 17, 2));
    return t;
}

double RecordValue(const char* p) {
    // "sdd.d": both operands exact, so the quotient is the correctly rounded decimal.
    const double v = static_cast<double>(Digits(p + 1, 2) * 10 + Digits(p + 4, 1)) / 10.0;
    return p[0] == '-' ? -v : v;
}

int CompareTimes(const SystemTime& a, const SystemTime& b) {
    return DataTimeCompare(a.wYear, a.wMonth, a.wDay, a.wHour, a.wMinute, a.wSecond, b.wYear, b.wMonth,
                           b.wDay, b.wHour, b.wMinute, b.wSecond);
}

void AppendNumber(std::string& out, unsigned value, std::size_t width, unsigned max) {
    value = std::min(value, max);
    char digits[8];
    for (std::size_t i = width; i-- > 0; value /= 10)
        digits[i] = static_cast<char>('0' + value % 10);
    out.append(digits, width);
}

// "%+05.1lf" in the "C" locale, held to five characters.
void AppendValue(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "+99.9";
        return;
    }
    out += std::signbit(v) ? '-' : '+';
    char digits[32];
    const auto res = std::to_chars(digits, digits + sizeof digits, std::fabs(v), std::chars_format::fixed, 1);
    std::string_view text(digits, res.ec == std::errc{} ? static_cast<std::size_t>(res.ptr - digits) : 0);
    if (!std::isfinite(v) || text.empty() || text.size() > kValueWidth - 1) text = "99.9";
    out.append(kValueWidth - 1 - text.size(), '0');
    out += text;
}

std::string Head(std::size_t count) {
    std::string head(kHeadPrefix);
    AppendNumber(head, static_cast<unsigned>(std::min<std::size_t>(count, kMaxAlarmRecords)), kCountWidth,
                 kMaxAlarmRecords);
    head += "\r\n";
    return head;
}

std::string Record(const SystemTime& t, double h, double tem) {
    std::string r;
    r.reserve(kAlarmRecordSize);
    AppendNumber(r, t.wYear, 4, 9999);
    r += '-';
    AppendNumber(r, t.wMonth, 2, 99);
    r += '-';
    AppendNumber(r, t.wDay, 2, 99);
    r += ' ';
    AppendNumber(r, t.wHour, 2, 99);
    r += ':';
    AppendNumber(r, t.wMinute, 2, 99);
    r += ':';
    AppendNumber(r, t.wSecond, 2, 99);
    r += ' ';
    AppendValue(r, h);
    r += ',';
    AppendValue(r, tem);
    r += "\r\n";
    return r;
}

// The record count when head and size agree: a correct head whose count matches the
// file size. Record contents are not looked at (see IsIntact).
std::optional<std::size_t> IntactCount(int fd, std::size_t size) {
    char head[kAlarmHeadSize];
    if (size < kAlarmHeadSize || ReadAt(fd, 0, head, kAlarmHeadSize) != kAlarmHeadSize) return std::nullopt;
    if (std::string_view(head, kHeadPrefix.size()) != kHeadPrefix || head[11] != '\r' || head[12] != '\n')
        return std::nullopt;
    const std::optional<unsigned> digits = ReadDigits({head + kHeadPrefix.size(), kCountWidth});
    if (!digits) return std::nullopt;
    const std::size_t count = *digits;
    if (count > static_cast<std::size_t>(kMaxAlarmRecords) ||
        size != kAlarmHeadSize + count * kAlarmRecordSize)
        return std::nullopt;
    return count;
}

// The whole file, or its last kMaxScanBytes.
std::string ReadTail(int fd, std::size_t size) {
    const std::size_t start = size > kMaxScanBytes ? size - kMaxScanBytes : 0;
    std::string data(size - start, '\0');
    data.resize(ReadAt(fd, start, data.data(), data.size()));
    return data;
}

// Every well-formed record in data, in file order. After a position that holds none
// the scan moves on by one byte, so a torn record or stray bytes cost only themselves.
std::vector<std::string_view> FindRecords(std::string_view data) {
    std::vector<std::string_view> records;
    std::size_t pos = 0;
    while (pos + kAlarmRecordSize <= data.size()) {
        if (IsRecord(data.data() + pos)) {
            records.push_back(data.substr(pos, kAlarmRecordSize));
            pos += kAlarmRecordSize;
        } else {
            ++pos;
        }
    }
    return records;
}

// Exactly what the writer leaves behind: head and size agree and every slot holds a
// well-formed record. The records found in a body of count slots can only number count
// when they tile it, so comparing the two is enough.
bool IsIntact(std::optional<std::size_t> count, const std::vector<std::string_view>& records) {
    return count && records.size() == *count;
}

// Replaces the file's content in place: head, records, and nothing after them.
bool Rewrite(int fd, const std::vector<std::string_view>& records) {
    std::string content = Head(records.size());
    content.reserve(kAlarmHeadSize + records.size() * kAlarmRecordSize);
    for (std::string_view r : records)
        content += r;
    return WriteAt(fd, 0, content) && ::ftruncate(fd, static_cast<off_t>(content.size())) == 0;
}

// A file that is not what the writer leaves behind is worth a line in the log: someone
// or something else wrote to it.
void LogDamaged(const fs::path& path, const char* action, std::size_t records) {
    AddLogInfo("Alarm file damaged, " + std::string(action) + " " + std::to_string(records) +
               " records: " + path.string());
}

// What a file looked like right after this process last wrote it. A file that still
// looks the same was written by nobody else since, so its count can be taken from its
// size without reading and checking every record. Another writer that keeps the size
// and lands within the same clock tick as our write goes unnoticed; the head and the
// newest record are still checked on every append.
struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const Stamp& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

std::optional<Stamp> StampOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// One entry per alarm file written (one per sensor); cleared when it grows past any
// real station's count so a long run of renamed folders cannot grow it without end.
class Stamps {
  public:
    static Stamps& Get() {
        static Stamps s;
        return s;
    }
    bool Matches(const fs::path& path, const std::optional<Stamp>& now) {
        if (!now) return false;
        std::lock_guard lock(m_lock);
        const auto it = m_known.find(path.string());
        return it != m_known.end() && it->second == *now;
    }
    void Remember(const fs::path& path, const std::optional<Stamp>& now) {
        std::lock_guard lock(m_lock);
        if (!now) {
            m_known.erase(path.string());
            return;
        }
        if (m_known.size() >= kMaxKnown) m_known.clear();
        m_known.insert_or_assign(path.string(), *now);
    }
    void Forget(const fs::path& path) { Remember(path, std::nullopt); }
    void ForgetAll() {
        std::lock_guard lock(m_lock);
        m_known.clear();
    }

  private:
    static constexpr std::size_t kMaxKnown = 4 * static_cast<std::size_t>(kMaxAlarmRecords);
    std::mutex m_lock;
    std::unordered_map<std::string, Stamp> m_known; // guarded by m_lock
};

// The newest record of a file known intact by its stamp, when head, size and that record
// still agree: the cheap check an append makes instead of reading the whole file.
std::optional<std::size_t> TrustedCount(int fd, std::size_t size) {
    const std::optional<std::size_t> count = IntactCount(fd, size);
    if (!count || *count == 0) return count;
    char last[kAlarmRecordSize];
    if (ReadAt(fd, size - kAlarmRecordSize, last, kAlarmRecordSize) != kAlarmRecordSize || !IsRecord(last))
        return std::nullopt;
    return count;
}

// The newest records, oldest first, in a whole new file that replaces the old one only
// once it is complete: a crash leaves either the old file or the new one.
bool ReplaceWith(const fs::path& path, const std::vector<std::string_view>& records) {
    std::string content = Head(records.size());
    content.reserve(kAlarmHeadSize + records.size() * kAlarmRecordSize);
    for (std::string_view r : records)
        content += r;
    return WriteFileAtomically(path, content);
}

// records plus the new one (last). Past the limit the oldest go in one block, down to
// kAlarmRecordsAfterDrop, so that a full file is rewritten once per thousand appends
// rather than on every one.
AlarmAppendResult WriteWhole(const fs::path& path, int fd, std::vector<std::string_view> records,
                             std::string_view record) {
    AlarmAppendResult result;
    records.push_back(record);
    if (records.size() > static_cast<std::size_t>(kMaxAlarmRecords)) {
        records.erase(records.begin(), records.end() - kAlarmRecordsAfterDrop);
        result.newSeenTime = RecordTime(records.front().data());
        result.written = ReplaceWith(path, records);
        return result;
    }
    result.written = Rewrite(fd, records);
    return result;
}

} // namespace

LimitBreaches CheckSensorLimits(double h, double t, double hMax, double hMin, double tMax, double tMin) {
    LimitBreaches b;
    if (IsValidHumidity(h)) {
        b.humidityHigh = h > hMax;
        b.humidityLow = h < hMin;
    }
    if (IsValidTemperature(t)) {
        b.temperatureHigh = t > tMax;
        b.temperatureLow = t < tMin;
    }
    return b;
}

AlarmAppendResult AddSensorAlarmDataToFile(const fs::path& alarmFile, const SystemTime& poll, double h,
                                           double t) {
    bool created = false;
    UniqueFd fd = OpenForUpdate(alarmFile, true, created);
    if (!fd.ok()) {
        AddLogInfo("Alarm file can't open: " + alarmFile.string());
        return {};
    }
    const std::string record = Record(poll, h, t);
    const std::size_t size = FileSize(fd.get());
    if (!created && Stamps::Get().Matches(alarmFile, StampOf(fd.get()))) {
        if (const auto count = TrustedCount(fd.get(), size);
            count && *count < static_cast<std::size_t>(kMaxAlarmRecords)) {
            AlarmAppendResult result;
            // Record first: if the head is not updated the size no longer matches, and the
            // next access takes the record from the body anyway.
            result.written = WriteAt(fd.get(), kAlarmHeadSize + *count * kAlarmRecordSize, record) &&
                             WriteAt(fd.get(), 0, Head(*count + 1));
            Stamps::Get().Remember(alarmFile, result.written ? StampOf(fd.get()) : std::nullopt);
            return result;
        }
    }
    // Unknown, changed by someone else, or full: every record is read and checked, not
    // just head against size, as a malformed slot in a file whose count fits would
    // otherwise be kept and counted as a record.
    const std::string data = ReadTail(fd.get(), size);
    const std::vector<std::string_view> records = FindRecords(data);
    const bool intact = IsIntact(IntactCount(fd.get(), size), records);
    AlarmAppendResult result;
    if (intact && records.size() < static_cast<std::size_t>(kMaxAlarmRecords)) {
        result.written = WriteAt(fd.get(), size, record) && WriteAt(fd.get(), 0, Head(records.size() + 1));
    } else {
        result = WriteWhole(alarmFile, fd.get(), records, record);
        if (!intact && !created) {
            const std::size_t kept = records.size() + 1;
            LogDamaged(alarmFile, "rewritten with",
                       kept > static_cast<std::size_t>(kMaxAlarmRecords) ? kAlarmRecordsAfterDrop : kept);
        }
    }
    if (!result.written) {
        Stamps::Get().Forget(alarmFile);
        return result;
    }
    // After a replacement the old descriptor is the old file: stamp the new one by name.
    UniqueFd now = OpenRegular(alarmFile, O_RDONLY);
    Stamps::Get().Remember(alarmFile, now.ok() ? StampOf(now.get()) : std::nullopt);
    return result;
}

int CheckWiFiSensorAlarm(const fs::path& alarmFile, const SystemTime& seen) {
    UniqueFd fd = OpenRegular(alarmFile, O_RDONLY);
    if (!fd.ok()) return 0;
    const std::size_t size = FileSize(fd.get());
    std::optional<SystemTime> newest;
    if (const auto count = IntactCount(fd.get(), size)) {
        if (*count == 0) return 0;
        char last[kAlarmRecordSize];
        if (ReadAt(fd.get(), size - kAlarmRecordSize, last, kAlarmRecordSize) == kAlarmRecordSize &&
            IsRecord(last))
            newest = RecordTime(last);
    }
    if (!newest) {
        const std::string data = ReadTail(fd.get(), size);
        const auto records = FindRecords(data);
        LogDamaged(alarmFile, "state from", records.size());
        if (records.empty()) return 0;
        newest = RecordTime(records.back().data());
    }
    return CompareTimes(*newest, seen) > 0 ? 2 : 1;
}

int ClearAlarm(const fs::path& alarmFile, const SystemTime& clearTime) {
    bool created = false;
    UniqueFd fd = OpenForUpdate(alarmFile, true, created);
    if (!fd.ok()) return 0;
    Stamps::Get().Forget(alarmFile);
    if (created) {
        WriteAt(fd.get(), 0, Head(0));
        return 0;
    }
    const std::size_t size = FileSize(fd.get());
    const std::string data = ReadTail(fd.get(), size);
    std::vector<std::string_view> records = FindRecords(data);
    if (!IsIntact(IntactCount(fd.get(), size), records))
        LogDamaged(alarmFile, "cleared from", records.size());
    const auto firstLater = std::find_if(records.begin(), records.end(), [&](std::string_view r) {
        return CompareTimes(RecordTime(r.data()), clearTime) > 0;
    });
    records.erase(records.begin(), firstLater);
    if (records.size() > static_cast<std::size_t>(kMaxAlarmRecords))
        records.erase(records.begin(), records.end() - kMaxAlarmRecords);
    Rewrite(fd.get(), records);
    return records.empty() ? 0 : 1;
}

void ForgetKnownAlarmFiles() {
    Stamps::Get().ForgetAll();
}

std::vector<AlarmRecord> ReadAlarmRecords(const fs::path& alarmFile) {
    std::vector<AlarmRecord> out;
    UniqueFd fd = OpenRegular(alarmFile, O_RDONLY);
    if (!fd.ok()) return out;
    const std::size_t size = FileSize(fd.get());
    const std::string data = ReadTail(fd.get(), size);
    const auto records = FindRecords(data);
    if (!IsIntact(IntactCount(fd.get(), size), records)) LogDamaged(alarmFile, "listing", records.size());
    for (std::string_view r : records)
        out.push_back({RecordTime(r.data()), RecordValue(r.data() + kHumidityOffset),
                       RecordValue(r.data() + kTemperatureOffset)});
    return out;
}

} // namespace hygro

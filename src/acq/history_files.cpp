#include "acq/history_files.h"

#include "util/file_opt.h"
#include "util/numbers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hygro {

namespace {

namespace fs = std::filesystem;

constexpr double kHumidityLimit = 99.9;
constexpr double kTemperatureLimit = 80.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Offsets inside the hour file head and the average file.
constexpr std::size_t kHeadHumCount = 6;
constexpr std::size_t kHeadTemCount = 11;
constexpr std::size_t kHeadHumMean = 23;
constexpr std::size_t kHeadTemMean = 29;
constexpr std::size_t kHeadMeansEnd = 34; // the means end here; the CR LF is not needed
constexpr std::size_t kAvgHumMean = 6;
constexpr std::size_t kAvgTemMean = 12;
constexpr std::size_t kCountWidth = 4;
constexpr std::size_t kMeanWidth = 5;

// Written where a period has no valid value: invalid for its quantity, so the next
// level and the charts leave it out.
constexpr std::string_view kNoHumidity = "+99.9";
constexpr std::string_view kNoTemperature = "+80.0";
// Values far outside any reading are held here so their tenths cannot overflow a sum.
constexpr double kValueBound = 1e6;

bool WriteAt(int fd, off_t offset, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n =
            ::pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// [+-]digits[.digits] filling the whole field; no blanks, no "nan" or "inf".
std::optional<double> ParseDecimal(std::string_view s) {
    if (s.empty() || s.size() > 16) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::int64_t mantissa = 0;
    int intDigits = 0;
    int fracDigits = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i, ++intDigits)
        mantissa = mantissa * 10 + (s[i] - '0');
    if (intDigits == 0) return std::nullopt;
    if (i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && IsDigit(s[i]); ++i, ++fracDigits)
            mantissa = mantissa * 10 + (s[i] - '0');
        if (fracDigits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    // Both operands are exact, so the quotient is the correctly rounded decimal value.
    double scale = 1.0;
    for (int k = 0; k < fracDigits; ++k)
        scale *= 10.0;
    const double value = static_cast<double>(mantissa) / scale;
    return negative ? -value : value;
}

// Field [offset, offset + width) of the first `available` bytes of data, or empty when
// the data ends before it.
std::string_view Field(const char* data, std::size_t available, std::size_t offset, std::size_t width) {
    if (offset + width > available) return {};
    return {data + offset, width};
}

std::optional<int> ParseCount(std::string_view s) {
    if (s.size() != kCountWidth) return std::nullopt;
    const std::optional<unsigned> n = ReadDigits(s);
    if (!n) return std::nullopt;
    return static_cast<int>(*n);
}

void AppendCount(std::string& out, std::int64_t value) {
    auto count = static_cast<int>(std::clamp<std::int64_t>(value, 0, kMaxHourCount));
    char digits[kCountWidth];
    for (std::size_t i = kCountWidth; i-- > 0; count /= 10)
        digits[i] = static_cast<char>('0' + count % 10);
    out.append(digits, kCountWidth);
}

void AppendTwoDigits(std::string& out, unsigned value) {
    value = std::min(value, 99U);
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

std::int64_t ToTenths(double v) {
    return std::llround(std::clamp(v, -kValueBound, kValueBound) * 10.0);
}

// Exact sum and count of the valid values of one quantity, in tenths.
struct Sum {
    std::int64_t tenths = 0;
    std::int64_t count = 0;

    void Add(double v) {
        tenths += ToTenths(v);
        ++count;
    }
};

// The mean rounded once, half away from zero, as "%+05.1lf" would print it, held to
// five characters (magnitudes from 100.0 up become 99.9 with their sign).
void AppendMean(std::string& out, const Sum& sum, std::string_view none) {
    if (sum.count <= 0) {
        out += none;
        return;
    }
    const std::int64_t magnitude = sum.tenths < 0 ? -sum.tenths : sum.tenths;
    const std::int64_t q = std::min<std::int64_t>((2 * magnitude + sum.count) / (2 * sum.count), 999);
    out += sum.tenths < 0 && q != 0 ? '-' : '+';
    out += static_cast<char>('0' + q / 100);
    out += static_cast<char>('0' + q / 10 % 10);
    out += '.';
    out += static_cast<char>('0' + q % 10);
}

struct HourSums {
    Sum hum;
    Sum tem;

    // record: "mm:ss " + the 14 characters of the reading + CR LF. One that is not
    // shaped so (torn, or shifted against the record grid) holds no value.
    void AddRecord(std::string_view record) {
        if (record.size() != kHourRecordSize || record[2] != ':' || record[5] != ' ' ||
            record.substr(kHourRecordSize - 2) != "\r\n")
            return;
        double h = kNaN, t = kNaN;
        ParseNormalisedReading(record.substr(kHourRecordSize - 2 - kRecordReadingSize, kRecordReadingSize), h,
                               t);
        if (IsValidHumidity(h)) hum.Add(h);
        if (IsValidTemperature(t)) tem.Add(t);
    }
};

std::string HourHead(const HourSums& sums) {
    std::string head;
    head.reserve(kHourHeadSize);
    head += "Count=";
    AppendCount(head, sums.hum.count);
    head += ',';
    AppendCount(head, sums.tem.count);
    head += "\r\nAverg=";
    AppendMean(head, sums.hum, kNoHumidity);
    head += ',';
    AppendMean(head, sums.tem, kNoTemperature);
    head += "\r\n";
    return head;
}

// The sums of the records of an hour file of `length` bytes.
HourSums ReadHourSums(int fd, std::size_t length) {
    HourSums sums;
    if (length < kHourMinHeadSize) return sums;
    constexpr std::size_t kChunkRecords = 1024;
    std::vector<char> chunk(kChunkRecords * kHourRecordSize);
    for (std::size_t offset = kHourHeadSize; offset + kHourRecordSize <= length;) {
        const std::size_t want =
            std::min(chunk.size(), (length - offset) / kHourRecordSize * kHourRecordSize);
        const std::size_t got = ReadAt(fd, offset, chunk.data(), want);
        for (std::size_t r = 0; r + kHourRecordSize <= got; r += kHourRecordSize)
            sums.AddRecord({chunk.data() + r, kHourRecordSize});
        if (got < want) break;
        offset += got;
    }
    return sums;
}

struct MeanPair {
    std::optional<double> hum;
    std::optional<double> tem;
};

MeanPair ReadAvgMeans(const fs::path& file) {
    UniqueFd fd = OpenRegular(file, O_RDONLY);
    if (!fd.ok()) return {};
    std::array<char, kAvgFileSize> buf{};
    const std::size_t got = ReadAt(fd.get(), 0, buf.data(), buf.size());
    return {ParseDecimal(Field(buf.data(), got, kAvgHumMean, kMeanWidth)),
            ParseDecimal(Field(buf.data(), got, kAvgTemMean, kMeanWidth))};
}

// An hour head's means; a quantity whose count reads 0 had no valid record.
MeanPair ReadHourMeans(const fs::path& file) {
    UniqueFd fd = OpenRegular(file, O_RDONLY);
    if (!fd.ok()) return {};
    std::array<char, kHourHeadSize> buf{};
    const std::size_t got = ReadAt(fd.get(), 0, buf.data(), kHeadMeansEnd);
    auto mean = [&](std::size_t meanAt, std::size_t countAt) -> std::optional<double> {
        if (ParseCount(Field(buf.data(), got, countAt, kCountWidth)) == 0) return std::nullopt;
        return ParseDecimal(Field(buf.data(), got, meanAt, kMeanWidth));
    };
    return {mean(kHeadHumMean, kHeadHumCount), mean(kHeadTemMean, kHeadTemCount)};
}

class Averager {
  public:
    void Add(const MeanPair& m) {
        if (m.hum && IsValidHumidity(*m.hum)) m_sums.hum.Add(*m.hum);
        if (m.tem && IsValidTemperature(*m.tem)) m_sums.tem.Add(*m.tem);
    }

    void WriteTo(const fs::path& folder) const {
        std::string text = "Averg=";
        AppendMean(text, m_sums.hum, kNoHumidity);
        text += ',';
        AppendMean(text, m_sums.tem, kNoTemperature);
        UniqueFd fd = OpenRegular(folder / "Avg.cvs", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!fd.ok()) return;
        WriteAt(fd.get(), 0, text);
    }

  private:
    HourSums m_sums;
};

// Average of the Avg.cvs files in the numbered subfolders first..last.
void SaveAvgOfSubfolders(const fs::path& folder, int first, int last) {
    Averager avg;
    for (int i = first; i <= last; ++i)
        avg.Add(ReadAvgMeans(folder / std::to_string(i) / "Avg.cvs"));
    avg.WriteTo(folder);
}

// The folders below `folder` named by a number in [low, high] as the history names
// them (no leading zeros), newest first.
std::vector<std::pair<int, fs::path>> NumberedFolders(const fs::path& folder, int low, int high) {
    std::vector<std::pair<int, fs::path>> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        int n = 0;
        const auto [ptr, err] = std::from_chars(name.data(), name.data() + name.size(), n);
        if (err != std::errc{} || ptr != name.data() + name.size() || n < low || n > high ||
            std::to_string(n) != name)
            continue;
        std::error_code dirEc;
        if (it->is_directory(dirEc)) found.emplace_back(n, it->path());
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    return found;
}

std::optional<timespec> Modified(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtim;
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// folder/Avg.cvs exists and is newer than every named file it is made from. A tie
// counts as stale: file times are coarse, and writing an average again is harmless.
template <typename Names> bool AverageUpToDate(const fs::path& folder, Names sources) {
    const auto avg = Modified(folder / "Avg.cvs");
    if (!avg) return false;
    for (const fs::path& source : sources) {
        const auto m = Modified(folder / source);
        if (m && !Before(*m, *avg)) return false;
    }
    return true;
}

// first/<leaf> .. last/<leaf>, or first<leaf> .. last<leaf> when leaf starts with '.'.
std::vector<fs::path> NumberedSources(int first, int last, const std::string& leaf) {
    std::vector<fs::path> names;
    for (int i = first; i <= last; ++i)
        names.emplace_back(leaf[0] == '.' ? std::to_string(i) + leaf : std::to_string(i) + "/" + leaf);
    return names;
}

// Writes the averages of the finished days, months and years before `poll` that are
// missing or stale, walking back from the newest and stopping at the first of each
// level that is up to date: what a rollover missed (the station was off, or it
// stopped between two levels) is written, and a long history is not walked each time.
void WriteMissingAverages(const fs::path& sensorFolder, const SystemTime& poll) {
    static const std::vector<fs::path> kHourFiles = NumberedSources(0, 23, ".cvs");
    static const std::vector<fs::path> kDayAverages = NumberedSources(1, 31, "Avg.cvs");
    static const std::vector<fs::path> kMonthAverages = NumberedSources(1, 12, "Avg.cvs");

    const int pollMonthKey = poll.wYear * 100 + poll.wMonth;
    const int pollDayKey = pollMonthKey * 100 + poll.wDay;
    const auto years = NumberedFolders(sensorFolder, 1, 9999);

    [&] {
        for (const auto& [year, yearFolder] : years)
            for (const auto& [month, monthFolder] : NumberedFolders(yearFolder, 1, 12))
                for (const auto& [day, dayFolder] : NumberedFolders(monthFolder, 1, 31)) {
                    if ((year * 100 + month) * 100 + day >= pollDayKey) continue;
                    if (AverageUpToDate(dayFolder, kHourFiles)) return;
                    SaveLastDayAvg(dayFolder);
                }
    }();
    [&] {
        for (const auto& [year, yearFolder] : years)
            for (const auto& [month, monthFolder] : NumberedFolders(yearFolder, 1, 12)) {
                if (year * 100 + month >= pollMonthKey) continue;
                if (AverageUpToDate(monthFolder, kDayAverages)) return;
                SaveLastMonthAvg(monthFolder);
            }
    }();
    for (const auto& [year, yearFolder] : years) {
        if (year >= poll.wYear) continue;
        if (AverageUpToDate(yearFolder, kMonthAverages)) break;
        SaveLastYearAvg(yearFolder);
    }
}

} // namespace

namespace {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
};

// The file a name leads to. Its times are not asked for: a file whose times were read
// gets fine-grained ones at its next write, which then costs an inode update on disk
// every time.
bool LookUp(const fs::path& file, FileIdentity& id) {
    struct statx sx {};
    if (::statx(AT_FDCWD, file.c_str(), 0, STATX_TYPE | STATX_INO | STATX_SIZE, &sx) == 0) {
        if ((sx.stx_mask & (STATX_INO | STATX_SIZE)) != (STATX_INO | STATX_SIZE)) return false;
        id = {makedev(sx.stx_dev_major, sx.stx_dev_minor), static_cast<ino_t>(sx.stx_ino),
              static_cast<off_t>(sx.stx_size)};
        return true;
    }
    if (errno != ENOSYS) return false;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    id = {st.st_dev, st.st_ino, st.st_size};
    return true;
}

} // namespace

bool IsValidHumidity(double h) {
    return !std::isnan(h) && h < kHumidityLimit;
}

bool IsValidTemperature(double t) {
    return !std::isnan(t) && t < kTemperatureLimit;
}

fs::path HourFilePath(const fs::path& sensorFolder, const SystemTime& t) {
    return sensorFolder / std::to_string(t.wYear) / std::to_string(t.wMonth) / std::to_string(t.wDay) /
           (std::to_string(t.wHour) + ".cvs");
}

bool ParseNormalisedReading(std::string_view reading, double& h, double& t) {
    // By field, not by position: the sensor number in front may have more than two digits.
    const std::size_t space = reading.find(' ');
    const std::size_t comma = space == std::string_view::npos ? space : reading.find(',', space + 1);
    std::string_view humText, temText;
    if (comma != std::string_view::npos) {
        humText = reading.substr(space + 1, comma - space - 1);
        temText = reading.substr(comma + 1);
        temText = temText.substr(0, std::min(temText.find_first_of("\r\n"), temText.size()));
    }
    const auto hum = ParseDecimal(humText);
    const auto tem = ParseDecimal(temText);
    h = hum.value_or(kNaN);
    t = tem.value_or(kNaN);
    return hum && tem;
}

struct HourMeanCache::Impl {
    // The file as this cache left it, and the descriptor it was written through.
    struct Entry {
        std::optional<UniqueFd> fd;
        bool trusted = false; // id and sums are the file as last written
        FileIdentity id;
        HourSums sums;
        std::chrono::steady_clock::time_point used;
    };
    // A sensor moves to a new file every hour: the old one is closed once it has been idle
    // this long, and the number open stays bounded whatever the polls.
    static constexpr std::size_t kMaxEntries = 256;
    static constexpr std::chrono::seconds kIdleClose{120};
    static constexpr std::chrono::seconds kSweepEvery{10};

    std::mutex lock;
    std::unordered_map<std::string, Entry> entries;  // guarded by lock
    std::chrono::steady_clock::time_point lastSweep; // guarded by lock

    // The entry for a file, made (never trusted) when it is new.
    Entry& Slot(const std::string& path, std::chrono::steady_clock::time_point now) {
        if (now - lastSweep >= kSweepEvery) {
            lastSweep = now;
            std::erase_if(entries, [&](const auto& e) { return now - e.second.used >= kIdleClose; });
        }
        auto it = entries.find(path);
        if (it == entries.end()) {
            if (entries.size() >= kMaxEntries)
                entries.erase(
                    std::min_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
                        return a.second.used < b.second.used;
                    }));
            it = entries.try_emplace(path).first;
        }
        it->second.used = now;
        return it->second;
    }

    static bool Same(const Entry& e, const FileIdentity& id) {
        return e.trusted && e.id.device == id.device && e.id.inode == id.inode && e.id.size == id.size;
    }
};

HourMeanCache::HourMeanCache() : m_impl(std::make_unique<Impl>()) {}
HourMeanCache::~HourMeanCache() = default;

void HourMeanCache::CloseAll() {
    std::lock_guard held(m_impl->lock);
    m_impl->entries.clear();
}

void HourMeanCache::CloseIdle(std::chrono::milliseconds idle) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard held(m_impl->lock);
    for (auto& [path, entry] : m_impl->entries)
        if (now - entry.used >= idle) entry.fd.reset();
}

std::size_t HourMeanCache::OpenFiles() const {
    std::lock_guard held(m_impl->lock);
    return static_cast<std::size_t>(
        std::count_if(m_impl->entries.begin(), m_impl->entries.end(),
                      [](const auto& e) { return e.second.fd && e.second.fd->ok(); }));
}

namespace {

// The record for a reading: "mm:ss " + 14 characters of buf, blank padded, + CR LF.
std::string HourRecord(const char* buf, std::uint32_t len, std::uint16_t minute, std::uint16_t second) {
    std::string record;
    record.reserve(kHourRecordSize);
    AppendTwoDigits(record, minute);
    record += ':';
    AppendTwoDigits(record, second);
    record += ' ';
    const std::size_t copied = buf ? std::min<std::size_t>(len, kRecordReadingSize) : 0;
    if (copied > 0) record.append(buf, copied);
    record.append(kRecordReadingSize - copied, ' ');
    record += "\r\n";
    return record;
}

// Where the next record of an hour file of `length` bytes goes, blank padding included.
std::size_t RecordsEnd(std::size_t length) {
    const std::size_t end = length < kHourMinHeadSize ? kHourHeadSize : std::max(length, kHourHeadSize);
    const std::size_t torn = (end - kHourHeadSize) % kHourRecordSize;
    return torn == 0 ? end : end + kHourRecordSize - torn;
}

// Appends record to the open hour file of `length` bytes whose records sum to sums,
// and rewrites its head. False when the file is as it was.
bool AppendRecord(int fd, std::size_t length, HourSums& sums, std::string record) {
    sums.AddRecord(record);
    // A file without a head gets its first record right after the new head.
    const std::size_t end = length < kHourMinHeadSize ? kHourHeadSize : std::max(length, kHourHeadSize);
    // Readers take records at fixed places after the head. A body that is not whole
    // records (torn by a crash, or shifted) is padded with blanks up to the next place,
    // or this record and every later one of the hour would be lost to them.
    const std::size_t torn = (end - kHourHeadSize) % kHourRecordSize;
    if (torn != 0) record.insert(0, kHourRecordSize - torn, ' ');
    // The record first, then the head that counts it. A write that fails (a full disk
    // fails one part-way) is taken back, so the file stays a head plus whole records: a
    // partial record would shift every later one.
    if (WriteAt(fd, static_cast<off_t>(end), record) && WriteAt(fd, 0, HourHead(sums))) return true;
    [[maybe_unused]] const int restored = ::ftruncate(fd, static_cast<off_t>(length));
    return false;
}

} // namespace

bool SaveCached(const char* buf, std::uint32_t len, const fs::path& hourFile, std::uint16_t minute,
                std::uint16_t second, HourMeanCache& cache, bool create) {
    HourMeanCache::Impl& impl = *cache.m_impl;
    std::lock_guard held(impl.lock);
    // The descriptor is used only while the name still leads to its file: a file deleted,
    // replaced or moved away with its folder is never written through a stale handle.
    FileIdentity id;
    if (!LookUp(hourFile, id) && (!create || !CheckAndCreateUnicodeFile(hourFile) || !LookUp(hourFile, id))) {
        impl.entries.erase(hourFile.native());
        return false;
    }
    HourMeanCache::Impl::Entry& entry = impl.Slot(hourFile.native(), std::chrono::steady_clock::now());
    if (!entry.fd || !entry.fd->ok() || entry.id.device != id.device || entry.id.inode != id.inode) {
        entry.fd.emplace(OpenRegular(hourFile, O_RDWR));
        struct stat st {};
        if (!entry.fd->ok() || ::fstat(entry.fd->get(), &st) != 0) {
            impl.entries.erase(hourFile.native());
            return false;
        }
        id = {st.st_dev, st.st_ino, st.st_size};
        entry.trusted = false;
    }
    const int fd = entry.fd->get();
    const auto length = static_cast<std::size_t>(id.size);
    HourSums sums = HourMeanCache::Impl::Same(entry, id) ? entry.sums : ReadHourSums(fd, length);
    entry.trusted = false;
    const std::size_t before = RecordsEnd(length);
    if (!AppendRecord(fd, length, sums, HourRecord(buf, len, minute, second))) return false;
    // No second look at the file: its size is known, and another writer that changed it
    // changed its size (a record is appended or the file is written anew).
    entry.trusted = true;
    entry.id = {id.device, id.inode, static_cast<off_t>(before + kHourRecordSize)};
    entry.sums = sums;
    return true;
}

bool SaveComRevData(const char* buf, std::uint32_t len, const fs::path& hourFile, std::uint16_t minute,
                    std::uint16_t second, HourMeanCache* cache) {
    if (cache) return SaveCached(buf, len, hourFile, minute, second, *cache, false);
    UniqueFd fd = OpenRegular(hourFile, O_RDWR);
    if (!fd.ok()) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return false;
    const auto length = static_cast<std::size_t>(st.st_size);
    HourSums sums = ReadHourSums(fd.get(), length);
    return AppendRecord(fd.get(), length, sums, HourRecord(buf, len, minute, second));
}

bool StoreReading(const char* buf, std::uint32_t len, const fs::path& hourFile, std::uint16_t minute,
                  std::uint16_t second, HourMeanCache& cache) {
    return SaveCached(buf, len, hourFile, minute, second, cache, true);
}

void SaveLastDayAvg(const fs::path& dayFolder) {
    Averager avg;
    for (int hour = 0; hour <= 23; ++hour)
        avg.Add(ReadHourMeans(dayFolder / (std::to_string(hour) + ".cvs")));
    avg.WriteTo(dayFolder);
}

void SaveLastMonthAvg(const fs::path& monthFolder) {
    SaveAvgOfSubfolders(monthFolder, 1, 31);
}

void SaveLastYearAvg(const fs::path& yearFolder) {
    SaveAvgOfSubfolders(yearFolder, 1, 12);
}

void CheckNeedSaveAvg(const fs::path& sensorFolder, std::uint16_t lastYear, std::uint16_t lastMonth,
                      std::uint16_t lastDay, std::uint16_t /*lastHour*/, std::uint16_t /*lastMinute*/,
                      std::uint16_t /*lastSecond*/, const SystemTime& poll) {
    if (lastYear == poll.wYear && lastMonth == poll.wMonth && lastDay == poll.wDay) return;
    WriteMissingAverages(sensorFolder, poll);
}

} // namespace hygro

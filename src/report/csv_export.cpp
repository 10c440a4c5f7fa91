/*
 * Turns history records into CSV text and streams it to a file descriptor. The row helpers write
 * the local time with its UTC offset, the sensor's number and quoted name, and values with one
 * decimal. ExportCsv calls ReadHistory once per sensor and gathers the rows in one string buffer,
 * which WriteAll flushes each time the buffer reaches kBufferSize and once more at the end.
 * ExportCsvFile runs this into a TempFile beside the target and only Commit renames that file into
 * place; on any other path the destructor deletes it, so the target keeps its earlier contents.
 */
#include "report/csv_export.h"

#include "report/units.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hygro {

namespace {

namespace fs = std::filesystem;

// Flush threshold for the row buffer; a row is appended before the size check, so the buffer can
// pass this by up to one row before it is written.
constexpr std::size_t kBufferSize = 1 << 16;

// Writes v in decimal, zero-padded on the left to at least width digits: the digits come out
// backwards into text and are copied in reverse. Example: v=7 with width 2 gives "07"; v=0 with
// width 1 gives "0", because the do-while runs at least once.
void AppendDigits(std::string& out, unsigned v, int width) {
    char text[12];
    int n = 0;
    do {
        text[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 || n < width);
    while (n > 0)
        out += text[--n];
}

// One decimal, no plus sign, no leading zeros: "45.6", "-5.2", "0.0".
void AppendTenths(std::string& out, double v) {
    // Rounding to whole tenths first keeps the integer part and the decimal consistent: 45.64
    // becomes 456 and prints "45.6", and -5.16 becomes -52 and prints "-5.2". A value that rounds
    // to zero from below, such as -0.04, gives 0 and prints "0.0" with no sign.
    const long long tenths = std::llround(v * 10.0);
    if (tenths < 0) out += '-';
    const unsigned long long abs =
        tenths < 0 ? static_cast<unsigned long long>(-tenths) : static_cast<unsigned long long>(tenths);
    // The integer part is padded to width 1, so it is never empty ("0.5"), and the last digit of
    // the tenths count becomes the single decimal.
    AppendDigits(out, static_cast<unsigned>(abs / 10), 1);
    out += '.';
    out += static_cast<char>('0' + abs % 10);
}

// The UTC offset is written as ±hh:mm and its leftover seconds are dropped. Example: 3600 gives
// "+01:00", -16200 gives "-04:30" (16200/3600 = 4 and 16200/60 % 60 = 30), and 0 gives "+00:00".
void AppendTime(std::string& out, const HistoryRecord& r) {
    const SystemTime& t = r.local;
    AppendDigits(out, t.wYear, 4);
    out += '-';
    AppendDigits(out, t.wMonth, 2);
    out += '-';
    AppendDigits(out, t.wDay, 2);
    out += 'T';
    AppendDigits(out, t.wHour, 2);
    out += ':';
    AppendDigits(out, t.wMinute, 2);
    out += ':';
    AppendDigits(out, t.wSecond, 2);
    const int offset = r.utcOffsetSeconds;
    out += offset < 0 ? '-' : '+';
    const auto abs = static_cast<unsigned>(offset < 0 ? -offset : offset);
    AppendDigits(out, abs / 3600, 2);
    out += ':';
    AppendDigits(out, abs / 60 % 60, 2);
}

// Everything the buffer holds to fd; false (errno set) when the write fails.
bool WriteAll(int fd, std::string& buf) {
    const char* p = buf.data();
    std::size_t left = buf.size();
    while (left > 0) {
        // write may take only part of the data, so the loop moves past what was written and
        // retries the rest. EINTR is retried; any other error returns with buf still holding all
        // of its text.
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The buffer is cleared only after every byte is out, so the same string is reused for the
    // next batch.
    buf.clear();
    return true;
}

// The temporary file until it is renamed to the target, removed if it never is.
class TempFile {
  public:
    // The temporary name is the target's folder plus a dot-prefixed copy of its file name, with
    // six X's that mkostemp replaces in place. The file therefore sits on the target's file
    // system, where rename can replace the target. When creation fails, m_path stays empty and the
    // destructor removes nothing.
    explicit TempFile(const fs::path& target) {
        std::string name = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
        m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (m_fd >= 0) m_path = name;
    }
    // Runs on every exit from ExportCsvFile. After a successful Commit both members are cleared
    // and nothing happens; otherwise the descriptor is closed and the partial file is deleted.
    ~TempFile() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return m_fd; }

    // Readable by others like any export (mkstemp makes it private), on disk before it
    // takes the target's name.
    bool Commit(const fs::path& target) {
        if (::fchmod(m_fd, 0644) != 0 || ::fsync(m_fd) != 0) return false;
        const int fd = m_fd;
        // m_fd is cleared before close, so the destructor never closes this descriptor a second
        // time, even when close reports an error.
        m_fd = -1;
        if (::close(fd) != 0) return false;
        // When rename fails, m_path is still set, so the destructor deletes the finished temporary
        // file and the target stays as it was.
        if (::rename(m_path.c_str(), target.c_str()) != 0) return false;
        m_path.clear();
        return true;
    }

  private:
    int m_fd = -1;
    std::string m_path;
};

// Must be called right after the call that failed, because anything in between may change errno.
std::string ErrnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

// Example: the name Cold room passes unchanged, while the name A "B", C is written as "A ""B"",
// C".
void AppendCsvField(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void AppendCsvHeader(std::string& out) {
    out += "time,sensor_number,sensor_name,humidity_percent,temperature_celsius,dew_point_celsius,valid\r\n";
}

namespace {

// The row from the value fields on; the time and sensor fields come before.
void AppendValues(std::string& out, const HistoryRecord& r) {
    // An invalid value leaves its field empty but keeps the comma, so every row has all seven
    // columns. The dew point field is also empty when DewPoint gives no result for two valid
    // values.
    if (r.humidityValid) AppendTenths(out, r.humidity);
    out += ',';
    if (r.temperatureValid) AppendTenths(out, r.temperature);
    out += ',';
    if (r.humidityValid && r.temperatureValid)
        if (const auto dew = DewPoint(r.temperature, r.humidity)) AppendTenths(out, *dew);
    out += ',';
    if (r.humidityValid && r.temperatureValid)
        out += "true";
    else if (r.humidityValid)
        out += "temperature invalid";
    else if (r.temperatureValid)
        out += "humidity invalid";
    else
        out += "false";
    out += "\r\n";
}

// Builds the ",number,name," middle part once per sensor, so ExportCsv does not quote the name
// again for every row.
std::string SensorFields(const ExportSensor& sensor) {
    std::string s = ",";
    s += std::to_string(sensor.number);
    s += ',';
    AppendCsvField(s, sensor.name);
    s += ',';
    return s;
}

} // namespace

// Produces the same row layout that ExportCsv writes, for callers that build CSV one record at a
// time.
void AppendCsvRow(std::string& out, const ExportSensor& sensor, const HistoryRecord& record) {
    AppendTime(out, record);
    out += SensorFields(sensor);
    AppendValues(out, record);
}

ExportResult ExportCsv(int fd, const std::vector<ExportSensor>& sensors, const LocalDateTime& from,
                       const LocalDateTime& to, const ReadControl& control) {
    ExportResult result;
    std::string buf;
    buf.reserve(kBufferSize + 512);
    AppendCsvHeader(buf);
    bool failed = false;
    // The loop stops at the first write failure. The sink sets failed and returns false, which
    // ends ReadHistory early with Stopped.
    for (std::size_t i = 0; i < sensors.size() && !failed; ++i) {
        const std::string sensorFields = SensorFields(sensors[i]);
        // Each sensor gets its own ReadControl that shares the cancel check. Its progress callback
        // maps sensor i's fraction f onto the whole export: with 4 sensors, f=0.5 on sensor 1
        // reports (1+0.5)/4 = 0.375.
        ReadControl part;
        part.cancelled = control.cancelled;
        if (control.progress)
            part.progress = [&, i](double f) {
                control.progress((static_cast<double>(i) + f) / static_cast<double>(sensors.size()));
            };
        const ReadStatus status = ReadHistory(
            sensors[i].folder, from, to,
            [&](const HistoryRecord& r) {
                AppendTime(buf, r);
                buf += sensorFields;
                AppendValues(buf, r);
                ++result.rows;
                // The buffer is written only once it reaches kBufferSize, so a small export makes
                // a single write at the end.
                if (buf.size() >= kBufferSize && !WriteAll(fd, buf)) {
                    failed = true;
                    return false;
                }
                return true;
            },
            part);
        // On cancellation the buffered rows are not written; under ExportCsvFile the temporary
        // file is then deleted.
        if (status == ReadStatus::Cancelled) {
            result.status = ExportStatus::Cancelled;
            return result;
        }
    }
    // Stopped comes only from the sink returning false on a write failure, so failed already
    // covers it. rows counts every row that was buffered, including any that a failed write lost.
    if (failed || !WriteAll(fd, buf)) {
        result.status = ExportStatus::Failed;
        result.error = ErrnoText("write");
    }
    return result;
}

ExportResult ExportCsvFile(const fs::path& target, const std::vector<ExportSensor>& sensors,
                           const LocalDateTime& from, const LocalDateTime& to, const ReadControl& control) {
    TempFile temp(target);
    if (temp.fd() < 0)
        return {ExportStatus::Failed, 0, ErrnoText("cannot create a file beside " + target.string())};
    ExportResult result = ExportCsv(temp.fd(), sensors, from, to, control);
    // Cancelled and Failed return without Commit, so TempFile's destructor deletes the partial
    // file.
    if (result.status != ExportStatus::Done) return result;
    if (!temp.Commit(target)) {
        result.status = ExportStatus::Failed;
        result.error = ErrnoText("cannot write " + target.string());
    }
    return result;
}

} // namespace hygro

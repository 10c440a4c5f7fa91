// Shared by the stored-file targets: one scratch folder per process, the framing that
// turns an input into history files, and checks of what the writers promise.
//
// Tree framing, used by the average and chart targets: entries until the input ends,
//   kind, a, b, c, length (2 bytes, little-endian), length bytes of content.
// kind picks what the entry is (see EntryPath), a/b/c its month, day and hour; the
// content is cut at the end of the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

// For the targets' own checks: their branches would only steer the fuzzer towards
// inputs that differ in what the checker sees, and instrumented they cost most of a run.
#define HYGRO_FUZZ_UNCOVERED __attribute__((no_sanitize("coverage")))

namespace hygro::fuzz {

namespace fs = std::filesystem;

inline void RemoveScratch();

// Any failure of the harness itself, or of a promise, ends the run loudly and says where.
// The crash exit skips destructors, so the scratch folder goes first.
inline void Check(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "broken promise at %s:%d\n", file, line);
    RemoveScratch();
    std::abort();
}

// A private folder under /dev/shm (memory, so runs stay fast and no disk fills), made at
// the first use and removed at exit or by a failed check (a sanitizer report, a time-out
// or a kill leaves it behind); Clear() empties it between runs.
class Scratch {
  public:
    static Scratch& Get() {
        static Scratch s;
        return s;
    }
    const fs::path& Root() const { return m_root; }
    void Clear() const {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(m_root, ec))
            fs::remove_all(e.path(), ec);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

  private:
    Scratch() {
        std::error_code ec;
        const fs::path base =
            fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string name = (base / "hygro-fuzz-storage-XXXXXX").string();
        Check(::mkdtemp(name.data()) != nullptr);
        m_root = name;
    }
    fs::path m_root;
};

inline void RemoveScratch() {
    std::error_code ec;
    fs::remove_all(Scratch::Get().Root(), ec);
}

inline void WriteBytes(const fs::path& file, std::string_view bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Check(fd >= 0);
    Check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

inline std::string ReadBytes(const fs::path& file) {
    std::string out;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[8192];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// Reads an input front to back; past the end every byte is 0 and every run empty.
class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t size)
        : m_data(reinterpret_cast<const char*>(data)), m_size(size) {}
    bool Empty() const { return m_pos >= m_size; }
    std::uint8_t Byte() { return m_pos < m_size ? static_cast<std::uint8_t>(m_data[m_pos++]) : 0; }
    std::uint16_t Word() {
        const unsigned lo = Byte();
        return static_cast<std::uint16_t>(lo | (unsigned{Byte()} << 8));
    }
    std::string_view Bytes(std::size_t n) {
        n = std::min(n, m_size - std::min(m_pos, m_size));
        const std::string_view s(m_data + m_pos, n);
        m_pos += n;
        return s;
    }
    std::string_view Rest() { return Bytes(m_size); }

  private:
    const char* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// ---- tree framing ---------------------------------------------------------------------

enum class Kind : std::uint8_t { Hour, DayAvg, MonthAvg, YearAvg, Folder, Count };

struct Entry {
    Kind kind = Kind::Hour;
    std::uint8_t a = 0, b = 0, c = 0;
    std::string content;
};

// A number as a folder or file name: the station's own spelling, or (high bit) with a
// leading zero, which the station never writes and must not read as the same thing.
inline std::string Name(std::uint8_t v, int modulo) {
    const std::string n = std::to_string((v & 0x7F) % modulo);
    return (v & 0x80) ? "0" + n : n;
}

// Relative to the sensor folder, in the given year (a year average in one of the ten
// from it). Months 0..13, days 0..32, hours 0..25, so names just outside the calendar
// occur too. A Folder entry is a folder where kind
// (content[0]) would put a file.
inline fs::path EntryPath(const Entry& e, int year) {
    const fs::path month = fs::path(std::to_string(year)) / Name(e.a, 14);
    const fs::path day = month / Name(e.b, 33);
    switch (e.kind) {
    case Kind::Hour:
        return day / (Name(e.c, 26) + ".cvs");
    case Kind::DayAvg:
        return day / "Avg.cvs";
    case Kind::MonthAvg:
        return month / "Avg.cvs";
    case Kind::YearAvg:
        return fs::path(std::to_string(year + e.c % 10)) / "Avg.cvs";
    default:
        break;
    }
    Entry as = e;
    as.kind = static_cast<Kind>(e.content.empty() ? 0 : static_cast<std::uint8_t>(e.content[0]) % 4);
    return EntryPath(as, year);
}

inline std::vector<Entry> ReadEntries(Reader& in, std::size_t maxEntries = 48) {
    std::vector<Entry> out;
    while (!in.Empty() && out.size() < maxEntries) {
        Entry e;
        e.kind = static_cast<Kind>(in.Byte() % static_cast<unsigned>(Kind::Count));
        e.a = in.Byte();
        e.b = in.Byte();
        e.c = in.Byte();
        e.content = std::string(in.Bytes(in.Word()));
        out.push_back(std::move(e));
    }
    return out;
}

inline std::string PackEntry(const Entry& e) {
    std::string s;
    s += static_cast<char>(e.kind);
    s += static_cast<char>(e.a);
    s += static_cast<char>(e.b);
    s += static_cast<char>(e.c);
    s += static_cast<char>(e.content.size() & 0xFF);
    s += static_cast<char>(e.content.size() >> 8);
    return s + e.content;
}

// Lays the entries out under sensor; a later entry at a taken path is skipped, and so
// is one whose folders cannot be made (a file stands in the way).
inline void WriteEntries(const fs::path& sensor, const std::vector<Entry>& entries, int year) {
    for (const auto& e : entries) {
        const fs::path p = sensor / EntryPath(e, year);
        std::error_code ec;
        fs::create_directories(p.parent_path(), ec);
        if (ec || fs::exists(fs::symlink_status(p, ec))) continue;
        if (e.kind == Kind::Folder)
            fs::create_directory(p, ec);
        else
            WriteBytes(p, e.content);
    }
}

// ---- shapes the writers promise --------------------------------------------------------

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "%+05.1lf" as the station writes it.
inline bool IsMeanText(std::string_view s) {
    return s.size() == 5 && (s[0] == '+' || s[0] == '-') && IsDigit(s[1]) && IsDigit(s[2]) && s[3] == '.' &&
           IsDigit(s[4]);
}

inline bool IsWellFormedHourHead(std::string_view f) {
    if (f.size() < 36) return false;
    for (int i : {6, 7, 8, 9, 11, 12, 13, 14})
        if (!IsDigit(f[i])) return false;
    return f.substr(0, 6) == "Count=" && f[10] == ',' && f.substr(15, 8) == "\r\nAverg=" &&
           IsMeanText(f.substr(23, 5)) && f[28] == ',' && IsMeanText(f.substr(29, 5)) &&
           f.substr(34, 2) == "\r\n";
}

inline bool IsWellFormedAvg(std::string_view f) {
    return f.size() == 17 && f.substr(0, 6) == "Averg=" && IsMeanText(f.substr(6, 5)) && f[11] == ',' &&
           IsMeanText(f.substr(12, 5));
}

} // namespace hygro::fuzz

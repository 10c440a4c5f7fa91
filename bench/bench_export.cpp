// CSV export of one sensor's year of hour files at the shortest poll interval (10 s:
// 3 153 600 readings), into /dev/null (the reading and formatting alone) and into a file
// beside the target (with the rename and the flush to disk), beside a month of the same
// history: rows per second and the peak resident memory of each run. The history is
// written first, outside the timing; the page cache holds it for every run.
//
//   build/bench_export [runs]      (default 3; medians)
#include "bench_support.h"
#include "report/csv_export.h"
#include "support/times.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kYear = 2025;
constexpr int kPollSeconds = 10;
constexpr double kTargetRowsPerSecond = 1e6;

int DaysIn(int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return kDays[month - 1];
}

// A year of hour files as the station writes them, with values that move.
std::uint64_t WriteYear(const fs::path& folder) {
    std::uint64_t records = 0;
    std::string bytes;
    char rec[32];
    for (int m = 1; m <= 12; ++m)
        for (int d = 1; d <= DaysIn(m); ++d) {
            const fs::path day = folder / std::to_string(kYear) / std::to_string(m) / std::to_string(d);
            fs::create_directories(day);
            for (int h = 0; h < 24; ++h) {
                bytes = "Count=0360,0360\r\nAverg=+50.0,+20.0\r\n";
                for (int s = 0; s < 3600; s += kPollSeconds) {
                    const int n = d * 24 + h + s;
                    std::snprintf(rec, sizeof rec, "%02d:%02d 01 %+05.1f,%+05.1f\r\n", s / 60, s % 60,
                                  30.0 + n % 600 * 0.1, -10.0 + n % 400 * 0.1);
                    bytes += rec;
                    ++records;
                }
                std::ofstream(day / (std::to_string(h) + ".cvs"), std::ios::binary) << bytes;
            }
        }
    return records;
}

// Peak resident memory since the last reset, in KiB (VmHWM).
long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Starts the peak again from the current resident size.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Figures {
    double rowsPerSecond = 0;
    long peakKiB = 0;
    std::uint64_t rows = 0;
};

template <typename Fn> Figures Measure(Fn&& run) {
    ResetPeak();
    const auto start = Clock::now();
    const hygro::ExportResult r = run();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.status != hygro::ExportStatus::Done) {
        std::fprintf(stderr, "export failed: %s\n", r.error.c_str());
        std::exit(1);
    }
    return {static_cast<double>(r.rows) / seconds, PeakKiB(), r.rows};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

hygro::LocalDateTime At(int month, int day, int hour, int minute, int second) {
    return hygro::test::At(kYear, month, day, hour, minute, second);
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path dir = hygro::bench::BenchDir("export");
    const fs::path folder = dir / "sensor";
    std::printf("writing %d's hour files at a %d s poll ...\n", kYear, kPollSeconds);
    const std::uint64_t written = WriteYear(folder);
    std::printf("%llu readings in %d hour files; TZ=%s; %d runs, medians\n\n",
                static_cast<unsigned long long>(written), 365 * 24,
                std::getenv("TZ") ? std::getenv("TZ") : "(system)", runs);

    const std::vector<hygro::ExportSensor> sensors{{1, "Cold room, \"north\"", folder}};
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const fs::path target = dir / "export.csv";

    struct Case {
        const char* name;
        hygro::LocalDateTime from, to;
        bool toFile;
        bool target;
    };
    const Case cases[] = {
        {"year -> /dev/null", At(1, 1, 0, 0, 0), At(12, 31, 23, 59, 59), false, true},
        {"year -> file (temp + fsync + rename)", At(1, 1, 0, 0, 0), At(12, 31, 23, 59, 59), true, true},
        {"month (March) -> /dev/null", At(3, 1, 0, 0, 0), At(3, 31, 23, 59, 59), false, false},
        {"month (March) -> file", At(3, 1, 0, 0, 0), At(3, 31, 23, 59, 59), true, false},
    };
    std::printf("%-38s | %9s | %11s | %14s | %s\n", "case", "rows", "rows/s", "peak RSS (KiB)",
                "target >= 1M rows/s");
    for (const Case& c : cases) {
        std::vector<double> rates, peaks;
        std::uint64_t rows = 0;
        for (int i = 0; i < runs; ++i) {
            const Figures f = Measure([&] {
                return c.toFile ? hygro::ExportCsvFile(target, sensors, c.from, c.to)
                                : hygro::ExportCsv(devNull, sensors, c.from, c.to);
            });
            rates.push_back(f.rowsPerSecond);
            peaks.push_back(static_cast<double>(f.peakKiB));
            rows = f.rows;
        }
        const double rate = Median(rates);
        std::printf("%-38s | %9llu | %11.0f | %14.0f | %s\n", c.name, static_cast<unsigned long long>(rows),
                    rate, Median(peaks), c.target ? (rate >= kTargetRowsPerSecond ? "yes" : "NO") : "");
    }
    std::printf("\npeak RSS: VmHWM after resetting it (clear_refs 5) before each run; the same for a month\n"
                "and a year shows memory independent of the span\n");
    ::close(devNull);
    fs::remove_all(dir);
    return 0;
}

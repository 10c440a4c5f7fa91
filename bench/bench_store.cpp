// The station's store path beside rrdtool's C API, in one run: 99 sensors polled every
// second for an hour (23:30 to 00:30, so an hour and a day roll over), each reading
// stored as the receive path stores it, with the log lines the station writes for it
// (send, receive, save, show). The log is drained before the clock stops.
//
//   build/bench_store [seconds]      (default 3600 polls per sensor)
#include "acq/history_files.h"
#include "bench_support.h"
#include "util/file_opt.h"
#include "util/format.h"
#include "util/kx_log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifdef HYGROLOG_HAVE_RRD
#include <rrd.h>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSensors = 99;
// The figures of the store path as it was before the hour files were kept open and the
// log written in batches: this bench built against that code, on the same 2-core
// machine, medians of three runs of 99 x 3600 (store, store with log lines, rrdtool).
constexpr double kBeforeStore = 57763;
constexpr double kBeforeStoreWithLog = 22065;
constexpr double kBeforeRrd = 36233;
constexpr const char* kBeforeDate = "2026-12-13";

std::tm PollTm(int second) {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 10;
    tm.tm_hour = 23;
    tm.tm_min = 30;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    std::mktime(&tm);
    return tm;
}

// A normalised reading that moves, so the means are real work.
std::string Reading(int sensor, int second) {
    return hygro::Format("%02d %+05.1lf,%+05.1lf\r\n", sensor + 1, 40.0 + (second + sensor) % 200 * 0.1,
                         20.0 + (second * 7 + sensor) % 90 * 0.1);
}

// What the receive path does with one reading of sensor `s` for the history and the log.
// Like the station, each sensor's folder and current hour file are worked out once per
// hour, not per reading.
struct Station {
    fs::path dataPath;
    bool withLog = false;
    hygro::HourMeanCache hourMeans;
    std::vector<hygro::SystemTime> last = std::vector<hygro::SystemTime>(kSensors);
    struct Files {
        std::string name;
        fs::path folder, hourFile;
        int hourKey = -1;
    };
    std::vector<Files> files = std::vector<Files>(kSensors);

    void Store(int s, const hygro::SystemTime& poll, const std::string& reading) {
        Files& f = files[static_cast<std::size_t>(s)];
        const int hourKey = ((poll.wYear * 13 + poll.wMonth) * 32 + poll.wDay) * 24 + poll.wHour;
        if (f.hourKey != hourKey) {
            f.name = "Sensor" + std::to_string(s + 1);
            f.folder = dataPath / f.name;
            f.hourFile = hygro::HourFilePath(f.folder, poll);
            f.hourKey = hourKey;
        }
        if (withLog) {
            hygro::AddLogInfo(hygro::Format("Udp Send 10.0.0.%d:5000 Success !data:R", s + 2));
            hygro::AddLogInfo(hygro::Format("Udp %s Rev From:10.0.0.%d:5000 Data:", f.name.c_str(), s + 2) +
                              reading.substr(3, 11));
        }
        double h = 0.0, t = 0.0;
        hygro::ParseNormalisedReading(reading, h, t);
        if (withLog) hygro::AddLogInfo("Save Folder:" + f.hourFile.string() + " Data:" + reading);
        if (!hygro::StoreReading(reading.c_str(), 16, f.hourFile, poll.wMinute, poll.wSecond, hourMeans)) {
            std::fprintf(stderr, "store failed: %s\n", f.hourFile.c_str());
            std::exit(1);
        }
        const hygro::SystemTime& l = last[static_cast<std::size_t>(s)];
        hygro::CheckNeedSaveAvg(f.folder, l.wYear, l.wMonth, l.wDay, l.wHour, l.wMinute, l.wSecond, poll);
        if (withLog) hygro::AddLogInfo(hygro::Format("Show [%d|%s|%.1lf, %.1lf]", s, f.name.c_str(), h, t));
        last[static_cast<std::size_t>(s)] = poll;
    }
};

double RunStation(const fs::path& dir, int seconds, bool withLog) {
    Station station;
    station.dataPath = dir / "data";
    station.withLog = withLog;
    if (withLog) {
        fs::create_directories(dir / "log");
        hygro::g_Log.SetPath(dir / "log");
    }
    hygro::SystemTime first;
    first.wYear = 2024, first.wMonth = 3, first.wDay = 10, first.wHour = 23, first.wMinute = 30;
    const auto start = Clock::now();
    for (int sec = 0; sec < seconds; ++sec) {
        hygro::SystemTime poll = hygro::AddMinutes(first, sec / 60);
        poll.wSecond = static_cast<std::uint16_t>(sec % 60);
        for (int s = 0; s < kSensors; ++s)
            station.Store(s, poll, Reading(s, sec));
    }
    if (withLog) hygro::g_Log.Flush();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return kSensors * static_cast<double>(seconds) / elapsed;
}

#ifdef HYGROLOG_HAVE_RRD
// rrd_update_r for every sensor and second, into rrds of a 1 s step keeping the
// seconds of an hour, the hours of a month and the days of a year.
std::optional<double> RunRrd(const fs::path& dir, int seconds) {
    std::tm firstTm = PollTm(0);
    const std::time_t first = std::mktime(&firstTm);
    std::vector<std::string> files;
    for (int s = 0; s < kSensors; ++s) {
        files.push_back((dir / ("sensor" + std::to_string(s + 1) + ".rrd")).string());
        const char* args[] = {"DS:hum:GAUGE:10:U:U", "DS:tem:GAUGE:10:U:U", "RRA:AVERAGE:0.5:1:3600",
                              "RRA:AVERAGE:0.5:3600:744", "RRA:AVERAGE:0.5:86400:366"};
        rrd_clear_error();
        if (rrd_create_r(files.back().c_str(), 1, first - 1, 5, args) != 0) {
            std::fprintf(stderr, "rrd_create_r: %s\n", rrd_get_error());
            return std::nullopt;
        }
    }
    const auto start = Clock::now();
    for (int sec = 0; sec < seconds; ++sec) {
        for (int s = 0; s < kSensors; ++s) {
            const std::string reading = Reading(s, sec);
            const std::string update =
                std::to_string(first + sec) + ":" + reading.substr(3, 5) + ":" + reading.substr(9, 5);
            const char* argv[] = {update.c_str()};
            if (rrd_update_r(files[static_cast<std::size_t>(s)].c_str(), nullptr, 1, argv) != 0) {
                std::fprintf(stderr, "rrd_update_r: %s\n", rrd_get_error());
                return std::nullopt;
            }
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return kSensors * static_cast<double>(seconds) / elapsed;
}
#endif

void Row(const char* name, double rate, std::optional<double> rrd, bool target) {
    std::printf("%-48s | %11.0f |", name, rate);
    if (rrd)
        std::printf(" %9.1f |", rate / *rrd);
    else
        std::printf(" %9s |", "-");
    if (!target || !rrd)
        std::printf(" %10s | %s\n", "", "");
    else
        std::printf(" %10.0f | %s\n", 10 * *rrd, rate >= 10 * *rrd ? "yes" : "NO");
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3600;
    const fs::path dir = hygro::bench::BenchDir("store");
    std::optional<double> rrd;
#ifdef HYGROLOG_HAVE_RRD
    fs::create_directories(dir / "rrd");
    rrd = RunRrd(dir / "rrd", seconds);
#else
    std::printf("librrd not found at configure time: the rrdtool side is skipped\n");
#endif
    const double store = RunStation(dir / "plain", seconds, false);
    const double storeLog = RunStation(dir / "log", seconds, true);
    hygro::g_Log.End();

    std::printf("%d sensors x %d readings each\n\n", kSensors, seconds);
    std::printf("%-48s | %11s | %9s | %10s | %s\n", "case", "readings/s", "x rrdtool", "target 10x", "met");
    if (rrd) Row("rrdtool C API (rrd_update_r)", *rrd, rrd, false);
    if (kBeforeStore > 0) {
        const std::string before = std::string("before (measured ") + kBeforeDate + ")";
        std::printf("%-48s | %11.0f | %9.1f |\n", ("rrdtool, " + before).c_str(), kBeforeRrd, 1.0);
        std::printf("%-48s | %11.0f | %9.1f |\n", ("store, " + before).c_str(), kBeforeStore,
                    kBeforeStore / kBeforeRrd);
        std::printf("%-48s | %11.0f | %9.1f |\n", ("store + log lines, " + before).c_str(),
                    kBeforeStoreWithLog, kBeforeStoreWithLog / kBeforeRrd);
    }
    Row("store path", store, rrd, false);
    Row("store path + 4 log lines per reading", storeLog, rrd, true);
    fs::remove_all(dir);
    return 0;
}

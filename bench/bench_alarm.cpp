// Figures for the alarm file: appends to a file already holding 10000 records, an
// append to a file with room, and the state check. Bytes written are what this process
// handed to write calls (/proc/self/io "wchar"), per append.
//
// Once full, each append used to drop the oldest record by moving the other 9999 one
// slot forward (330 KB written per alarmed reading); that append is kept here as
// ShiftAppend and measured in the same run, beside the block drop that replaced it.
#include "acq/alarm_file.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using hygro::bench::BenchDir;

// Bytes this process has passed to write(2) and friends so far; -1 when unknown.
long long WrittenBytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return -1;
}

hygro::SystemTime Nth(int k) {
    hygro::SystemTime t;
    t.wYear = 2026;
    t.wMonth = 1 + k / 100000 % 12;
    t.wDay = 1 + k / 3600 % 28;
    t.wHour = k / 3600 % 24;
    t.wMinute = k / 60 % 60;
    t.wSecond = k % 60;
    return t;
}

void Fill(const fs::path& file, int records) {
    for (int k = 0; k < records; ++k)
        hygro::AddSensorAlarmDataToFile(file, Nth(k), 85.0, 9.0);
}

// Bytes written per append once full, before and now, for the summary after the run.
double g_fullBefore = -1;
double g_fullNow = -1;

double Report(benchmark::State& state, long long writtenBefore) {
    const long long after = WrittenBytes();
    double perAppend = -1;
    if (writtenBefore >= 0 && after >= 0 && state.iterations() > 0) {
        perAppend = static_cast<double>(after - writtenBefore) / static_cast<double>(state.iterations());
        state.counters["bytes_written_per_append"] = perAppend;
    }
    state.SetItemsProcessed(state.iterations());
    return perAppend;
}

// The append to a full, intact file as it was: the whole file is read, every record but
// the oldest moves one slot forward and the new one takes the last slot.
bool ShiftAppend(const fs::path& file, const hygro::SystemTime& t) {
    char record[64];
    std::snprintf(record, sizeof record, "%04d-%02d-%02d %02d:%02d:%02d +85.0,+09.0\r\n", t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond);
    constexpr std::size_t kSize = hygro::kAlarmHeadSize + hygro::kMaxAlarmRecords * hygro::kAlarmRecordSize;
    constexpr std::size_t kKept = kSize - hygro::kAlarmHeadSize - hygro::kAlarmRecordSize;
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    std::string data(kSize, '\0');
    bool ok = ::pread(fd, data.data(), kSize, 0) == static_cast<ssize_t>(kSize) &&
              ::pwrite(fd, data.data() + hygro::kAlarmHeadSize + hygro::kAlarmRecordSize, kKept,
                       hygro::kAlarmHeadSize) == static_cast<ssize_t>(kKept) &&
              ::pwrite(fd, record, hygro::kAlarmRecordSize, hygro::kAlarmHeadSize + kKept) ==
                  static_cast<ssize_t>(hygro::kAlarmRecordSize);
    ::close(fd);
    return ok;
}

void BM_AlarmAppendToFullFileBefore(benchmark::State& state) {
    const fs::path dir = BenchDir("alarm-full-before");
    const fs::path file = dir / "sensor" / "Alarm.txt";
    Fill(file, hygro::kMaxAlarmRecords);
    int k = hygro::kMaxAlarmRecords;
    const long long before = WrittenBytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(ShiftAppend(file, Nth(k++)));
    g_fullBefore = Report(state, before);
    fs::remove_all(dir);
}
BENCHMARK(BM_AlarmAppendToFullFileBefore)->Iterations(2000)->UseRealTime();

void BM_AlarmAppendToFullFile(benchmark::State& state) {
    const fs::path dir = BenchDir("alarm-full");
    const fs::path file = dir / "sensor" / "Alarm.txt";
    Fill(file, hygro::kMaxAlarmRecords);
    int k = hygro::kMaxAlarmRecords;
    const long long before = WrittenBytes();
    for (auto _ : state) {
        auto r = hygro::AddSensorAlarmDataToFile(file, Nth(k++), 85.0, 9.0);
        benchmark::DoNotOptimize(r);
    }
    g_fullNow = Report(state, before);
    fs::remove_all(dir);
}
// Five drops of the oldest block and the appends between them.
BENCHMARK(BM_AlarmAppendToFullFile)->Iterations(5 * 1001)->UseRealTime();

// A file with room; restarted before it fills.
void BM_AlarmAppendWithRoom(benchmark::State& state) {
    const fs::path dir = BenchDir("alarm-room");
    const fs::path file = dir / "sensor" / "Alarm.txt";
    int k = 0;
    const long long before = WrittenBytes();
    for (auto _ : state) {
        auto r = hygro::AddSensorAlarmDataToFile(file, Nth(k), 85.0, 9.0);
        benchmark::DoNotOptimize(r);
        if (++k == hygro::kMaxAlarmRecords) {
            state.PauseTiming();
            fs::remove(file);
            k = 0;
            state.ResumeTiming();
        }
    }
    Report(state, before);
    fs::remove_all(dir);
}
BENCHMARK(BM_AlarmAppendWithRoom)->UseRealTime();

void BM_AlarmStateOfFullFile(benchmark::State& state) {
    const fs::path dir = BenchDir("alarm-state");
    const fs::path file = dir / "sensor" / "Alarm.txt";
    Fill(file, hygro::kMaxAlarmRecords);
    for (auto _ : state)
        benchmark::DoNotOptimize(hygro::CheckWiFiSensorAlarm(file, Nth(5000)));
    state.SetItemsProcessed(state.iterations());
    fs::remove_all(dir);
}
BENCHMARK(BM_AlarmStateOfFullFile)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_fullBefore >= 0 && g_fullNow >= 0) {
        constexpr double kTarget = 1024;
        std::printf("\nBytes written per alarmed reading, file full (10000 records):\n"
                    "  before (one-slot shift, measured in this run) %10.0f\n"
                    "  now (oldest dropped in one block)             %10.0f\n"
                    "  target <= %.0f: %s\n",
                    g_fullBefore, g_fullNow, kTarget, g_fullNow <= kTarget ? "met" : "NOT met");
    }
    return 0;
}

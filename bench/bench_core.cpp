// Figures for the hot paths of the core: handing a line to the log from a caller's
// thread, and a full settings write with a large device list.
#include "db/wifi_sensor_db.h"
#include "settings/device_list.h"
#include "settings/global_member.h"
#include "settings/md5.h"
#include "settings/profile_file.h"
#include "util/kx_log.h"
#include "util/text.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::filesystem::path TempDir(const char* tag) {
    auto dir = std::filesystem::temp_directory_path() /
               (std::string("hygro-bench-") + tag + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Callers must never wait on the disk: this is the cost a poll or network thread pays.
void BM_LogHandOver(benchmark::State& state) {
    hygro::CKxLogOpt log;
    const auto dir = TempDir("log");
    log.SetPath(dir);
    std::filesystem::create_directories(dir);
    for (auto _ : state)
        log.AddLogInfo("Dev3 Set HMax:100.00 Success!", 1);
    log.End();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LogHandOver);

hygro::ProfileFile BigSettings(int sensors) {
    hygro::ProfileFile f;
    for (int i = 1; i <= sensors; ++i) {
        const std::u16string s = hygro::ToUtf16(std::to_string(i));
        for (int k = 0; k < 45; ++k)
            f.SetString(s, hygro::ToUtf16("key" + std::to_string(k)), u"12345");
    }
    return f;
}

// The shutdown save rewrites every device section and renews the checksum.
void BM_SettingsRewrite(benchmark::State& state) {
    hygro::ProfileFile f = BigSettings(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const std::string bytes = f.Serialize();
        auto doc = hygro::ProfileFile::Parse(bytes);
        doc->SetString(u"50", u"key3", u"54321");
        doc->DeleteSection(u"md5");
        const std::string digest = hygro::MD5::HexDigest(doc->Serialize());
        doc->SetString(u"md5", u"v", hygro::ToUtf16(digest));
        benchmark::DoNotOptimize(doc->Serialize());
    }
}
BENCHMARK(BM_SettingsRewrite)->Arg(10)->Arg(99)->Unit(benchmark::kMillisecond);

// A station with n sensors (the first 99 in use), its list saved once.
struct Station {
    explicit Station(int n) : dir(TempDir("devlist")) {
        settings.InitSettingsFile(dir);
        settings.ReadSettingsFile();
        db.InitAllDB();
        hygro::CDeviceList list(db, settings);
        for (int i = 0; i < n; ++i)
            list.AddDev(0x1400A8C0U + (static_cast<std::uint32_t>(i) << 24), 100000 + i);
        db.SetCounts(db.GetDevDB()->GetRowCount(), std::min(n, hygro::CDeviceList::kMaxInUse));
        list.SaveAllDev();
    }
    ~Station() { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
    hygro::CGlobalMember settings;
    hygro::CWiFiSensorDatabase db;
};

// Start-up: the whole list into fresh tables.
void BM_DeviceListLoad(benchmark::State& state) {
    Station station(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        hygro::CWiFiSensorDatabase db;
        db.InitAllDB();
        hygro::CDeviceList list(db, station.settings);
        list.AddValueToDB();
        benchmark::DoNotOptimize(db.TotalCount());
    }
}
BENCHMARK(BM_DeviceListLoad)->Arg(100)->Arg(400)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every change to the list and the shutdown save the whole list.
void BM_DeviceListSave(benchmark::State& state) {
    Station station(static_cast<int>(state.range(0)));
    hygro::CDeviceList list(station.db, station.settings);
    for (auto _ : state)
        benchmark::DoNotOptimize(list.SaveAllDev());
}
BENCHMARK(BM_DeviceListSave)->Arg(100)->Arg(400)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A list written by an older station: each sensor's section holds only its name and
// address, so a save adds every other key to every section.
void BM_DeviceListSaveOverOlderFile(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Station station(n);
    hygro::ProfileFile older;
    older.SetString(u"LSensor", u"Rcount", hygro::ToUtf16(std::to_string(std::min(n, 99))));
    older.SetString(u"LSensor", u"Tcount", hygro::ToUtf16(std::to_string(n)));
    for (int i = 1; i <= n; ++i) {
        const std::u16string s = hygro::ToUtf16(std::to_string(i));
        older.SetString(s, u"name", hygro::ToUtf16("Sensor " + std::to_string(i)));
        older.SetString(s, u"DeviceIPandPort", u"192.168.0.20:5001");
    }
    const std::string bytes = older.Serialize();
    hygro::CDeviceList list(station.db, station.settings);
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(station.settings.GetSettingsPath(), std::ios::binary | std::ios::trunc) << bytes;
        state.ResumeTiming();
        benchmark::DoNotOptimize(list.SaveAllDev());
    }
}
BENCHMARK(BM_DeviceListSaveOverOlderFile)
    ->Arg(100)
    ->Arg(400)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Figures of the device list benchmarks with the code as it was before loads read each
// section once and saves wrote the file in one pass (same machine and benchmarks, run
// just before this code's on a quiet machine; real / CPU ms), printed beside this run's.
struct Before {
    const char* name;
    double real;
    double cpu;
};
constexpr Before kBefore[] = {
    {"BM_DeviceListLoad/100/real_time", 0.512, 0.508},
    {"BM_DeviceListLoad/400/real_time", 1.64, 1.64},
    {"BM_DeviceListLoad/1000/real_time", 3.67, 3.67},
    {"BM_DeviceListSave/100/real_time", 3.55, 3.15},
    {"BM_DeviceListSave/400/real_time", 11.9, 11.2},
    {"BM_DeviceListSave/1000/real_time", 32.2, 31.2},
    {"BM_DeviceListSaveOverOlderFile/100/real_time", 4.64, 4.21},
    {"BM_DeviceListSaveOverOlderFile/400/real_time", 26.0, 25.2},
    {"BM_DeviceListSaveOverOlderFile/1000/real_time", 119, 118},
};

class Recorder : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.time_unit == benchmark::kMillisecond)
                now[r.benchmark_name()] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::pair<double, double>> now;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    bool header = false;
    bool met = true;
    for (const Before& b : kBefore) {
        const auto it = recorder.now.find(b.name);
        if (it == recorder.now.end()) continue;
        if (!header) {
            std::printf("\nDevice list, ms (real / CPU)          before            now\n");
            header = true;
        }
        const auto [real, cpu] = it->second;
        std::printf("%-46s %7.1f / %6.1f %7.1f / %6.1f\n", b.name, b.real, b.cpu, real, cpu);
        if (std::string_view(b.name).find("/1000/") != std::string_view::npos) met = met && cpu < 50.0;
    }
    if (header)
        std::printf("target < 50 ms CPU at 1000 sensors: %s (real time adds the file's fsync)\n",
                    met ? "met" : "NOT met");
    return 0;
}

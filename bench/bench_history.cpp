// Figures for the history files: storing one reading (runs on the receive thread under
// the database lock, once per sensor and poll) and the day average at a rollover.
#include "acq/history_files.h"
#include "bench_support.h"
#include "util/file_opt.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using hygro::bench::BenchDir;

// Readings that move, so the means are real work; made once, not in the timed loop.
const std::vector<std::string>& Readings() {
    static const std::vector<std::string> readings = [] {
        std::vector<std::string> r;
        for (int i = 0; i < 70; ++i)
            r.push_back("03 +45." + std::to_string(i % 10) + ",+23." + std::to_string(i % 7) + "\r\n");
        return r;
    }();
    return readings;
}

// Stores reading i of an hour at one-second polls.
void StoreOne(const fs::path& file, int i, hygro::HourMeanCache& cache) {
    hygro::SaveComRevData(Readings()[static_cast<std::size_t>(i) % Readings().size()].data(), 16, file,
                          static_cast<std::uint16_t>(i / 60 % 60), static_cast<std::uint16_t>(i % 60),
                          &cache);
}

void StoreReadings(const fs::path& file, int count) {
    hygro::HourMeanCache cache;
    hygro::CheckAndCreateUnicodeFile(file);
    for (int i = 0; i < count; ++i)
        StoreOne(file, i, cache);
}

// One hour file that grows as it does in the field; it is started afresh after an
// hour's worth of one-second polls so the file size stays realistic.
void BM_StoreReading(benchmark::State& state) {
    const fs::path dir = BenchDir("store");
    const fs::path file = dir / "2024" / "3" / "10" / "14.cvs";
    hygro::CheckAndCreateUnicodeFile(file);
    hygro::HourMeanCache cache;
    int i = 0;
    for (auto _ : state) {
        StoreOne(file, i, cache);
        if (++i == 3600) {
            state.PauseTiming();
            fs::remove(file);
            hygro::CheckAndCreateUnicodeFile(file);
            i = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    fs::remove_all(dir);
}
BENCHMARK(BM_StoreReading)->UseRealTime();

// An hour that already holds an hour's worth of one-second polls: the cost of one
// more reading there is what a full hour costs at its end. The file is put back every
// 600 readings, which the cache sees as a file it did not write, so the figure also
// carries one read of the whole hour per 600 readings.
void BM_StoreReadingIntoFullHour(benchmark::State& state) {
    const fs::path dir = BenchDir("full");
    const fs::path full = dir / "full.cvs";
    StoreReadings(full, 3600);
    const fs::path file = dir / "2024" / "3" / "10" / "14.cvs";
    fs::create_directories(file.parent_path());
    hygro::HourMeanCache cache;
    int i = 0;
    for (auto _ : state) {
        if (i == 0) {
            state.PauseTiming();
            fs::copy_file(full, file, fs::copy_options::overwrite_existing);
            state.ResumeTiming();
        }
        StoreOne(file, i, cache);
        if (++i == 600) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    fs::remove_all(dir);
}
BENCHMARK(BM_StoreReadingIntoFullHour)->UseRealTime();

// A full day of hour files; only their heads are read.
void BM_DayAverage(benchmark::State& state) {
    const fs::path dir = BenchDir("day");
    const fs::path day = dir / "2024" / "3" / "10";
    for (int hour = 0; hour < 24; ++hour)
        StoreReadings(day / (std::to_string(hour) + ".cvs"), 360);
    for (auto _ : state)
        hygro::SaveLastDayAvg(day);
    state.SetItemsProcessed(state.iterations() * 24);
    fs::remove_all(dir);
}
BENCHMARK(BM_DayAverage)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

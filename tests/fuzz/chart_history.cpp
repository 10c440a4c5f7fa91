// The chart loaders of every history mode, and the table's five-minute window, over a
// damaged history tree.
// Input: the period's month, day, hour and minute selectors, then tree entries
// (storage_fuzz.h) under one sensor's year 2024.
#include "charts/chart_data.h"
#include "storage_fuzz.h"

#include <cmath>
#include <set>

namespace {

using namespace hygro;
using namespace hygro::fuzz;

constexpr int kYear = 2024;

// Every point a reading the station could have stored: a finite value of the station's
// width, valid for its quantity, and an x within the mode's range.
void CheckPoints(const SensorPoints& p, double xMin, double xMax) {
    for (const auto& pt : p.humidity)
        Check(std::isfinite(pt.x) && pt.x >= xMin && pt.x <= xMax && std::isfinite(pt.y) && pt.y >= -99.9 &&
              pt.y < 99.9);
    for (const auto& pt : p.temperature)
        Check(std::isfinite(pt.x) && pt.x >= xMin && pt.x <= xMax && std::isfinite(pt.y) && pt.y >= -99.9 &&
              pt.y < 80.0);
}

// One point per slot at most (hour, day, month, year) in the average modes.
void CheckOnePerSlot(const SensorPoints& p, std::size_t slots) {
    for (const auto* list : {&p.humidity, &p.temperature}) {
        Check(list->size() <= slots);
        std::set<double> xs;
        for (const auto& pt : *list) {
            Check(pt.x == std::floor(pt.x));
            Check(xs.insert(pt.x).second);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    SystemTime period;
    period.wYear = kYear;
    period.wMonth = in.Byte() % 14;
    period.wDay = in.Byte() % 33;
    period.wHour = in.Byte() % 25;
    period.wMinute = in.Byte() % 61;
    const std::vector<Entry> entries = ReadEntries(in);

    const Scratch& scratch = Scratch::Get();
    scratch.Clear();
    const fs::path sensor = scratch.Root() / "Lab";
    fs::create_directories(sensor);
    WriteEntries(sensor, entries, kYear);

    const int h = period.wHour;
    const int m = period.wMinute;
    CheckPoints(LoadRealTimePoints(sensor, period), 0.0, TimeOfDayX(h + 1, 59, 59));
    CheckPoints(LoadFiveMinuteWindow(sensor, period), TimeOfDayX(h, m, 0), TimeOfDayX(h + 1, 10, 0));

    const SensorPoints hour = LoadHourPoints(sensor, kYear, period.wMonth, period.wDay, h);
    CheckPoints(hour, 0, 59);
    for (const auto* list : {&hour.humidity, &hour.temperature})
        for (const auto& pt : *list)
            Check(pt.x == std::floor(pt.x));

    const SensorPoints day = LoadDayPoints(sensor, kYear, period.wMonth, period.wDay);
    CheckPoints(day, 0, 23);
    CheckOnePerSlot(day, 24);
    const SensorPoints month = LoadMonthPoints(sensor, kYear, period.wMonth);
    CheckPoints(month, 1, 31);
    CheckOnePerSlot(month, 31);
    const SensorPoints year = LoadYearPoints(sensor, kYear);
    CheckPoints(year, 1, 12);
    CheckOnePerSlot(year, 12);
    const SensorPoints ten = LoadTenYearPoints(sensor, kYear);
    CheckPoints(ten, 0, 9);
    CheckOnePerSlot(ten, 10);
    return 0;
}

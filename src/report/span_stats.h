// The figures of a span of history for a report page, gathered in one pass over its
// records with memory that does not grow with their number.
#pragma once

#include "report/history_record.h"
#include "util/local_time.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace hygro {

struct AlarmRecord;

// A sensor's alarm limits as the station keeps them; a value is outside when strictly
// above its max or below its min (CheckSensorLimits).
struct SpanLimits {
    double hMax = 100.0;
    double hMin = 0.0;
    double tMax = 80.0;
    double tMin = -40.0;
};

struct SpanOptions {
    // Without limits no excursion or time outside is counted.
    std::optional<SpanLimits> limits;
    // The longest time one outside reading stands for: a gap to the next reading counts
    // only up to this, so a station that was off does not add hours outside. Pass about
    // three poll intervals when polling slower than every three minutes.
    std::int64_t maxGapSeconds = 600;
    // ΔH/R of the mean kinetic temperature, kelvin (USP <1079> default).
    double activationOverR = 10000.0;
};

struct SpanExtreme {
    double value = 0.0;
    // The first record that reached it.
    HistoryRecord at;
};

// Outside counts follow the valid readings in order: a run of consecutive valid readings
// outside either limit is one excursion, and an invalid reading between them is skipped
// (it neither ends a run nor starts one). Time outside is, for each valid reading
// outside, the time to the next reading of any kind, capped at maxGapSeconds; the last
// reading adds nothing, as nothing after it was seen.
struct QuantityFigures {
    std::size_t readings = 0;
    std::size_t valid = 0;
    std::optional<SpanExtreme> min;
    std::optional<SpanExtreme> max;
    std::optional<double> mean;
    std::size_t excursions = 0;
    std::int64_t secondsOutside = 0;
};

struct SpanFigures {
    QuantityFigures humidity;    // %
    QuantityFigures temperature; // °C
    // °C, of the readings whose two values are valid and within the formula's range (no
    // limits, so no excursions or time outside).
    QuantityFigures dewPoint;
    // °C, over the valid temperatures above absolute zero.
    std::optional<double> meanKineticTemperature;
    // Either quantity outside: an excursion lasts while one of them is in an excursion
    // of its own; a reading counts time when one of its valid values is outside.
    std::size_t excursions = 0;
    std::int64_t secondsOutside = 0;
};

// Records are added in time order (by utc; a step back counts as no time). A value
// counts as valid by its record's flag.
class SpanStats {
  public:
    explicit SpanStats(const SpanOptions& options = {});
    void Add(const HistoryRecord& r);
    SpanFigures Result() const;

  private:
    struct Quantity {
        QuantityFigures f;
        double sum = 0.0;
        bool inRun = false;   // the last valid value was outside
        bool lastOut = false; // the last reading's value was valid and outside
        void Add(const HistoryRecord& r, double v, bool valid, bool outside);
    };
    void AddKinetic(double celsius);

    SpanOptions m_options;
    Quantity m_h, m_t, m_d;
    bool m_anyInRun = false;
    bool m_lastAnyOut = false;
    std::size_t m_anyExcursions = 0;
    std::int64_t m_anySeconds = 0;
    std::optional<std::time_t> m_lastUtc;
    // Σ exp(x_i - m_kineticShift) with x_i = -ΔH/(R·T_i) and m_kineticShift the largest x_i.
    double m_kineticSum = 0.0;
    double m_kineticShift = 0.0;
    std::size_t m_kineticCount = 0;
};

// The records whose time lies in [from, to] (local wall time to the second, both ends
// included), in the order given.
std::vector<AlarmRecord> AlarmsInSpan(const std::vector<AlarmRecord>& records, const SystemTime& from,
                                      const SystemTime& to);

} // namespace hygro

/*
 * Accumulates figures over history records fed in time order. For each quantity it keeps counts, a
 * mean, extremes with their records, limit excursions and time outside limits; it also keeps a
 * mean kinetic temperature. Add charges each gap between two records to the state the earlier
 * record left, capped at maxGapSeconds, so records must arrive in order. Result derives the means
 * without changing any state, and AlarmsInSpan separately filters alarm records by local time.
 */
#include "report/span_stats.h"

#include "acq/alarm_file.h"
#include "report/units.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace hygro {
namespace {

constexpr double kZeroCelsiusK = 273.15;

auto TimeKey(const SystemTime& t) {
    return std::tuple(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

} // namespace

SpanStats::SpanStats(const SpanOptions& options) : m_options(options) {}

// An outside reading starts an excursion only when no run is open. An invalid reading clears
// lastOut but leaves inRun, so invalid readings inside a run do not start a new excursion.
void SpanStats::Quantity::Add(const HistoryRecord& r, double v, bool isValid, bool outside) {
    ++f.readings;
    lastOut = false;
    if (!isValid) return;
    ++f.valid;
    sum += v;
    if (!f.min || v < f.min->value) f.min = SpanExtreme{v, r};
    if (!f.max || v > f.max->value) f.max = SpanExtreme{v, r};
    if (outside && !inRun) ++f.excursions;
    inRun = outside;
    lastOut = outside;
}

void SpanStats::AddKinetic(double celsius) {
    const double kelvin = celsius + kZeroCelsiusK;
    if (!(kelvin > 0.0) || !std::isfinite(kelvin)) return;
    // Summed relative to the largest term, so no term underflows or overflows however
    // cold or hot the span and however large ΔH/R.
    const double x = -m_options.activationOverR / kelvin;
    // The sum of exp(x) is held as m_kineticSum times exp(m_kineticShift), with the shift at the
    // largest x so far. Example: x = -30 then -20 leaves a shift of -20 and a sum of exp(-10) + 1.
    if (m_kineticCount == 0) {
        m_kineticShift = x;
        m_kineticSum = 1.0;
    } else if (x > m_kineticShift) {
        m_kineticSum = m_kineticSum * std::exp(m_kineticShift - x) + 1.0;
        m_kineticShift = x;
    } else {
        m_kineticSum += std::exp(x - m_kineticShift);
    }
    ++m_kineticCount;
}

void SpanStats::Add(const HistoryRecord& r) {
    if (m_lastUtc) {
        const std::int64_t cap = std::max<std::int64_t>(0, m_options.maxGapSeconds);
        // A backward step in UTC counts as zero seconds, and a longer gap counts at most cap
        // seconds.
        const std::int64_t dt = std::clamp<std::int64_t>(std::int64_t{r.utc} - *m_lastUtc, 0, cap);
        if (m_h.lastOut) m_h.f.secondsOutside += dt;
        if (m_t.lastOut) m_t.f.secondsOutside += dt;
        if (m_lastAnyOut) m_anySeconds += dt;
    }
    m_lastUtc = r.utc;

    LimitBreaches b;
    if (const auto& l = m_options.limits) {
        // The flags decide validity; CheckSensorLimits skips a NaN.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        b = CheckSensorLimits(r.humidityValid ? r.humidity : nan, r.temperatureValid ? r.temperature : nan,
                              l->hMax, l->hMin, l->tMax, l->tMin);
    }
    m_h.Add(r, r.humidity, r.humidityValid, b.humidityHigh || b.humidityLow);
    m_t.Add(r, r.temperature, r.temperatureValid, b.temperatureHigh || b.temperatureLow);
    if (r.temperatureValid) AddKinetic(r.temperature);
    const std::optional<double> dew =
        r.humidityValid && r.temperatureValid ? DewPoint(r.temperature, r.humidity) : std::nullopt;
    // The dew point is only tallied; it never counts as outside limits.
    m_d.Add(r, dew.value_or(0.0), dew.has_value(), false);

    // A combined excursion starts when humidity or temperature enters a run while neither was in
    // one.
    const bool anyInRun = m_h.inRun || m_t.inRun;
    if (anyInRun && !m_anyInRun) ++m_anyExcursions;
    m_anyInRun = anyInRun;
    m_lastAnyOut = b.Any();
}

SpanFigures SpanStats::Result() const {
    SpanFigures out;
    out.humidity = m_h.f;
    out.temperature = m_t.f;
    if (m_h.f.valid) out.humidity.mean = m_h.sum / static_cast<double>(m_h.f.valid);
    if (m_t.f.valid) out.temperature.mean = m_t.sum / static_cast<double>(m_t.f.valid);
    out.dewPoint = m_d.f;
    if (m_d.f.valid) out.dewPoint.mean = m_d.sum / static_cast<double>(m_d.f.valid);
    const double a = m_options.activationOverR;
    if (m_kineticCount && a > 0.0 && std::isfinite(a)) {
        // The log of the mean of exp(x) is the shift plus log(sum/count); the result is ΔH/R over
        // minus that log, converted back to Celsius.
        const double logMean = m_kineticShift + std::log(m_kineticSum / static_cast<double>(m_kineticCount));
        out.meanKineticTemperature = a / -logMean - kZeroCelsiusK;
    }
    out.excursions = m_anyExcursions;
    out.secondsOutside = m_anySeconds;
    return out;
}

std::vector<AlarmRecord> AlarmsInSpan(const std::vector<AlarmRecord>& records, const SystemTime& from,
                                      const SystemTime& to) {
    std::vector<AlarmRecord> in;
    const auto lo = TimeKey(from);
    const auto hi = TimeKey(to);
    for (const AlarmRecord& a : records) {
        const auto k = TimeKey(a.time);
        // Compares local wall times field by field, with both ends included.
        if (lo <= k && k <= hi) in.push_back(a);
    }
    return in;
}

} // namespace hygro

/*
 * Turns each sensor's readings and poll cycles into alarm decisions, keeping one State per sensor
 * name in a map that a single mutex guards for every public call. OnPoll counts polls sent since
 * the last answer and declares silence; OnReading clears that count, follows runs of error values
 * for the failing condition and runs of out-of-limit readings for the alarm delay and episodes.
 * Acknowledge marks the open episode quiet, TakeSummaries drains the alarmed readings counted
 * since its last call, and Condition, Counts, SilentSince and FailingSince only read. StatusText
 * and SilenceText format the results for display.
 */
#include "acq/alarm_tracker.h"

#include "acq/alarm_file.h"
#include "acq/history_files.h"

#include <algorithm>
#include <unordered_set>

namespace hygro {

namespace {

// The quantity and direction that broke first, with its value.
std::optional<EpisodeExtreme> Broken(const LimitBreaches& b, double h, double t) {
    // Humidity is checked first, so when both quantities break, the episode's extreme follows
    // humidity.
    if (b.humidityHigh || b.humidityLow) return EpisodeExtreme{Quantity::Humidity, h, b.humidityLow};
    if (b.temperatureHigh || b.temperatureLow)
        return EpisodeExtreme{Quantity::Temperature, t, b.temperatureLow};
    return std::nullopt;
}

// Counted(1, "sensor", "sensors") gives "1 sensor"; 0 and 2 take the plural.
std::string Counted(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

std::string StatusText(const ConditionCounts& c) {
    constexpr const char* kDot = " \u00B7 ";
    std::string text = Counted(c.sensors, "sensor", "sensors") + kDot + Counted(c.alarm, "alarm", "alarms") +
                       kDot + std::to_string(c.silent) + " silent";
    // The error part appears only when some sensor fails; "silent" has no singular form.
    if (c.failing > 0) text += kDot + Counted(c.failing, "sensor error", "sensor errors");
    return text;
}

std::string SilenceText(long long minutes) {
    // A negative age shows as "0 min".
    minutes = std::max(0LL, minutes);
    std::string age;
    // 65 gives "1 h 5 min"; 1620 gives 1620 / 1440 = 1 d and 1620 / 60 % 24 = 27 % 24 = 3 h, so "1
    // d 3 h"; from a day on the minutes are dropped.
    if (minutes < 60)
        age = std::to_string(minutes) + " min";
    else if (minutes < 24 * 60)
        age = std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
    else
        age = std::to_string(minutes / (24 * 60)) + " d " + std::to_string(minutes / 60 % 24) + " h";
    return "no answer for " + age;
}

// The order sets precedence: a silent sensor stays silent even while failing or in an episode.
SensorCondition AlarmTracker::ConditionOf(const State& s) {
    if (s.silent) return SensorCondition::Silent;
    if (s.failing) return SensorCondition::Failing;
    if (s.inEpisode) return SensorCondition::Alarm;
    return SensorCondition::Normal;
}

ReadingVerdict AlarmTracker::OnReading(const std::string& name, const SystemTime& poll, double h, double t,
                                       const SensorLimits& limits, const AlarmRules& rules) {
    std::lock_guard guard(m_lock);
    // An unknown name gets a default State here, so a first reading starts from zero counters.
    State& s = m_states[name];
    ReadingVerdict v;

    // An answer ends a silence, whatever it carries.
    s.unanswered = 0;
    if (s.silent) {
        s.silent = false;
        v.silenceEnded = s.firstUnanswered;
    }

    const bool error = !IsValidHumidity(h) || !IsValidTemperature(t);
    if (error) {
        ++s.errors;
        // With silentAfter 5 the fifth error value in a row starts failing, reported once;
        // silentAfter 0 never does.
        if (!s.failing && rules.silentAfter > 0 && s.errors >= rules.silentAfter) {
            s.failing = true;
            s.failingSince = poll;
            v.failingStarted = true;
            v.failingSince = poll;
        }
    } else {
        // Only a reading with both values valid clears the error run and ends failing, handing
        // back when it began.
        s.errors = 0;
        if (s.failing) {
            s.failing = false;
            v.failingEnded = true;
            v.failingSince = s.failingSince;
        }
    }

    // Values that are errors are left out of the check; a reading with nothing outside but
    // an error value in it neither counts towards the delay nor resets it.
    const LimitBreaches breaches =
        CheckSensorLimits(h, t, limits.hMax, limits.hMin, limits.tMax, limits.tMin);
    if (breaches.Any()) {
        // Capped at 2^20 so a long episode cannot overflow the counter.
        s.outside = std::min(s.outside + 1, 1 << 20);
        // An alarmAfter of 0 or less acts as 1; with 3, the first two readings outside raise
        // nothing and the third opens the episode.
        if (s.outside >= std::max(1, rules.alarmAfter)) {
            v.raise = true;
            // Any() being true means Broken always returns a value here.
            const EpisodeExtreme now = *Broken(breaches, h, t);
            if (!s.inEpisode) {
                s.inEpisode = true;
                s.acknowledged = false;
                s.episodeStart = poll;
                s.episodeReadings = 0;
                s.sinceSummary = 0;
                s.worst = now;
                v.episodeStarted = true;
            } else if (now.quantity == s.worst.quantity && now.low == s.worst.low) {
                s.worst.value =
                    now.low ? std::min(s.worst.value, now.value) : std::max(s.worst.value, now.value);
            }
            ++s.episodeReadings;
            // The episode's first line says as much as a summary would.
            if (!v.episodeStarted) ++s.sinceSummary;
            // After Acknowledge every further alarmed reading of the same episode is quiet.
            v.quiet = s.acknowledged;
        }
    } else if (!error) {
        s.outside = 0;
        if (s.inEpisode) {
            s.inEpisode = false;
            s.acknowledged = false;
            v.episodeEnded = true;
        }
    }
    // Every verdict during a failure carries its start time, not just the first.
    if (s.failing) v.failingSince = s.failingSince;
    v.condition = ConditionOf(s);
    return v;
}

std::optional<SystemTime> AlarmTracker::OnPoll(const std::string& name, const SystemTime& poll,
                                               const AlarmRules& rules) {
    std::lock_guard guard(m_lock);
    State& s = m_states[name];
    // The polls sent so far got no answer: this cycle counts them.
    if (s.unanswered == 0) s.firstUnanswered = poll;
    const int missed = s.unanswered;
    s.unanswered = std::min(s.unanswered + 1, 1 << 20);
    // The silent flag makes this fire once per silence; OnReading clears it.
    if (s.silent || rules.silentAfter <= 0 || missed < rules.silentAfter) return std::nullopt;
    s.silent = true;
    return s.firstUnanswered;
}

bool AlarmTracker::Acknowledge(const std::string& name) {
    std::lock_guard guard(m_lock);
    const auto it = m_states.find(name);
    // Unknown names and sensors with no open episode give false.
    if (it == m_states.end() || !it->second.inEpisode) return false;
    it->second.acknowledged = true;
    return true;
}

void AlarmTracker::KeepOnly(const std::vector<std::string>& inUse) {
    // The set is built before the lock is taken, so the lock covers only the erase.
    const std::unordered_set<std::string> keep(inUse.begin(), inUse.end());
    std::lock_guard guard(m_lock);
    std::erase_if(m_states, [&](const auto& entry) { return !keep.contains(entry.first); });
}

SensorCondition AlarmTracker::Condition(const std::string& name) const {
    std::lock_guard guard(m_lock);
    const auto it = m_states.find(name);
    return it == m_states.end() ? SensorCondition::Normal : ConditionOf(it->second);
}

std::optional<SystemTime> AlarmTracker::SilentSince(const std::string& name) const {
    std::lock_guard guard(m_lock);
    const auto it = m_states.find(name);
    if (it == m_states.end() || !it->second.silent) return std::nullopt;
    return it->second.firstUnanswered;
}

std::optional<SystemTime> AlarmTracker::FailingSince(const std::string& name) const {
    std::lock_guard guard(m_lock);
    const auto it = m_states.find(name);
    if (it == m_states.end() || !it->second.failing) return std::nullopt;
    return it->second.failingSince;
}

ConditionCounts AlarmTracker::Counts(const std::vector<std::string>& inUse) const {
    std::lock_guard guard(m_lock);
    ConditionCounts c;
    // Every in-use name counts as a sensor, even one with no state yet; silent and failing exclude
    // each other, while alarm is counted independently.
    c.sensors = static_cast<int>(inUse.size());
    for (const std::string& name : inUse) {
        const auto it = m_states.find(name);
        if (it == m_states.end()) continue;
        const State& s = it->second;
        if (s.inEpisode) ++c.alarm;
        if (s.silent)
            ++c.silent;
        else if (s.failing)
            ++c.failing;
    }
    return c;
}

std::vector<EpisodeSummary> AlarmTracker::TakeSummaries() {
    std::lock_guard guard(m_lock);
    std::vector<EpisodeSummary> out;
    for (auto& [name, s] : m_states) {
        // Resetting sinceSummary makes each open episode appear at most once per call, and only
        // after new alarmed readings.
        if (!s.inEpisode || s.sinceSummary == 0) continue;
        s.sinceSummary = 0;
        out.push_back({name, s.episodeStart, s.episodeReadings, s.worst});
    }
    return out;
}

} // namespace hygro

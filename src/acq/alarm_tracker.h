// What each sensor's readings and silences mean for its alarms, beyond one reading against
// its limits: the alarm delay, alarm episodes and their acknowledgement, silent sensors
// (no answer for some poll cycles) and failing ones (error values one after another).
// Only decisions: the caller writes records, sets cells and queues mail lines.
//
// Sensors are known by name (unique among in-use sensors), so rows moving up when one is
// deleted do not mix their states up. Thread-safe: the receive check, the poll cycle, the
// mail thread and the GUI thread all call in.
#pragma once

#include "db/sensor_row.h"
#include "util/local_time.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hygro {

// Per-sensor choices: readings outside before an alarm (1: at once), and poll cycles
// without an answer or error values one after another before a sensor counts as silent
// or failing (0: never).
struct AlarmRules {
    int alarmAfter = 1;
    int silentAfter = 5;
};

// What shows on the map and in the counts; a silent sensor is silent whatever else holds.
enum class SensorCondition { Normal, Alarm, Failing, Silent };

enum class Quantity { Humidity, Temperature };

// The worst value of an episode in the direction it broke: the highest above a high
// limit, the lowest below a low one; for the quantity that broke first.
struct EpisodeExtreme {
    Quantity quantity = Quantity::Humidity;
    double value = 0.0;
    bool low = false; // below the low limit
};

struct EpisodeSummary {
    std::string name;
    SystemTime start;
    std::size_t readings = 0; // alarmed readings so far
    EpisodeExtreme worst;
};

// What one stored reading means.
struct ReadingVerdict {
    // An alarmed reading: a record, and, unless quiet, the red cell.
    bool raise = false;
    // The episode was acknowledged: the record is taken as seen at once.
    bool quiet = false;
    bool episodeStarted = false;
    bool episodeEnded = false; // this reading is back inside the limits
    bool failingStarted = false;
    bool failingEnded = false;
    // The sensor was silent until this answer; since when.
    std::optional<SystemTime> silenceEnded;
    // Since when the sensor has been failing (while it fails), or since when it had been
    // (failingEnded).
    SystemTime failingSince;
    SensorCondition condition = SensorCondition::Normal;
};

struct ConditionCounts {
    int sensors = 0;
    int alarm = 0;   // in an alarm episode
    int silent = 0;  // silent
    int failing = 0; // failing, not silent
};

// "4 sensors · 1 alarm · 1 silent", with " · 1 sensor error" when a sensor fails (UTF-8).
std::string StatusText(const ConditionCounts& counts);
// "no answer for 12 min" from the minutes since the last reading ("1 h 5 min" from an
// hour on, "2 d 3 h" from a day on).
std::string SilenceText(long long minutes);

class AlarmTracker {
  public:
    // A stored reading of an in-use sensor (an answer, whatever its values).
    ReadingVerdict OnReading(const std::string& name, const SystemTime& poll, double h, double t,
                             const SensorLimits& limits, const AlarmRules& rules);
    // A poll cycle is about to poll the sensor: the time silence started when the polls
    // without an answer reach the sensor's silentAfter now (once per silence).
    std::optional<SystemTime> OnPoll(const std::string& name, const SystemTime& poll,
                                     const AlarmRules& rules);
    // The operator saw the sensor's alarm list: the rest of its current episode is quiet.
    // False when no episode is open.
    bool Acknowledge(const std::string& name);
    // Sensors no longer in use are forgotten (`inUse`: every in-use sensor's name).
    void KeepOnly(const std::vector<std::string>& inUse);

    SensorCondition Condition(const std::string& name) const;
    // Since when the sensor has been silent (empty while it is not).
    std::optional<SystemTime> SilentSince(const std::string& name) const;
    std::optional<SystemTime> FailingSince(const std::string& name) const;
    ConditionCounts Counts(const std::vector<std::string>& inUse) const;
    // The episodes still open that had alarmed readings since the last call, each once
    // per call: one summary line per mail.
    std::vector<EpisodeSummary> TakeSummaries();

  private:
    struct State {
        int outside = 0; // readings outside one after another (error values skipped)
        bool inEpisode = false;
        bool acknowledged = false;
        SystemTime episodeStart;
        std::size_t episodeReadings = 0;
        std::size_t sinceSummary = 0;
        EpisodeExtreme worst;
        int errors = 0; // error values one after another
        bool failing = false;
        SystemTime failingSince;
        int unanswered = 0; // polls sent since the last answer
        SystemTime firstUnanswered;
        bool silent = false;
    };
    static SensorCondition ConditionOf(const State& s);

    mutable std::mutex m_lock;
    std::map<std::string, State> m_states; // guarded by m_lock
};

} // namespace hygro

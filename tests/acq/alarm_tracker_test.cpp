/*
 * Checks AlarmTracker by driving one sensor through compact step strings and comparing the letters
 * its verdicts produce, then checks per-sensor conditions and since-times, the counts over a name
 * list, forgetting sensors, episode summaries and the status and silence texts. Trace is the
 * common driver: each step is one minute later than the last, and each verdict flag it sees
 * becomes one letter in a fixed order, so an expected trace reads as a timeline. Every case builds
 * its own tracker, so no state carries from one case to the next.
 */
#include "acq/alarm_tracker.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace hygro {
namespace {

// Every step of a trace gets a time on the same fixed day and hour, differing only in the minute,
// so step k is k minutes after step 0.
SystemTime Minute(int m) {
    SystemTime t{};
    t.wYear = 2026, t.wMonth = 12, t.wDay = 13, t.wHour = 14, t.wMinute = static_cast<std::uint16_t>(m);
    return t;
}

// In these tests, humidity 72 to 75, temperature 35 and temperature 3.5 to 5 count as outside
// these limits, and humidity 50 with temperature 20 counts as inside.
const SensorLimits kLimits{70.0, 20.0, 30.0, 10.0};

// Runs a sequence against one sensor, a step a minute, and writes what each step did:
//   steps: o outside (humidity high)   i inside   e an error value, the rest inside
//          E an error value, the temperature outside   p a poll cycle   a the list seen
//   trace: R raised  S episode started  N back to normal  Q quiet  F failing  f failing ended
//          X silent  A answering again; steps joined by '|'.
std::string Trace(AlarmTracker& tracker, const std::string& steps, AlarmRules rules) {
    std::string trace;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        // A bar goes before every step but the first, even when a step adds no letter, so five
        // quiet steps give "||||".
        if (k) trace += '|';
        const SystemTime now = Minute(static_cast<int>(k));
        const char step = steps[k];
        // A poll writes a letter only when OnPoll returns true; the cases show this happens once,
        // on the cycle that makes the sensor silent.
        if (step == 'p') {
            if (tracker.OnPoll("Office", now, rules)) trace += 'X';
            continue;
        }
        // Acknowledging writes nothing itself; its effect shows up as Q on the readings that
        // follow.
        if (step == 'a') {
            tracker.Acknowledge("Office");
            continue;
        }
        // Every reading step except o and E uses in-range values, so only the letter chosen below
        // can put a value outside the limits.
        double h = 50.0, t = 20.0;
        if (step == 'o') h = 75.0;
        if (step == 'e') h = NAN;
        // The humidity is an error value while the temperature is outside, so a single reading
        // carries both an error and an alarm.
        if (step == 'E') h = NAN, t = 35.0;
        const ReadingVerdict v = tracker.OnReading("Office", now, h, t, kLimits, rules);
        // The letters are appended in this fixed order, which is why expected traces contain "RS",
        // "RQ" and "RSA" and never another order.
        if (v.raise) trace += 'R';
        if (v.episodeStarted) trace += 'S';
        if (v.episodeEnded) trace += 'N';
        if (v.quiet) trace += 'Q';
        if (v.failingStarted) trace += 'F';
        if (v.failingEnded) trace += 'f';
        if (v.silenceEnded) trace += 'A';
    }
    return trace;
}

TEST(AlarmTracker, ReadingSequences) {
    struct Case {
        const char* what;
        // The first figure is how many readings in a row must be outside before one raises. The
        // second is how many error values or unanswered poll cycles make the sensor failing or
        // silent; 0 turns both checks off, as the cases show.
        AlarmRules rules;
        const char* steps;
        const char* trace;
    };
    // Worked example for "delay 3", "ooooi": steps 1 and 2 only count, step 3 raises and starts
    // the episode (RS), step 4 raises again (R), and step 5, inside, ends the episode (N), which
    // gives "||RS|R|N".
    const Case cases[] = {
        {"delay 1: every reading outside raises, as without a delay", {1, 5}, "oooi", "RS|R|R|N"},
        {"delay 3: the third reading outside raises", {3, 5}, "ooooi", "||RS|R|N"},
        {"delay 3: two outside then inside never raise", {3, 5}, "ooioo", "||||"},
        {"alternating never reaches a delay of 2", {2, 5}, "oioioi", "|||||"},
        {"error values neither count nor reset", {3, 5}, "oeoeo", "||||RS"},
        {"an error value with the other value outside counts", {2, 5}, "oE", "|RS"},
        {"an error value does not end an episode", {1, 5}, "oeoi", "RS||R|N"},
        {"acknowledged: quiet for the rest of the episode, not the next",
         {1, 5},
         "ooaooio",
         "RS|R||RQ|RQ|N|RS"},
        {"acknowledging outside an episode does nothing", {1, 5}, "iaoo", "||RS|R"},
        {"failing after 3 error values, ended by a valid one", {1, 3}, "eeeeei", "||F|||f"},
        {"an error value among valid ones is no failure", {1, 3}, "eeiee", "||||"},
        {"silent after 2 cycles without an answer, once", {1, 2}, "ppppi", "||X||A"},
        {"an answer to every poll is never silent", {1, 2}, "pipipi", "|||||"},
        {"an error value is an answer too", {1, 2}, "ppepp", "||||"},
        {"0 switches silence and failure off", {1, 0}, "pppppeeeeee", "||||||||||"},
        {"a silent sensor that answers outside raises at once", {1, 2}, "pppo", "||X|RSA"},
    };
    for (const Case& c : cases) {
        AlarmTracker tracker;
        // The case's description goes with any failure, so a mismatching trace can be told apart
        // from the others.
        EXPECT_EQ(Trace(tracker, c.steps, c.rules), c.trace) << c.what;
    }
}

TEST(AlarmTracker, ConditionsCountsAndTimes) {
    AlarmTracker tracker;
    // A single reading outside is enough for an alarm, and two error values or two unanswered
    // cycles make a sensor failing or silent.
    const AlarmRules rules{1, 2};
    const std::vector<std::string> names = {"Office", "Lab", "Hall", "Cold room"};
    tracker.OnReading("Office", Minute(1), 75.0, 20.0, kLimits, rules);
    // Three polls pass with no reading for Lab; silence sets in on the second poll, but its time
    // is taken from the first poll that went unanswered.
    for (int m = 1; m <= 3; ++m)
        tracker.OnPoll("Lab", Minute(m), rules);
    // Both values are error values; failing begins with the second such reading, which is why
    // FailingSince gives minute 2.
    for (int m = 1; m <= 2; ++m)
        tracker.OnReading("Hall", Minute(m), NAN, NAN, kLimits, rules);
    EXPECT_EQ(tracker.Condition("Office"), SensorCondition::Alarm);
    EXPECT_EQ(tracker.Condition("Lab"), SensorCondition::Silent);
    EXPECT_EQ(tracker.Condition("Hall"), SensorCondition::Failing);
    // A sensor the tracker has never seen reads as Normal, not as unknown.
    EXPECT_EQ(tracker.Condition("Cold room"), SensorCondition::Normal);
    EXPECT_EQ(tracker.SilentSince("Lab")->wMinute, 1) << "from the first poll without an answer";
    EXPECT_EQ(tracker.FailingSince("Hall")->wMinute, 2);
    // A further error reading on a sensor that is already failing does not start a new failing
    // period; it still reports the original start time.
    const ReadingVerdict still = tracker.OnReading("Hall", Minute(5), NAN, NAN, kLimits, rules);
    EXPECT_EQ(still.condition, SensorCondition::Failing);
    EXPECT_FALSE(still.failingStarted);
    EXPECT_EQ(still.failingSince.wMinute, 2) << "every reading of a failing sensor says since when";
    // SilentSince holds nothing for a sensor that is not silent.
    EXPECT_FALSE(tracker.SilentSince("Office"));
    // The counts are taken over the given names, so the sensor that was never seen still counts in
    // the total of 4.
    const ConditionCounts c = tracker.Counts(names);
    EXPECT_EQ(c.sensors, 4);
    EXPECT_EQ(c.alarm, 1);
    EXPECT_EQ(c.silent, 1);
    EXPECT_EQ(c.failing, 1);

    // Deleted sensors go; a sensor of the same name added later starts afresh.
    tracker.KeepOnly({"Lab"});
    // Office is not in the list kept, so its alarm state is dropped and it reads as Normal again.
    EXPECT_EQ(tracker.Condition("Office"), SensorCondition::Normal);
    EXPECT_EQ(tracker.Condition("Lab"), SensorCondition::Silent);
}

TEST(AlarmTracker, OneSummaryPerEpisodeAndMailWithNewReadings) {
    AlarmTracker tracker;
    const AlarmRules rules{1, 5};
    // This first reading outside starts an episode, and the start itself queues no summary.
    tracker.OnReading("Office", Minute(2), 72.0, 20.0, kLimits, rules);
    EXPECT_TRUE(tracker.TakeSummaries().empty()) << "the start line says it all";
    // Office gets a second humidity reading of 74 and a third reading that has humidity 73 and
    // temperature 35, both outside.
    tracker.OnReading("Office", Minute(3), 74.0, 20.0, kLimits, rules);
    tracker.OnReading("Office", Minute(4), 73.0, 35.0, kLimits, rules);
    // All three Lab temperatures are below the low limit, at 5.0, 3.5 and 4.0, with the humidity
    // inside.
    tracker.OnReading("Lab", Minute(4), 50.0, 5.0, kLimits, rules);
    tracker.OnReading("Lab", Minute(5), 50.0, 3.5, kLimits, rules);
    tracker.OnReading("Lab", Minute(6), 50.0, 4.0, kLimits, rules);
    auto s = tracker.TakeSummaries();
    ASSERT_EQ(s.size(), 2u);
    // The test does not depend on the order in which summaries are returned, so it sorts them by
    // name before checking.
    std::sort(s.begin(), s.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    EXPECT_EQ(s[0].name, "Lab");
    EXPECT_EQ(s[0].start.wMinute, 4);
    // The reading count includes the reading that started the episode, so it is 3 rather than 2.
    EXPECT_EQ(s[0].readings, 3u);
    EXPECT_EQ(s[0].worst.quantity, Quantity::Temperature);
    // A temperature below the low limit has its lowest value (3.5) as the worst one.
    EXPECT_EQ(s[0].worst.value, 3.5) << "below the low limit: the lowest";
    EXPECT_TRUE(s[0].worst.low);
    EXPECT_EQ(s[1].name, "Office");
    EXPECT_EQ(s[1].readings, 3u);
    EXPECT_EQ(s[1].worst.quantity, Quantity::Humidity);
    EXPECT_EQ(s[1].worst.value, 74.0) << "above the high limit: the highest";
    EXPECT_FALSE(s[1].worst.low);
    EXPECT_TRUE(tracker.TakeSummaries().empty()) << "nothing new since";
    // A new reading outside in an episode that is still open queues a summary again, but only for
    // that sensor.
    tracker.OnReading("Office", Minute(7), 71.0, 20.0, kLimits, rules);
    EXPECT_EQ(tracker.TakeSummaries().size(), 1u);
    // Inside readings end both episodes, and whatever they had gathered since the last
    // TakeSummaries is dropped.
    tracker.OnReading("Office", Minute(8), 50.0, 20.0, kLimits, rules);
    tracker.OnReading("Lab", Minute(8), 50.0, 20.0, kLimits, rules);
    EXPECT_TRUE(tracker.TakeSummaries().empty()) << "ended episodes have no summary";
}

TEST(AlarmTracker, StatusAndSilenceTexts) {
    // The counts are given in the order sensors, alarm, silent, failing. "sensor" and "alarm"
    // become plural except for a count of 1, and the sensor-error part appears only when the
    // failing count is above 0.
    const std::pair<ConditionCounts, const char*> status[] = {
        {{4, 1, 1, 0}, "4 sensors \u00B7 1 alarm \u00B7 1 silent"},
        {{1, 0, 0, 0}, "1 sensor \u00B7 0 alarms \u00B7 0 silent"},
        {{6, 2, 0, 1}, "6 sensors \u00B7 2 alarms \u00B7 0 silent \u00B7 1 sensor error"},
        {{6, 0, 3, 2}, "6 sensors \u00B7 0 alarms \u00B7 3 silent \u00B7 2 sensor errors"},
    };
    for (const auto& [counts, text] : status)
        EXPECT_EQ(StatusText(counts), text);
    // Under 60 minutes the text shows minutes only; from 60 it shows hours and minutes (125
    // becomes 2 h 5 min); from 1440 it shows days and hours and drops the minutes (3000 = 2·1440 +
    // 120 becomes 2 d 2 h). A negative age shows as 0 min.
    const std::pair<long long, const char*> ages[] = {
        {0, "no answer for 0 min"},       {12, "no answer for 12 min"},
        {59, "no answer for 59 min"},     {60, "no answer for 1 h 0 min"},
        {125, "no answer for 2 h 5 min"}, {1439, "no answer for 23 h 59 min"},
        {1440, "no answer for 1 d 0 h"},  {3000, "no answer for 2 d 2 h"},
        {-5, "no answer for 0 min"},
    };
    for (const auto& [minutes, text] : ages)
        EXPECT_EQ(SilenceText(minutes), text) << minutes;
}

} // namespace
} // namespace hygro

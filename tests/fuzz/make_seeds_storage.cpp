// Writes the seed corpora of the stored-file targets: real readings, averages and alarms
// stored by the station's own functions in a scratch folder, packed in each target's
// framing. Usage: make_seeds_storage <corpus folder> (tests/fuzz/corpus); see
// targets_storage.cmake for how to build it.
#include "acq/alarm_file.h"
#include "acq/history_files.h"
#include "mqtt/mqtt_payload.h"
#include "mqtt/mqtt_queue_file.h"
#include "storage_fuzz.h"
#include "support/times.h"
#include "util/file_opt.h"

#include <cstdio>
#include <iostream>
#include <map>

namespace {

using namespace hygro;
using namespace hygro::fuzz;
using test::At;

// Gives the reading text the station stores, for example Reading(45.6, 23.4) gives "03
// +45.6,+23.4\r\n"; with the sign and width 5, every value from -99.9 to +99.9 makes a
// 16-character line.
std::string Reading(double h, double t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "03 %+05.1f,%+05.1f\r\n", h, t);
    return buf;
}

// The station's order for one reading: hour file made, reading stored, averages rolled.
class Station {
  public:
    explicit Station(fs::path sensor) : m_sensor(std::move(sensor)) {}
    void Receive(const SystemTime& poll, double h, double t) { Receive(poll, Reading(h, t)); }
    // Creates the hour file first so the store has a file to write into; averages are rolled only
    // after the reading is in, so the current hour counts. m_last is updated last because
    // CheckNeedSaveAvg compares the previous poll with this one.
    void Receive(const SystemTime& poll, const std::string& reading) {
        const fs::path file = HourFilePath(m_sensor, poll);
        CheckAndCreateUnicodeFile(file);
        SaveComRevData(reading.data(), static_cast<std::uint32_t>(reading.size()), file, poll.wMinute,
                       poll.wSecond);
        CheckNeedSaveAvg(m_sensor, m_last.wYear, m_last.wMonth, m_last.wDay, m_last.wHour, m_last.wMinute,
                         m_last.wSecond, poll);
        m_last = poll;
    }

  private:
    fs::path m_sensor;
    // Time of the previous Receive, passed to CheckNeedSaveAvg as the last stored time.
    SystemTime m_last;
};

// Names seeds seed-001, seed-002 and so on for each target, counted in m_count, so the same order
// of Add calls gives the same names on every run.
class Corpus {
  public:
    explicit Corpus(fs::path root) : m_root(std::move(root)) {}
    void Add(const std::string& target, const std::string& bytes) {
        const fs::path dir = m_root / target;
        fs::create_directories(dir);
        char name[32];
        std::snprintf(name, sizeof name, "seed-%03d", ++m_count[target]);
        WriteBytes(dir / name, bytes);
    }

  private:
    fs::path m_root;
    std::map<std::string, int> m_count;
};

// The tree under sensor/2024 (and the year averages after it) as entries.
std::string PackTree(const fs::path& sensor) {
    std::string out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(sensor, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const fs::path rel = fs::relative(it->path(), sensor);
        std::vector<std::string> parts;
        for (const auto& p : rel)
            parts.push_back(p.string());
        Entry e;
        e.content = ReadBytes(it->path());
        const int year = std::stoi(parts[0]);
        if (parts.size() == 2) {
            e.kind = Kind::YearAvg;
            e.c = static_cast<std::uint8_t>(year - 2024);
        } else if (parts.size() == 3) {
            e.kind = Kind::MonthAvg;
            e.a = static_cast<std::uint8_t>(std::stoi(parts[1]));
        } else if (parts.size() == 4) {
            e.a = static_cast<std::uint8_t>(std::stoi(parts[1]));
            e.b = static_cast<std::uint8_t>(std::stoi(parts[2]));
            if (parts[3] == "Avg.cvs") {
                e.kind = Kind::DayAvg;
            } else {
                e.kind = Kind::Hour;
                e.c = static_cast<std::uint8_t>(std::stoi(parts[3]));
            }
        } else {
            // Files at any other depth have no entry kind and are left out.
            continue;
        }
        // Only years 2024 to 2033 are packed, so c, taken as year - 2024, stays within 0 to 9.
        if (year < 2024 || year > 2033) continue;
        out += PackEntry(e);
    }
    return out;
}

// Each case is framed as hour_file_update reads it: minute, second (always 30), flags, reading
// length capped at 20, the reading, then the whole hour file. The flags follow that target: 1
// stores with no reading buffer, and 2 stores a second time.
void HourFileSeeds(Corpus& corpus, const fs::path& scratch) {
    struct Case {
        int readings;
        std::string reading; // stored next, as the target stores it
        unsigned flags;
    };
    const Case cases[] = {
        {0, "03 +45.6,+23.4\r\n", 0},  {1, "03 +45.6,+23.4\r\n", 2}, {5, "03 +99.9,+20.0\r\n", 2},
        {12, "03 +41.0,-05.5\r\n", 0}, {3, "03 +45.6,+80.0\r\n", 2}, {2, "", 1},
        {40, "123 +45.6,+23.4", 2},    {1, "03 nan,+23.4\r\n", 0},
    };
    for (const auto& c : cases) {
        const fs::path sensor = scratch / "hour";
        fs::remove_all(sensor);
        Station station(sensor);
        // Reading i is stored at 14:(i % 60):(i * 7 % 60); for example i = 3 is 14:03:21 with 43.0
        // and 17.0.
        for (int i = 0; i < c.readings; ++i)
            station.Receive(At(2024, 3, 10, 14, i % 60, i * 7 % 60), 40.0 + i % 9, 20.0 - i % 5);
        const fs::path file = HourFilePath(sensor, At(2024, 3, 10, 14, 0, 0));
        // With no readings no hour file was made, so the seed's file is only the two
        // byte-order-mark bytes.
        std::string file_bytes = c.readings ? ReadBytes(file) : std::string("\xFF\xFE");
        std::string s;
        s += static_cast<char>(c.readings % 60);
        s += static_cast<char>(30);
        s += static_cast<char>(c.flags);
        s += static_cast<char>(std::min<std::size_t>(c.reading.size(), 20));
        s += c.reading.substr(0, 20);
        corpus.Add("hour_file_update", s + file_bytes);
    }
}

// A few days in two months, across a month end, each reading rolling the averages.
fs::path MakeTree(const fs::path& sensor, int variant) {
    fs::remove_all(sensor);
    Station station(sensor);
    const int days[][2] = {{1, 30}, {1, 31}, {2, 1}, {2, 2}, {12, 31}};
    for (const auto& [month, day] : days) {
        for (int hour = 0; hour < 24; hour += 5 + variant)
            for (int k = 0; k < 3; ++k)
                station.Receive(At(2024, month, day, hour, k * 20, k), 35.0 + hour + variant, 5.0 - hour + k);
    }
    // The reading in the next year makes the rollover write the 2024 year average. Variant 2 also
    // jumps a further year, with readings at 99.9 and 80.0.
    if (variant > 0) station.Receive(At(2025, 1, 1, 0, 0, 1), 50.0, 20.0);
    if (variant > 1) station.Receive(At(2026, 1, 2, 0, 0, 1), 99.9, 80.0);
    return sensor;
}

void TreeSeeds(Corpus& corpus, const fs::path& scratch) {
    for (int variant = 0; variant < 3; ++variant) {
        const std::string tree = PackTree(MakeTree(scratch / "tree", variant));
        // Rollover from 2 February; periods: 1 Feb 05:00, 31 Jan 10:40, 31 Dec 23:57.
        corpus.Add("history_averages", std::string("\x02\x02", 2) + tree);
        // The two lead bytes are the last month and day that history_averages reads, here 31
        // January (0x1F is 31).
        corpus.Add("history_averages", std::string("\x01\x1F", 2) + tree);
        const char periods[][4] = {{2, 1, 5, 0}, {1, 31, 10, 40}, {12, 31, 23, 57}, {1, 30, 0, 0}};
        for (const auto& p : periods)
            corpus.Add("chart_history", std::string(p, 4) + tree);
    }
}

// Record i is stored at 2024-05-(1 + i / 24) (i % 24):(i % 60):(i * 13 % 60) with 70 + i and -5 -
// i. Record 1 is therefore 01:01:13, the time that ClearAlarm is given.
void AlarmSeeds(Corpus& corpus, const fs::path& scratch) {
    const fs::path file = scratch / "alarm" / "Alarm.txt";
    struct Case {
        int records;
        bool clear;        // cleared up to the second record
        unsigned char ops; // see alarm_file.cpp
        unsigned char flags;
    };
    const Case cases[] = {
        {0, false, 0x00, 1},
        {1, false, 0x00, 0},
        {3, false, 0xE4, 0},
        {5, true, 0x1B, 0},
        {20, false, 0x4E, 0},
        {2, false, 0x00, 2 | (3 << 2)},
        {2, false, 0x40, 2 | (4 << 2)},
    };
    for (const auto& c : cases) {
        // Removes the whole alarm folder so each case starts with no file, and the zero-record
        // case seeds an empty body.
        fs::remove_all(file.parent_path());
        for (int i = 0; i < c.records; ++i)
            AddSensorAlarmDataToFile(file, At(2024, 5, 1 + i / 24, i % 24, i % 60, i * 13 % 60), 70.0 + i,
                                     -5.0 - i);
        if (c.clear) ClearAlarm(file, At(2024, 5, 1, 1, 1, 13));
        std::string body = fs::exists(file) ? ReadBytes(file) : std::string();
        if ((c.flags & 0xE2) == 0xE2)
            body = body.substr(kAlarmHeadSize); // the repeated record, then the rest
        std::string s;
        s += static_cast<char>(c.ops);
        s += static_cast<char>(c.flags);
        s += std::string("\x18\x05\x02\x0A\x14\x1E", 6); // 2024-05-02 10:20:30
        s += static_cast<char>(120);                     // humidity 44.4
        s += static_cast<char>(20);                      // temperature 7.4
        s += static_cast<char>(c.records > 0 ? 8 : 7);   // the second record's time, or the poll time
        corpus.Add("alarm_file", s + body);
    }
}

// Queue files as the publisher leaves them: written anew, then appended to and partly
// delivered; one cut short as a crash leaves it.
void MqttSeeds(Corpus& corpus, const fs::path& scratch) {
    fs::create_directories(scratch / "mqtt");
    const fs::path file = scratch / "mqtt" / "mqtt-queue.bin";
    // Builds a queued message whose sequence number is the first argument, with the message shared
    // through a pointer as MqttQueued holds it.
    const auto message = [](std::uint64_t seq, std::string topic, std::string payload, bool retain) {
        return MqttQueued{
            seq, std::make_shared<MqttMessage>(MqttMessage{std::move(topic), std::move(payload), retain}),
            false};
    };
    MqttReading r;
    r.time = 1765700000;
    r.humidity = 45.6;
    r.temperature = 23.4;
    const std::string prefix = "hygrolog/labpc";
    // Rewrite writes the file anew with sequences 7 and 8. The Append after it adds 9 and 10, so
    // the later seeds hold both writes.
    MqttQueueFile q(file);
    q.Rewrite({message(7, MqttStatusTopic(prefix), "online", true),
               message(8, MqttStateTopic(prefix, "001001"), MqttStatePayload(r), false)});
    corpus.Add("mqtt_queue_file", std::string("\x05", 1) + ReadBytes(file));
    const MqttSensor sensor{"001002", "K\xFChlraum", "AM232"}; // a name typed in Latin-1
    q.Append({message(9, MqttDiscoveryTopic("001002", MqttQuantity::Humidity),
                      MqttDiscoveryPayload(prefix, sensor, MqttQuantity::Humidity), true),
              message(10, MqttAvailabilityTopic(prefix, "001002"), "", true)},
             8);
    const std::string appended = ReadBytes(file);
    corpus.Add("mqtt_queue_file", std::string("\x02", 1) + appended);
    // Drops the last three bytes, so the final record is left torn.
    corpus.Add("mqtt_queue_file", std::string("\x3F", 1) + appended.substr(0, appended.size() - 3));
}

} // namespace

// Each seed writer uses its own subfolder of the scratch root ("hour", "tree", "alarm", "mqtt"),
// so their files never mix. Without exactly one argument, main prints usage and returns 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_seeds_storage <corpus folder>\n";
        return 2;
    }
    Corpus corpus(argv[1]);
    const fs::path scratch = Scratch::Get().Root();
    HourFileSeeds(corpus, scratch);
    TreeSeeds(corpus, scratch);
    AlarmSeeds(corpus, scratch);
    MqttSeeds(corpus, scratch);
    return 0;
}

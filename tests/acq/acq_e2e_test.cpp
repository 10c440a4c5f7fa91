// The acquisition loop end to end: the station polls hygrolog-sim (or a hand-made sensor
// socket) over the private network, and the tests look at what reaches the hour files,
// the device tables and the log. Poll cycles are started by calling SendSCmd directly.
#include "acq/acquisition.h"
#include "acq/alarm_file.h"
#include "acq/history_files.h"
#include "db/sensor_row.h"
#include "net/net_test_support.h"
#include "support/lock_holder.h"
#include "support/settings_builder.h"
#include "support/simulator.h"
#include "support/station_files.h"
#include "support/station_parts.h"
#include "support/temp_dir.h"
#include "util/message_box.h"
#include "util/text.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

// Declared by hand because POSIX leaves `environ` to the program; <spawn.h> calls take it as the
// environment handed to a spawned process.
extern char** environ;

namespace hygro {
namespace {

using namespace test;

// Station ports on the private network: the command port and, next line, the data port. The
// sensors' own sockets use the data port number too, so `SensorUdp(kLab, kDataPort)` stands where
// the simulator's sensor would.
constexpr std::uint16_t kCmdPort = 50110;
constexpr std::uint16_t kDataPort = 50210;
// The single sensor's address. It must agree with `kLabSensor` and with the settings' `Address`,
// because the station looks a sender up by its IP.
const IPv4Bytes kLab = Ip("198.18.0.2");
constexpr const char* kLabName = "Lab";
// The simulator's `--sensor` argument is address and serial joined by a comma. The serial must
// match `Serial(1001, ...)` in the settings, and the fault names such as `1001:split` use it to
// pick the sensor.
const std::string kLabSensor = "198.18.0.2,1001";
// The simulator's fixed answer for serial 1001. The station writes it back signed and with one
// decimal, "+45.6,+23.4", which is the text `StoredCase.reading` expects in the hour file.
constexpr const char* kFixed = "1001=45.6,23.4";

// Every reading that got as far as the limit check, which comes right after the write.
class StoredReadings : public AcquisitionEvents {
  public:
    // One `CheckLimits` call. The four limit arguments are dropped because these tests compare
    // only the index, the two values and the poll time that stamped them.
    struct Reading {
        int index;
        double h, t;
        SystemTime poll;
    };
    // Called from the acquisition's receive thread while the test thread reads, so every access to
    // the vectors goes under `m_lock`.
    void CheckLimits(int index, double h, double t, double, double, double, double,
                     const SystemTime& poll) override {
        std::lock_guard lock(m_lock);
        m_readings.push_back({index, h, t, poll});
    }
    // Counted without the lock because only the number is read; the atomic keeps the increment
    // from the receive thread visible to `LivePoints`.
    void AddLivePoint(int, const SystemTime&, double, double) override { ++m_livePoints; }
    void ConditionChanged(const ConditionNews& news) override {
        std::lock_guard lock(m_lock);
        m_news.push_back(news);
    }
    // Hands out a copy taken under the lock, so the caller can walk it while the threads keep
    // appending.
    std::vector<ConditionNews> News() const {
        std::lock_guard lock(m_lock);
        return m_news;
    }
    std::vector<Reading> All() const {
        std::lock_guard lock(m_lock);
        return m_readings;
    }
    int LivePoints() const { return m_livePoints; }
    // Goes through `All()`, a copy each time. That is cheap enough for the repeated calls inside
    // `WaitUntil`.
    std::size_t Count() const { return All().size(); }

  private:
    // `mutable` lets the const readers lock it.
    mutable std::mutex m_lock;
    std::vector<Reading> m_readings;
    std::vector<ConditionNews> m_news;
    std::atomic<int> m_livePoints{0};
};

// The two head lines of an hour file, with each count in four digits. For example, `Head(2, 2,
// "+45.6,+23.4")` gives "Count=0002,0002\r\nAverg=+45.6,+23.4\r\n".
std::string Head(int hCount, int tCount, const std::string& means) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Count=%04d,%04d\r\n", hCount, tCount);
    // The parentheses make a `std::string` first. `buf + "Averg="` alone would add a pointer to a
    // pointer and not compile.
    return buf + ("Averg=" + means + "\r\n");
}

// One record line: minute and second of the poll time, then the sensor's number in two digits,
// here 01 for the only sensor. For example, a poll at 12:07:05 gives "07:05 01 +45.6,+23.4\r\n".
std::string Record(const SystemTime& poll, const std::string& reading) {
    char buf[16];
    // "MM:SS 01 " is nine characters, so 16 bytes leave room for the terminating zero.
    std::snprintf(buf, sizeof buf, "%02d:%02d 01 ", poll.wMinute, poll.wSecond);
    return buf + reading + "\r\n";
}

// One in-use sensor "Lab" at 198.18.0.2, shown in the table, polled by a station whose
// home is a fresh folder.
class Acquisition : public NetTest {
  protected:
    // Any message box the station raises is captured as UTF-8 text instead of shown. It is
    // answered Ok so no thread blocks, and `StartStation` asserts that none came.
    Acquisition() {
        m_previous = SetMessageHandler([this](const std::u16string& text, MsgButtons) {
            m_messages.push_back(ToUtf8(text));
            return MsgAnswer::Ok;
        });
    }
    // The acquisition threads are stopped first, before the previous handler comes back, so a late
    // message cannot reach a handler that points into a destroyed fixture.
    ~Acquisition() override {
        m_acq.reset();
        SetMessageHandler(m_previous);
    }

    // `sensorKeys`: more keys of the sensor's section.
    void WriteSettings(const char* mode, bool shown = true,
                       const std::vector<std::pair<std::u16string, std::u16string>>& sensorKeys = {}) {
        SettingsBuilder settings;
        settings.LocalIp("198.18.0.1")
            .DataPort(kDataPort)
            .CmdPort(kCmdPort)
            .Transport(mode)
            .Counts(1, 1)
            .Sensor(1)
            .Name(kLabName)
            .Folder(kLabName)
            .Address(IPv4Text(kLab), kDataPort)
            .Serial(1001, 6)
            .Show(shown);
        // Extra keys go into the sensor's section after the builder's own. The alarm test uses
        // them for `HMax`, `AlarmAfter` and `SilentAfter`.
        for (const auto& [key, value] : sensorKeys)
            settings.SensorKey(key, value);
        settings.Write(m_dir.path());
    }

    // Before the station, so that the simulator hears the CONNECT of the start-up.
    void StartSim(const std::vector<std::string>& extra) {
        ASSERT_TRUE(std::getenv("HYGROLOG_SIM")) << "HYGROLOG_SIM names no simulator";
        // Fixed arguments come first and the case's extra ones, such as "--fault", "1001:split",
        // are appended behind them.
        std::vector<std::string> args = {"--sensor", kLabSensor, "--fixed", kFixed, "--duration", "60"};
        args.insert(args.end(), extra.begin(), extra.end());
        m_sim = std::make_unique<Simulator>(m_dir.path() / "sim.log", args);
        ASSERT_TRUE(m_sim->Started());
        // The "ready 1 sensors" line in the simulator log tells that its sockets are open. Only
        // after it is the station started, so the start-up CONNECT is not lost.
        ASSERT_TRUE(m_sim->WaitFor("ready 1 sensors")) << m_sim->Output();
    }

    void StartStation(const char* mode, bool shown = true,
                      const std::vector<std::pair<std::u16string, std::u16string>>& sensorKeys = {}) {
        WriteSettings(mode, shown, sensorKeys);
        // `Init` reads the settings written just above from the same folder, and `StartUp` is what
        // sends the CONNECT.
        ASSERT_TRUE(m_parts.Init(m_dir.path()));
        m_parts.StartUp();
        ASSERT_TRUE(m_messages.empty()) << m_messages.front();
        // Exactly one device row, the sensor from the settings. `Cell` relies on that by reading
        // row 0.
        ASSERT_EQ(m_parts.db.TotalCount(), 1);
        // `&m_stored` receives the limit checks, live points and condition news that the tests
        // inspect.
        m_acq = std::make_unique<CAcquisition>(m_parts.settings, m_parts.db, m_parts.dbLock, m_parts.net,
                                               m_parts.protocol, &m_stored);
        // Both threads run for the fixture's life, but no cycle starts on its own in these tests:
        // each poll comes from `PollCycle` calling `SendSCmd`.
        m_acq->StartTimerWorkThread();
        m_acq->StartCheckReceiveDataThread();
    }

    // Both ends ready: the simulator's data socket (UDP) or its connection (TCP).
    void WaitForLink(const char* mode) {
        // For UDP the simulator logs its bound data port. For TCP the station's Net table must
        // show the connection made and a socket number assigned.
        if (std::string_view(mode) == "UDP") {
            ASSERT_TRUE(m_sim->WaitFor("198.18.0.2 udp data port " + std::to_string(kDataPort)))
                << m_sim->Output();
        } else {
            ASSERT_TRUE(WaitUntil([&] { return Net("Connect") == 1 && Net("Socket") >= 0; }, 5000ms))
                << m_sim->Output();
        }
    }

    // `GetPollTime` is read right after the send; it is the moment that every record of this cycle
    // carries, whenever the answer arrives.
    SystemTime PollCycle() {
        m_acq->SendSCmd();
        return m_acq->GetPollTime();
    }

    // The member-function pointer picks the Net, Dev or display table. The read is done under the
    // database lock, like the station's own threads do.
    template <typename T> T Cell(CTable_WiFiSensorDB* (CWiFiSensorDatabase::*table)(), const char* column) {
        CDatabaseLock::Guard guard(m_parts.dbLock);
        // An EXPECT rather than an ASSERT, because a fatal assertion needs a void function and
        // this one returns a value.
        EXPECT_TRUE(guard.owns());
        T v{};
        (m_parts.db.*table)()->GetRow(0)->GetValue(column, v);
        return v;
    }
    int Net(const char* column) { return Cell<int>(&CWiFiSensorDatabase::GetNetDB, column); }
    int Dev(const char* column) { return Cell<int>(&CWiFiSensorDatabase::GetDevDB, column); }

    // The hour files for the one sensor are kept under this folder.
    std::filesystem::path SensorFolder() { return m_parts.settings.GetDataPath() / kLabName; }
    std::filesystem::path HourFile(const SystemTime& poll) { return HourFilePath(SensorFolder(), poll); }
    // Walks the folder tree with error codes: a missing folder leaves `ec` set and returns false
    // instead of throwing. Any file ending in .cvs counts.
    bool AnyHourFile() {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(SensorFolder(), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->path().extension() == ".cvs") return true;
        return false;
    }

    // The data socket is found by the name the protocol gives it, the same name that appears in
    // the "Udp ... Rev From:" log lines.
    SocketExtPtr DataSocket() { return m_parts.net.GetSocketExt(m_parts.protocol.DataSocketName()); }
    // Whether the data socket's record of sender ip:port exists and holds blocks.
    std::optional<std::vector<std::string>> Blocks(const IPv4Bytes& ip, std::uint16_t port) {
        // No data socket yet is reported like no record.
        const SocketExtPtr data = DataSocket();
        if (!data) return std::nullopt;
        // Records are kept per sender `ip:port`, so an answer from another port of the same
        // address has its own record.
        for (const auto& r : Queue(*data))
            if (r.ip == ip && r.port == port) return r.blocks;
        return std::nullopt;
    }

    TempDir m_dir;
    std::vector<std::string> m_messages;
    MessageHandler m_previous;
    test::StationParts m_parts;
    StoredReadings m_stored;
    std::unique_ptr<Simulator> m_sim;
    // `m_acq` is declared last, so it is destroyed before the parts it holds references to; the
    // destructor's reset moves it even earlier.
    std::unique_ptr<CAcquisition> m_acq;
};

// ---- answers that are stored -------------------------------------------------------------

struct StoredCase {
    // Test name, also used by `PrintTo` and as the instance suffix.
    const char* what;
    const char* mode;
    // Extra simulator arguments for this case.
    std::vector<std::string> faults;
    std::string reading; // as the record and the head show it
    double h, t;
    // When false, the record is still written but the head counts stay 0.
    bool valid;        // the values enter the means
    bool shown = true; // the sensor's curves are drawn
};

// Makes gtest print only the case name instead of a byte dump of the struct.
void PrintTo(const StoredCase& c, std::ostream* os) {
    *os << c.what;
}

class StoredAnswer : public Acquisition, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredAnswer, EachCycleAppendsOneRecordStampedWithThePollTime) {
    const StoredCase& c = GetParam();
    StartSim(c.faults);
    StartStation(c.mode, c.shown);
    WaitForLink(c.mode);

    struct Expected {
        int n = 0;
        std::string records;
    };
    // Keyed by the hour file, so if the second poll falls in the next hour it gets its own count
    // starting at 1.
    std::map<std::filesystem::path, Expected> files; // should the two cycles straddle an hour
    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const SystemTime poll = PollCycle();
        ASSERT_TRUE(WaitUntil([&] { return m_stored.Count() == static_cast<std::size_t>(cycle); }))
            << m_sim->Output();
        const std::filesystem::path file = HourFile(poll);
        Expected& e = files[file];
        ++e.n;
        e.records += Record(poll, c.reading);
        // Error values are stored, never counted: the head then holds the invalid values.
        const int counted = c.valid ? e.n : 0;
        EXPECT_EQ(ReadFile(file), Head(counted, counted, c.valid ? c.reading : "+99.9,+80.0") + e.records);

        // The newest entry belongs to this cycle, since the wait above stopped once the count
        // reached `cycle`.
        const auto stored = m_stored.All().back();
        EXPECT_EQ(stored.index, 0);
        EXPECT_DOUBLE_EQ(stored.h, c.h);
        EXPECT_DOUBLE_EQ(stored.t, c.t);
        // Only the second is compared; the hour file path and the Dev columns below check the rest
        // of the stamp.
        EXPECT_EQ(stored.poll.wSecond, poll.wSecond);

        // An answered poll leaves the send/receive counter at 0. `Connect` stays 1 for the whole
        // run.
        EXPECT_EQ(Net("SendRev"), 0);
        EXPECT_EQ(Net("Connect"), 1);
        EXPECT_EQ(Dev("LYear"), poll.wYear);
        EXPECT_EQ(Dev("LMonth"), poll.wMonth);
        EXPECT_EQ(Dev("LDay"), poll.wDay);
        EXPECT_EQ(Dev("LHour"), poll.wHour);
        EXPECT_EQ(Dev("LMinute"), poll.wMinute);
        EXPECT_EQ(Dev("LSecond"), poll.wSecond);
        char time[64];
        // The display table's Time has no zero padding, e.g. "2024-3-5 7:8:9".
        std::snprintf(time, sizeof time, "%04d-%d-%d %d:%d:%d", poll.wYear, poll.wMonth, poll.wDay,
                      poll.wHour, poll.wMinute, poll.wSecond);
        EXPECT_EQ(Cell<std::string>(&CWiFiSensorDatabase::GetTableDB, "Time"), time);
        EXPECT_DOUBLE_EQ(Cell<double>(&CWiFiSensorDatabase::GetTableDB, "Humidity"), c.h);
        EXPECT_DOUBLE_EQ(Cell<double>(&CWiFiSensorDatabase::GetTableDB, "Temperature"), c.t);
        // The row follows every reading, shown or not; only the curves are left out.
        EXPECT_EQ(m_log.CountStartingWith(c.shown ? "Show [0|Lab|" : "Not Show [0|Lab|"), cycle);
        // Curve points are added only for a shown sensor, one per cycle.
        EXPECT_EQ(m_stored.LivePoints(), c.shown ? cycle : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoredAnswer,
    ::testing::Values(
        StoredCase{"Udp", "UDP", {}, "+45.6,+23.4", 45.6, 23.4, true},
        StoredCase{"Tcp", "TCP Server", {}, "+45.6,+23.4", 45.6, 23.4, true},
        StoredCase{"UdpSplit", "UDP", {"--fault", "1001:split"}, "+45.6,+23.4", 45.6, 23.4, true},
        StoredCase{"TcpSplit", "TCP Server", {"--fault", "1001:split"}, "+45.6,+23.4", 45.6, 23.4, true},
        StoredCase{
            "UdpErrorValues", "UDP", {"--fault", "1001:error-values"}, "+99.9,+80.0", 99.9, 80.0, false},
        StoredCase{"UdpHidden", "UDP", {}, "+45.6,+23.4", 45.6, 23.4, true, false}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- alarm delay and silence ----------------------------------------------------------------

// Readings outside from the start ("Alarm after" 3), then no answers ("Silent after" 2): the
// first record is the third reading's, and silence is told once, from the first poll that
// went unanswered.
TEST_F(Acquisition, AlarmAfterThreeReadingsThenSilentAfterTwoPolls) {
    // The simulator answers the first four polls and then stays silent. Every answer is 45.6,
    // above `HMax` 40.0.
    StartSim({"--fault", "1001:silent-after=4"});
    StartStation("UDP", true, {{u"HMax", u"40.0"}, {u"AlarmAfter", u"3"}, {u"SilentAfter", u"2"}});
    WaitForLink("UDP");
    std::vector<SystemTime> polls;
    for (int cycle = 1; cycle <= 4; ++cycle) {
        polls.push_back(PollCycle());
        ASSERT_TRUE(WaitUntil([&] { return m_stored.Count() == static_cast<std::size_t>(cycle); }))
            << m_sim->Output();
        // The alarm file appears only with the third reading, once `AlarmAfter` 3 readings in a
        // row were outside.
        EXPECT_EQ(std::filesystem::exists(SensorFolder() / "Alarm.txt"), cycle >= 3) << cycle;
    }
    const auto records = ReadAlarmRecords(SensorFolder() / "Alarm.txt");
    // Readings 3 and 4 only: the first two outside readings are not recorded.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].time.wSecond, polls[2].wSecond);
    EXPECT_EQ(records[0].time.wMinute, polls[2].wMinute);
    EXPECT_EQ(Dev("AlarmAfter"), 3);

    // Polls 5 and 6 go unanswered; the seventh cycle counts two.
    for (int cycle = 5; cycle <= 8; ++cycle) {
        const int polled = m_sim->Count("198.18.0.2 <- S");
        polls.push_back(PollCycle());
        if (cycle <= 6) ASSERT_TRUE(m_sim->WaitFor("198.18.0.2 <- S", polled + 1)) << m_sim->Output();
    }
    // No reading was stored after the fourth.
    EXPECT_EQ(m_stored.Count(), 4u);
    using Kind = ConditionNews::Kind;
    std::vector<Kind> kinds;
    for (const ConditionNews& n : m_stored.News())
        kinds.push_back(n.kind);
    // Exactly one episode and one silence report. Cycle 8 adds no second silence news.
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::EpisodeStarted, Kind::SilenceStarted}));
    const ConditionNews silence = m_stored.News().back();
    EXPECT_EQ(silence.name, kLabName);
    // `polls[4]` is cycle 5, the first poll that went unanswered. `polls[6]` is cycle 7, where the
    // second unanswered poll was counted.
    EXPECT_EQ(silence.since.wSecond, polls[4].wSecond) << "the first poll without an answer";
    EXPECT_EQ(silence.at.wSecond, polls[6].wSecond);
    // The alarm state gives the sensor's condition by name, and it ends as Silent.
    EXPECT_EQ(m_acq->Alarms().Condition(kLabName), SensorCondition::Silent);
}

// ---- answers that are dropped ------------------------------------------------------------

struct DroppedCase {
    const char* what;
    // Port the answer is sent from. Any port other than `kDataPort` means an extra socket on the
    // sensor's address.
    std::uint16_t fromPort;
    std::string bytes;
    // Exact line counted once, or no log check when null.
    const char* log; // logged when dropped, or null
};

void PrintTo(const DroppedCase& c, std::ostream* os) {
    *os << c.what;
}

class DroppedAnswer : public Acquisition, public ::testing::WithParamInterface<DroppedCase> {};

// No simulator: the sensor is a socket of the test's own on the sensor's address.
TEST_P(DroppedAnswer, StoresNothingAndLeavesTheSensorPolled) {
    const DroppedCase& c = GetParam();
    // The test's own socket on the sensor's address stands in for the sensor: it receives the
    // station's poll and sends the chosen bytes.
    Fd sensor = SensorUdp(kLab, kDataPort);
    Fd other;
    if (c.fromPort != kDataPort) other = SensorUdp(kLab, c.fromPort);
    StartStation("UDP");

    const SystemTime poll = PollCycle();
    // The poll is the single byte "S".
    const auto s = ReceiveDatagram(sensor.get());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bytes, "S");
    // The bytes are sent to the station's data port, from the other port when the case asks for
    // one.
    ASSERT_TRUE(SendTo(other.valid() ? other.get() : sensor.get(), kStation, kDataPort, c.bytes));
    // Prefix of the log line written when the datagram arrives at the data socket. It includes the
    // sender's port, so it tells the two cases apart.
    const std::string arrived = "Udp " + m_parts.protocol.DataSocketName() +
                                " Rev From:198.18.0.2:" + std::to_string(c.fromPort) + " Data:";
    // Queued after it is logged, emptied once the collection has dealt with it.
    ASSERT_TRUE(WaitUntil([&] {
        const auto blocks = Blocks(kLab, c.fromPort);
        return m_log.CountStartingWith(arrived) == 1 && blocks && blocks->empty();
    }));
    if (c.log) {
        EXPECT_EQ(m_log.Count(c.log), 1);
    }
    EXPECT_EQ(m_stored.Count(), 0u);
    EXPECT_FALSE(AnyHourFile());
    // The dropped answer leaves the poll counted as unanswered.
    EXPECT_EQ(Net("SendRev"), 1);

    // A proper answer later in the same cycle is still taken, and stamped with the poll
    // time, not with the second it arrived in.
    ASSERT_TRUE(WaitUntil([&] { return GetLocalTime().wSecond != poll.wSecond; }, 2000ms));
    ASSERT_TRUE(SendTo(sensor.get(), kStation, kDataPort, "+45.6,+23.4\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return m_stored.Count() == 1; }));
    EXPECT_EQ(ReadFile(HourFile(poll)), Head(1, 1, "+45.6,+23.4") + Record(poll, "+45.6,+23.4"));
    // The good answer resets the unanswered count.
    EXPECT_EQ(Net("SendRev"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DroppedAnswer,
    ::testing::Values(DroppedCase{"TooLong", kDataPort, "+45.3,+23.1\r\n\r\n", "Udp Rev too long\r\n"},
                      DroppedCase{"FromAnotherPort", static_cast<std::uint16_t>(kDataPort + 7),
                                  "+11.1,+22.2\r\n", nullptr}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- sensors that never give a reading ---------------------------------------------------

class NoReading : public Acquisition, public ::testing::WithParamInterface<const char*> {};

TEST_P(NoReading, WalksThroughSearchAndReconnect) {
    const std::string fault = GetParam();
    StartSim({"--fault", "1001:" + fault});
    StartStation("UDP");
    WaitForLink("UDP");

    // What the simulator log shows the station sending in a cycle: S polls, a SEARCH, or a CONNECT
    // UDP.
    enum class Sees { S, Search, Connect };
    // Three unanswered S polls, then a cycle that only searches and sets `SendRev` to 10, then one
    // that only reconnects and resets it to 0. After that, S polling starts over at 1. "Lab not
    // reply S cmd!" is logged from the second unanswered poll on and not again while searching.
    const struct Step {
        Sees sees;
        int sendRev;
        int notReplyLogs; // so far
    } steps[] = {
        {Sees::S, 1, 0},       {Sees::S, 2, 1},       {Sees::S, 3, 2},
        {Sees::Search, 10, 2}, {Sees::Connect, 0, 2}, {Sees::S, 1, 2},
    };
    const std::string s = "198.18.0.2 <- S";
    const std::string search = "198.18.0.2 <- SEARCH ";
    const std::string connect = "198.18.0.2 <- CONNECT UDP ";
    int cycle = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("cycle " + std::to_string(++cycle));
        // The counts before the poll let the waits below look for exactly one more line.
        const int polls = m_sim->Count(s), searches = m_sim->Count(search, true),
                  connects = m_sim->Count(connect, true);
        PollCycle();
        switch (step.sees) {
        case Sees::S:
            ASSERT_TRUE(m_sim->WaitFor(s, polls + 1)) << m_sim->Output();
            // With the malformed fault the sensor answers "ERR\r\n".
            if (fault == "malformed") {
                // Too short to be judged: it waits in the queue for the rest.
                ASSERT_TRUE(WaitUntil([&] {
                    const auto b = Blocks(kLab, kDataPort);
                    return b && *b == std::vector<std::string>{"ERR\r\n"};
                })) << m_sim->Output();
            }
            break;
        case Sees::Search:
            ASSERT_TRUE(m_sim->WaitFor(search, searches + 1, true)) << m_sim->Output();
            // A search cycle sends no S poll.
            EXPECT_EQ(m_sim->Count(s), polls);
            break;
        case Sees::Connect:
            ASSERT_TRUE(m_sim->WaitFor(connect, connects + 1, true)) << m_sim->Output();
            EXPECT_EQ(m_sim->Count(s), polls);
            // During the reconnect cycle the Net table shows the sensor as not connected.
            EXPECT_EQ(Net("Connect"), 0);
            break;
        }
        EXPECT_EQ(Net("SendRev"), step.sendRev);
        EXPECT_EQ(m_log.Count("Lab not reply S cmd!"), step.notReplyLogs);
    }
    // Neither fault ever yields a reading or an hour file.
    EXPECT_EQ(m_stored.Count(), 0u);
    EXPECT_FALSE(AnyHourFile());
}

INSTANTIATE_TEST_SUITE_P(Faults, NoReading, ::testing::Values("silent", "malformed"),
                         [](const auto& info) { return std::string(info.param); });

// ---- a whole cycle of answers at once -------------------------------------------------------

// Every record written, as the receive check reports it right after the write.
class WrittenRecords : public AcquisitionEvents {
  public:
    // `saved` is the flag the receive check reports with the record.
    struct Record {
        int index;
        SystemTime poll;
        bool saved;
    };
    void RecordWritten(int index, const SystemTime& poll, bool saved) override {
        std::lock_guard lock(m_lock);
        m_records.push_back({index, poll, saved});
    }
    // A cycle's records are picked out by their poll time. Since that time is unique per
    // `SendSCmd`, a late record of the previous cycle is not mixed in.
    std::vector<Record> Of(const SystemTime& poll) const {
        std::lock_guard lock(m_lock);
        std::vector<Record> out;
        for (const Record& r : m_records)
            if (SameMoment(r.poll, poll)) out.push_back(r);
        return out;
    }
    // Compared down to the millisecond, which separates two cycles started within the same second.
    static bool SameMoment(const SystemTime& a, const SystemTime& b) {
        return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
               a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
    }

  private:
    mutable std::mutex m_lock;
    std::vector<Record> m_records;
};

// All of the network's sensor addresses but the last answer every cycle; the last one is a
// stranger the station does not know.
class WholeCycle : public NetTest, public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        // Nothing to set up when `NetTest` already skipped.
        if (IsSkipped()) return;
        const char* count = std::getenv("HYGRO_SIM_SENSOR_COUNT");
        // An unset variable gives -1, which skips.
        m_sensors = (count ? std::atoi(count) : 0) - 1;
        if (m_sensors < 2) GTEST_SKIP() << "needs at least 3 sensor addresses";
    }
    ~WholeCycle() override { m_acq.reset(); }

    static std::string Address(int i) { return "198.18.0." + std::to_string(i + 2); }

    void Start(const char* mode) {
        SettingsBuilder settings;
        settings.LocalIp("198.18.0.1").DataPort(kDataPort).CmdPort(kCmdPort).Transport(mode);
        settings.Counts(m_sensors, m_sensors);
        for (int i = 0; i < m_sensors; ++i) {
            const std::string name = "W" + std::to_string(i + 1);
            // The serials start at 2001, like the simulator's `--first-serial`, so sensor i has
            // serial 2001 + i.
            settings.Sensor(i + 1).Name(name).Folder(name).Address(Address(i), kDataPort).Serial(2001 + i);
        }
        settings.Write(m_dir.path());
        ASSERT_TRUE(std::getenv("HYGROLOG_SIM")) << "HYGROLOG_SIM names no simulator";
        // The simulator opens `m_sensors` consecutive sensors from `Address(0)`, matching the
        // settings written above.
        m_sim = std::make_unique<Simulator>(
            m_dir.path() / "sim.log",
            std::vector<std::string>{"--count", std::to_string(m_sensors), "--first-address", Address(0),
                                     "--first-serial", "2001", "--duration", "60"});
        ASSERT_TRUE(m_sim->Started());
        ASSERT_TRUE(m_sim->WaitFor("ready " + std::to_string(m_sensors) + " sensors")) << m_sim->Output();
        // Set before the station starts, so every light request from its receive threads lands in
        // `m_lights`. -1 stands for a sender that matches no row.
        m_parts.net.Hooks().rxLed = [this](int index) {
            std::lock_guard lock(m_lightLock);
            m_lights.push_back(index);
        };
        ASSERT_TRUE(m_parts.Init(m_dir.path()));
        m_parts.StartUp();
        m_acq = std::make_unique<CAcquisition>(m_parts.settings, m_parts.db, m_parts.dbLock, m_parts.net,
                                               m_parts.protocol, &m_written);
        m_acq->StartTimerWorkThread();
        m_acq->StartCheckReceiveDataThread();
    }
    // One cycle; true when every sensor's record of it was written.
    bool Cycle(SystemTime& poll, std::chrono::milliseconds limit) {
        m_acq->SendSCmd();
        poll = m_acq->GetPollTime();
        return WaitUntil([&] { return m_written.Of(poll).size() >= static_cast<std::size_t>(m_sensors); },
                         limit);
    }
    // Until every sensor has taken the start-up CONNECT (TCP: connected) and answered.
    bool Linked(SystemTime& poll) {
        // Up to ten two-second cycles. Early cycles may miss sensors that are still taking the
        // CONNECT or, over TCP, connecting.
        for (int i = 0; i < 10; ++i)
            if (Cycle(poll, 2000ms)) return true;
        return false;
    }
    std::vector<int> Lights() {
        std::lock_guard lock(m_lightLock);
        return m_lights;
    }

    int m_sensors = 0;
    TempDir m_dir;
    test::StationParts m_parts;
    WrittenRecords m_written;
    std::unique_ptr<Simulator> m_sim;
    std::unique_ptr<CAcquisition> m_acq;
    std::mutex m_lightLock;
    std::vector<int> m_lights; // guarded by m_lightLock
};

TEST_P(WholeCycle, EveryAnswerIsStoredWithItsCyclesPollTime) {
    Start(GetParam());
    SystemTime poll;
    ASSERT_TRUE(Linked(poll)) << m_sim->Output();

    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        // On failure, prints how many of the sensors' records arrived.
        ASSERT_TRUE(Cycle(poll, 10000ms)) << m_written.Of(poll).size() << " of " << m_sensors;
        // Per-index counts, so that a missing sensor and a sensor written twice both show up as a
        // count other than 1.
        std::vector<int> seen(static_cast<std::size_t>(m_sensors), 0);
        for (const auto& r : m_written.Of(poll)) {
            ASSERT_GE(r.index, 0);
            ASSERT_LT(r.index, m_sensors);
            EXPECT_TRUE(r.saved) << "sensor " << r.index;
            ++seen[static_cast<std::size_t>(r.index)];
        }
        EXPECT_THAT(seen, ::testing::Each(1)) << "one record per sensor and cycle";
        for (int i = 0; i < m_sensors; ++i) {
            const auto file =
                HourFilePath(m_parts.settings.GetDataPath() / ("W" + std::to_string(i + 1)), poll);
            char stamp[16];
            // The stamp is minute, second, then the sensor's number counted from 1. For example,
            // index 2 at 12:07:05 gives "07:05 03 ".
            std::snprintf(stamp, sizeof stamp, "%02d:%02d %02d ", poll.wMinute, poll.wSecond, i + 1);
            EXPECT_THAT(ReadFile(file), ::testing::HasSubstr(stamp)) << "sensor " << i;
        }
    }
    // Each sensor's light was asked for by its own row.
    const std::vector<int> lights = Lights();
    for (int i = 0; i < m_sensors; ++i)
        EXPECT_THAT(lights, ::testing::Contains(i)) << "sensor " << i;
    // The stranger sends nothing in this test, so no -1 is expected here.
    EXPECT_THAT(lights, ::testing::Each(::testing::AllOf(::testing::Ge(0), ::testing::Lt(m_sensors))));
}

// UDP only: over TCP a stranger never gets a connection to send on.
class StrangerDatagram : public WholeCycle {};

TEST_P(StrangerDatagram, LightsNoSensorsLamp) {
    Start(GetParam());
    SystemTime poll;
    ASSERT_TRUE(Linked(poll)) << m_sim->Output();
    const std::size_t before = Lights().size();
    // `Address(m_sensors)` is the address kept back from the settings, which the station does not
    // know.
    Fd stranger = SensorUdp(Ip(Address(m_sensors).c_str()), kDataPort);
    ASSERT_TRUE(SendTo(stranger.get(), kStation, kDataPort, "+11.1,+22.2\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return Lights().size() > before; }, 5000ms));
    const std::vector<int> lights = Lights();
    // Only the lights requested after the datagram are checked, and each of them must be -1, the
    // no-sensor lamp.
    EXPECT_THAT(std::vector<int>(lights.begin() + static_cast<long>(before), lights.end()),
                ::testing::Each(-1));
}

INSTANTIATE_TEST_SUITE_P(Transports, WholeCycle, ::testing::Values("UDP", "TCP Server"),
                         [](const auto& info) { return std::string(info.param[0] == 'U' ? "Udp" : "Tcp"); });
INSTANTIATE_TEST_SUITE_P(Udp, StrangerDatagram, ::testing::Values("UDP"));

// No network needed: the receive threads' copy of the addresses follows the Net table
// without a poll cycle, and never waits for the tables.
TEST(LightRows, FollowTheNetTableWithoutWaiting) {
    TempDir dir;
    SettingsBuilder settings;
    settings.LocalIp("198.18.0.1").DataPort(kDataPort).CmdPort(kCmdPort).Transport("UDP").Counts(2, 2);
    for (int i = 0; i < 2; ++i)
        settings.Sensor(i + 1)
            .Name("L" + std::to_string(i + 1))
            .Folder("L" + std::to_string(i + 1))
            .Address("198.18.0." + std::to_string(i + 2), kDataPort);
    settings.Write(dir.path());
    test::StationParts parts;
    ASSERT_TRUE(parts.Init(dir.path()));
    // Loads the device rows without `StartUp`, so no socket is opened.
    parts.LoadDevices();
    CSensorProtocol& p = parts.protocol;
    EXPECT_EQ(p.LightIndexFromIP(Ip("198.18.0.2")), 0);
    EXPECT_EQ(p.LightIndexFromIP(Ip("198.18.0.3")), 1);
    // An address that matches no row gives -1.
    EXPECT_EQ(p.LightIndexFromIP(Ip("198.18.0.9")), -1);

    {
        CDatabaseLock::Guard guard(parts.dbLock);
        // Moving row 1 to .9 under the lock is enough for the next lookup to see it, without a
        // poll cycle in between.
        SetPackedAddress(parts.db, 1, PackIPv4(Ip("198.18.0.9")));
    }
    EXPECT_EQ(p.LightIndexFromIP(Ip("198.18.0.9")), 1);
    EXPECT_EQ(p.LightIndexFromIP(Ip("198.18.0.3")), -1);

    // While another thread holds the tables the copy in hand answers: had the lookup waited
    // for them, it would have seen the new address.
    {
        CDatabaseLock::Guard guard(parts.dbLock);
        // Row 0 moves to .7 and the lock is released; the lookup below must not fall back to
        // waiting for the tables.
        SetPackedAddress(parts.db, 0, PackIPv4(Ip("198.18.0.7")));
    }
    // The lock is held for up to three seconds, and `held()` confirms it is taken before the
    // lookup runs.
    LockHolder busy(parts.dbLock, 3000ms);
    ASSERT_TRUE(busy.held());
    EXPECT_EQ(p.LightIndexFromIP(Ip("198.18.0.2")), 0) << "the older copy";
}

} // namespace
} // namespace hygro

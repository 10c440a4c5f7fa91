// The station's receive path against 99 simulated sensors polled every second, over UDP
// and over TCP (and over UDP with MQTT publishing off and on, in one run): from an answer's arrival at the
// station's interface to its record being on disk (p50 / p99 / max), answers heard against records stored,
// the station's CPU and peak RSS. Arrival times come from a packet socket on the station's link (kernel time
// stamps), so no part of the station's own path is left out of the figure. It sends real traffic, so it runs
// only inside the private network, from the source root:
//   bash tests/support/run_in_netns.sh --sensors 100 build/bench_station [SECONDS] [udp|tcp|mqtt [RUNS]]
// SECONDS of polling per transport (default 30); both transports unless one is named. mqtt:
// RUNS (4) over UDP in which every other poll cycle's readings are published to a mosquitto
// started on 127.0.0.1, the two halves compared, with each state message's way from the record
// on disk to a subscriber of that broker.
// HYGRO_BENCH_NO_LOG=1 runs the station without its log folder, to show the log's share.
// The simulator is $HYGROLOG_SIM, else hygrolog-sim next to this executable. It runs at
// nice 19 (the sensors are devices of their own); HYGRO_BENCH_SIM_NICE=0 lets it compete
// with the station for the CPU, as it did when the figures "before" were taken.
#include "acq/acquisition.h"
#include "actions/station_mqtt.h"
#include "mqtt/mqtt_broker.h"
#include "mqtt/mqtt_payload.h"
#include "station_bench.h"
#include "support/netns.h"
#include "support/simulator.h"
#include "support/station_parts.h"
#include "support/temp_dir.h"
#include "util/message_box.h"
#include "util/text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <linux/if_packet.h>
#include <map>
#include <mutex>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace hygro;
using bench::Percentile;
using namespace std::chrono_literals;

constexpr int kSensors = 99;
constexpr std::uint16_t kCmdPort = 50130;
constexpr std::uint16_t kDataPort = 50230;
constexpr double kTargetP50 = 1.0;
constexpr double kTargetP99 = 5.0;

// Today's figures, measured with this benchmark (30 s per transport) before the receive path
// stored each answer on arrival (then the record time was taken at the limit check, which
// followed the write after the hour's averages were checked).
struct Before {
    double p50, p99, max, cpu;
    long rssKb;
};
constexpr Before kBeforeUdp{2.704, 6.889, 11.472, 0.8, 9523};
constexpr Before kBeforeTcp{3.452, 17.554, 70.490, 1.9, 10854};

// Realtime nanoseconds: the packet socket's time stamps use the same clock.
std::int64_t NowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double CpuSeconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Event {
    int sensor;
    std::int64_t ns;
    bool on = false; // a record of a cycle with MQTT publishing on
};

// Answers as they reach the station's interface: datagrams or segments with a payload sent
// to the data port by a sensor address.
class Sniffer {
  public:
    bool Start() {
        m_fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
        if (m_fd < 0) return false;
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_IP);
        at.sll_ifindex = static_cast<int>(::if_nametoindex("lan0"));
        const int one = 1;
        if (at.sll_ifindex == 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one) != 0)
            return false;
        m_thread = std::jthread([this](std::stop_token st) { Run(st); });
        return true;
    }
    ~Sniffer() {
        m_thread = {};
        if (m_fd >= 0) ::close(m_fd);
    }
    std::vector<Event> Take() {
        std::lock_guard lock(m_lock);
        return std::exchange(m_seen, {});
    }
    // CPU the listening thread used so far: it is no part of the station.
    double CpuSeconds() {
        clockid_t id;
        timespec ts{};
        if (!m_thread.joinable() || ::pthread_getcpuclockid(m_thread.native_handle(), &id) != 0 ||
            ::clock_gettime(id, &ts) != 0)
            return 0.0;
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }

  private:
    void Run(std::stop_token st) {
        unsigned char packet[2048];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        while (!st.stop_requested()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            sockaddr_ll from{};
            iovec iov{packet, sizeof packet};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(m_fd, &msg, MSG_DONTWAIT);
            if (n < 20 || from.sll_pkttype == PACKET_OUTGOING) continue;
            std::int64_t ns = NowNs();
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts;
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    ns = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
                }
            }
            const int sensor = Answer(packet, static_cast<std::size_t>(n));
            if (sensor < 0) continue;
            std::lock_guard lock(m_lock);
            m_seen.push_back({sensor, ns});
        }
    }
    // The sensor index of an answer, else -1.
    // A TCP segment sent again (same sequence number) is the same answer.
    int Answer(const unsigned char* p, std::size_t n) {
        const std::size_t ihl = static_cast<std::size_t>(p[0] & 0x0f) * 4;
        const std::size_t total = static_cast<std::size_t>(p[2]) << 8 | p[3];
        if ((p[0] >> 4) != 4 || ihl < 20 || total > n || total < ihl + 8) return -1;
        if (p[12] != 198 || p[13] != 18 || p[14] != 0 || p[15] < 2 || p[15] > kSensors + 1) return -1;
        const unsigned char* l4 = p + ihl;
        const std::uint16_t dst = static_cast<std::uint16_t>(l4[2] << 8 | l4[3]);
        if (dst != kDataPort) return -1;
        std::size_t payload = 0;
        if (p[9] == IPPROTO_UDP) {
            payload = total - ihl - 8;
        } else if (p[9] == IPPROTO_TCP && total >= ihl + 20) {
            const std::size_t doff = static_cast<std::size_t>(l4[12] >> 4) * 4;
            payload = total >= ihl + doff ? total - ihl - doff : 0;
            const std::uint32_t seq = static_cast<std::uint32_t>(l4[4]) << 24 |
                                      static_cast<std::uint32_t>(l4[5]) << 16 |
                                      static_cast<std::uint32_t>(l4[6]) << 8 | l4[7];
            std::uint32_t& last = m_lastSeq[p[15] - 2];
            if (payload > 0 && seq == last) return -1;
            if (payload > 0) last = seq;
        }
        return payload > 0 ? p[15] - 2 : -1;
    }

    int m_fd = -1;
    std::uint32_t m_lastSeq[kSensors] = {}; // the listening thread's own
    std::mutex m_lock;
    std::vector<Event> m_seen; // guarded by m_lock
    std::jthread m_thread;
};

// When each record was on disk: right after its write returned. With MQTT, each stored
// reading is handed to the publisher as the window hands it.
class StoreTimes : public AcquisitionEvents {
  public:
    explicit StoreTimes(StationMqtt* mqtt = nullptr) : m_mqtt(mqtt), m_forward(mqtt != nullptr) {}
    void RecordWritten(int index, const SystemTime& poll, bool saved) override {
        if (!saved) return;
        const std::int64_t ns = NowNs();
        const bool on = m_forward.load();
        std::lock_guard lock(m_lock);
        m_stored.push_back({index, ns, on});
        if (on) m_storedAt[{index, ToTimeT(poll).value_or(0)}] = ns;
    }
    void ReadingStored(const StoredReading& r) override {
        if (m_forward.load()) m_mqtt->ReadingStored(r);
    }
    // Set between cycles: the readings of the next cycle are published or not.
    void Forward(bool on) { m_forward = on && m_mqtt; }
    std::vector<Event> Take() {
        std::lock_guard lock(m_lock);
        return std::exchange(m_stored, {});
    }
    // When the record of (sensor, poll second) was on disk; 0 when not known.
    std::int64_t StoredAt(int index, std::time_t poll) {
        std::lock_guard lock(m_lock);
        const auto it = m_storedAt.find({index, poll});
        return it == m_storedAt.end() ? 0 : it->second;
    }

  private:
    StationMqtt* m_mqtt;
    std::atomic<bool> m_forward;
    std::mutex m_lock;
    std::vector<Event> m_stored;                                    // guarded by m_lock
    std::map<std::pair<int, std::time_t>, std::int64_t> m_storedAt; // guarded by m_lock
};

struct Result {
    std::vector<double> latencyMs;
    std::vector<double> firstTen, late; // answers ranked 1-10 and 51-99 in their cycle
    std::size_t heard = 0, stored = 0, matched = 0;
    double cpuPercent = 0.0;
    long rssKb = 0;
    std::vector<double> onMs, offMs; // MQTT: latencies of the cycles publishing and not
    std::vector<double> publishMs;   // MQTT: record on disk -> state message at a subscriber
    std::size_t published = 0;
};

// Each record goes with the oldest answer of its sensor not yet matched that came before it;
// answers older than a cycle by then were never stored.
void Match(const std::vector<Event>& heard, const std::vector<Event>& stored, Result& r) {
    // An answer's rank in its cycle: answers more than 300 ms apart belong to different cycles.
    std::vector<std::int64_t> arrivals;
    for (const Event& e : heard)
        arrivals.push_back(e.ns);
    std::sort(arrivals.begin(), arrivals.end());
    std::vector<int> ranks(arrivals.size());
    for (std::size_t i = 0; i < arrivals.size(); ++i)
        ranks[i] = i > 0 && arrivals[i] - arrivals[i - 1] < 300'000'000 ? ranks[i - 1] + 1 : 1;
    auto rankOf = [&](std::int64_t ns) {
        const auto it = std::lower_bound(arrivals.begin(), arrivals.end(), ns);
        return it == arrivals.end() ? 0 : ranks[static_cast<std::size_t>(it - arrivals.begin())];
    };
    std::vector<std::deque<std::int64_t>> pending(kSensors);
    std::vector<Event> all;
    for (const Event& e : heard)
        all.push_back({e.sensor, e.ns * 2});
    for (const Event& e : stored)
        all.push_back({e.sensor, e.ns * 2 + 1, e.on}); // a record after an answer of the same ns
    std::sort(all.begin(), all.end(), [](const Event& a, const Event& b) { return a.ns < b.ns; });
    for (const Event& e : all) {
        if (e.sensor < 0 || e.sensor >= kSensors) continue;
        auto& q = pending[static_cast<std::size_t>(e.sensor)];
        const std::int64_t ns = e.ns / 2;
        if (e.ns % 2 == 0) {
            q.push_back(ns);
            continue;
        }
        while (!q.empty() && ns - q.front() > 900'000'000)
            q.pop_front();
        if (q.empty()) continue;
        const double ms = static_cast<double>(ns - q.front()) / 1e6;
        r.latencyMs.push_back(ms);
        (e.on ? r.onMs : r.offMs).push_back(ms);
        const int rank = rankOf(q.front());
        if (rank >= 1 && rank <= 10) r.firstTen.push_back(ms);
        if (rank >= 51) r.late.push_back(ms);
        q.pop_front();
        ++r.matched;
    }
}

// ISO 8601 local time with offset (the state message's "time") back to seconds.
std::time_t FromIso(const std::string& iso) {
    std::tm tm{};
    int off = 0, offH = 0, offM = 0;
    char sign = '+';
    if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d%c%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &sign, &offH, &offM) < 6)
        return 0;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    off = (offH * 60 + offM) * 60 * (sign == '-' ? -1 : 1);
    return ::timegm(&tm) - off;
}

// tcp, or MQTT publishing to broker when given (UDP then).
bool RunTransport(bool tcp, int seconds, Result& r, const test::Broker* broker = nullptr) {
    test::TempDir home;
    bench::WriteStationSettings(home.path(), kSensors, kCmdPort, kDataPort, tcp ? "TCP Server" : "UDP", 1);
    const bench::SimulatorCommand simulated =
        bench::Simulated({"--count", std::to_string(kSensors), "--first-address", "198.18.0.2", "--quiet",
                          "--duration", std::to_string(seconds + 60)});
    test::Simulator sim(home / "sim.log", simulated.args, simulated.program);
    if (!sim.Started() || !sim.WaitFor("ready " + std::to_string(kSensors) + " sensors", 1, false, 5s)) {
        std::printf("simulator did not start:\n%s\n", sim.Output().c_str());
        return false;
    }
    Sniffer sniffer;
    if (!sniffer.Start()) {
        std::printf("no packet socket on lan0: %s\n", std::strerror(errno));
        return false;
    }

    test::StationParts station;
    if (std::getenv("HYGRO_BENCH_NO_LOG")) {
        if (!station.settings.InitSettingsFile(home.path())) return false;
        station.settings.ReadSettingsFile();
    } else if (!station.Init(home.path())) {
        return false;
    }
    // The lights as the window has them: each datagram sent or heard asks for one.
    std::atomic<long> lights{0};
    station.net.Hooks().rxLed = [&lights](int) { lights.fetch_add(1, std::memory_order_relaxed); };
    station.net.Hooks().txLed = [&lights](int) { lights.fetch_add(1, std::memory_order_relaxed); };
    station.StartUp();
    std::unique_ptr<StationMqtt> mqtt;
    std::unique_ptr<test::Subscriber> sub;
    if (broker) {
        mqtt = std::make_unique<StationMqtt>(station.db, station.dbLock, home / "mqtt");
        MqttSettings ms;
        ms.enabled = true;
        ms.host = "127.0.0.1";
        ms.port = broker->Port();
        ms.prefix = "bench";
        mqtt->Apply(ms);
        sub = std::make_unique<test::Subscriber>(*broker, "bench/+/state",
                                                 "bench-sub-" + std::to_string(::getpid()));
        if (!sub->Subscribed()) {
            std::puts("subscriber did not subscribe");
            return false;
        }
    }
    StoreTimes times(mqtt.get());
    CAcquisition acq(station.settings, station.db, station.dbLock, station.net, station.protocol, &times);
    acq.StartTimerWorkThread();
    acq.StartCheckReceiveDataThread();

    // Until every sensor has taken the start-up CONNECT and answers.
    bool allAnswer = false;
    for (int i = 0; i < 15 && !allAnswer; ++i) {
        if (mqtt) mqtt->Sync();
        acq.OnTimerTick();
        std::this_thread::sleep_for(1s);
        auto s = times.Take();
        std::sort(s.begin(), s.end(), [](const Event& a, const Event& b) { return a.sensor < b.sensor; });
        s.erase(std::unique(s.begin(), s.end(),
                            [](const Event& a, const Event& b) { return a.sensor == b.sensor; }),
                s.end());
        allAnswer = s.size() == kSensors;
    }
    if (!allAnswer) std::puts("warning: not every sensor answered during the warm-up");
    std::this_thread::sleep_for(500ms);
    sniffer.Take();
    times.Take();

    const double cpuBefore = CpuSeconds(RUSAGE_SELF) - sniffer.CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const std::size_t heardBefore = sub ? sub->WaitFor([](const auto&) { return true; }, 0ms).size() : 0;
    for (int s = 1; s <= seconds; ++s) {
        if (mqtt) {
            mqtt->Sync(); // as the station does: before the tick
            times.Forward(s % 2 == 0);
        }
        acq.OnTimerTick();
        std::this_thread::sleep_until(start + s * 1s);
    }
    // Answers to the last cycle are heard within it; then nothing more is polled.
    acq.SetTimerFlags(0);
    const std::vector<Event> heard = sniffer.Take();
    std::this_thread::sleep_for(300ms); // the last answers' records
    const std::vector<Event> stored = times.Take();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds(RUSAGE_SELF) - sniffer.CpuSeconds() - cpuBefore;
    acq.Stop();
    if (sub) {
        // Every state of the measured cycles, as far as they came within a generous bound.
        const auto all =
            sub->WaitFor([&](const auto& h) { return h.size() >= heardBefore + stored.size(); }, 30s);
        for (std::size_t i = heardBefore; i < all.size(); ++i) {
            const test::Heard& m = all[i];
            const std::string serial = m.topic.substr(6, m.topic.size() - 6 - 6); // bench/<serial>/state
            const int index = std::atoi(serial.c_str()) - 1001;
            const auto state = nlohmann::json::parse(m.payload, nullptr, false);
            if (!state.is_object() || !state["time"].is_string()) continue;
            const std::int64_t at = times.StoredAt(index, FromIso(state["time"].get<std::string>()));
            if (at == 0) continue;
            const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(m.at.time_since_epoch()).count();
            r.publishMs.push_back(static_cast<double>(ns - at) / 1e6);
        }
        r.published = all.size() - heardBefore;
        mqtt->Stop();
    }

    r.heard = heard.size();
    r.stored = stored.size();
    Match(heard, stored, r);
    r.cpuPercent = 100.0 * cpu / wall;
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    r.rssKb = u.ru_maxrss;
    return true;
}

void Print(const char* name, int seconds, const Result& r, const Before& before) {
    const double p50 = Percentile(r.latencyMs, 0.5), p99 = Percentile(r.latencyMs, 0.99),
                 max = Percentile(r.latencyMs, 1.0);
    const std::size_t lost = r.heard - std::min(r.matched, r.heard);
    const bool met = p50 <= kTargetP50 && p99 <= kTargetP99 && lost == 0 && r.heard > 0;
    std::printf("\n%s, %d sensors polled every 1 s for %d s, simulator at nice %d\n", name, kSensors, seconds,
                bench::SimulatorNiceness());
    std::printf("  answer -> record on disk: p50 %.3f ms, p99 %.3f ms, max %.3f ms   (target p50 <= %.0f ms, "
                "p99 <= %.0f ms)\n",
                p50, p99, max, kTargetP50, kTargetP99);
    std::printf("  answers heard %zu, records stored %zu, lost %zu                     (target 0 lost)\n",
                r.heard, r.stored, lost);
    std::printf("  by rank in the cycle: answers 1-10 p50 %.3f ms, answers 51-99 p50 %.3f ms\n",
                Percentile(r.firstTen, 0.5), Percentile(r.late, 0.5));
    std::printf("  station CPU %.1f %% of one core, peak RSS %.1f MB\n", r.cpuPercent,
                static_cast<double>(r.rssKb) / 1024.0);
    std::printf("  before (measured before this work, simulator at nice 0, 30 s): p50 %.3f ms, p99 %.3f ms, "
                "max %.3f ms, CPU %.1f %%, RSS %.1f MB\n",
                before.p50, before.p99, before.max, before.cpu, static_cast<double>(before.rssKb) / 1024.0);
    std::printf("  targets %s\n", met ? "met" : "not met");
}

// MQTT off and on in the same runs, UDP: every other poll cycle's readings are published,
// so both halves meet the same machine (its speed differs more from run to run than
// publishing could change it).
int RunMqttComparison(int seconds, int runs) {
    test::Broker broker(test::BrokerAuth::Anonymous);
    if (const std::string why = broker.Start(); !why.empty()) {
        std::printf("broker: %s\n", why.c_str());
        return 1;
    }
    // The broker stands for another machine, as the simulator does for the sensors.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(broker.Pid()), bench::SimulatorNiceness());
    Result all;
    std::vector<double> p50Ratio, p99Ratio;
    for (int run = 1; run <= runs; ++run) {
        Result r;
        if (!RunTransport(false, seconds, r, &broker)) return 1;
        const double offP50 = Percentile(r.offMs, 0.5), onP50 = Percentile(r.onMs, 0.5);
        const double offP99 = Percentile(r.offMs, 0.99), onP99 = Percentile(r.onMs, 0.99);
        std::printf(
            "  run %d: answer -> disk, cycles without MQTT p50 %.3f / p99 %.3f ms, with p50 %.3f / p99 %.3f "
            "ms; heard %zu, stored %zu, states published %zu\n",
            run, offP50, offP99, onP50, onP99, r.heard, r.stored, r.published);
        p50Ratio.push_back(onP50 / offP50);
        p99Ratio.push_back(onP99 / offP99);
        all.offMs.insert(all.offMs.end(), r.offMs.begin(), r.offMs.end());
        all.onMs.insert(all.onMs.end(), r.onMs.begin(), r.onMs.end());
        all.publishMs.insert(all.publishMs.end(), r.publishMs.begin(), r.publishMs.end());
        all.heard += r.heard, all.stored += r.stored, all.matched += r.matched, all.published += r.published;
    }
    const double offP50 = Percentile(all.offMs, 0.5), offP99 = Percentile(all.offMs, 0.99);
    const double onP50 = Percentile(all.onMs, 0.5), onP99 = Percentile(all.onMs, 0.99);
    std::printf("\nUDP, %d sensors polled every 1 s, %d runs of %d s, MQTT publishing in every other cycle; "
                "simulator, broker and subscriber at nice %d\n",
                kSensors, runs, seconds, bench::SimulatorNiceness());
    std::printf("  answer -> record on disk, MQTT off: p50 %.3f ms, p99 %.3f ms (%zu records)\n", offP50,
                offP99, all.offMs.size());
    std::printf("  answer -> record on disk, MQTT on:  p50 %.3f ms, p99 %.3f ms (%zu records)\n", onP50,
                onP99, all.onMs.size());
    std::printf(
        "  on / off, all records: p50 %+.1f %%, p99 %+.1f %%; median of the runs: p50 %+.1f %%, p99 %+.1f %%"
        "   (target within 10 %%)\n",
        100.0 * (onP50 / offP50 - 1.0), 100.0 * (onP99 / offP99 - 1.0),
        100.0 * (Percentile(p50Ratio, 0.5) - 1.0), 100.0 * (Percentile(p99Ratio, 0.5) - 1.0));
    std::printf("  answers heard %zu, records stored %zu, lost %zu\n", all.heard, all.stored,
                all.heard - std::min(all.matched, all.heard));
    std::printf("  record on disk -> state message at a subscriber of the broker: p50 %.3f ms, p99 %.3f ms, "
                "max %.3f ms (%zu of %zu published records)\n",
                Percentile(all.publishMs, 0.5), Percentile(all.publishMs, 0.99),
                Percentile(all.publishMs, 1.0), all.publishMs.size(), all.onMs.size());
    return 0;
}

int Run(int argc, char** argv) {
    if (!test::InPrivateNetns()) {
        std::puts("SKIP: run me through tests/support/run_in_netns.sh --sensors 100");
        return 77;
    }
    const char* count = std::getenv("HYGRO_SIM_SENSOR_COUNT");
    if (!count || std::atoi(count) < kSensors) {
        std::printf("SKIP: needs %d sensor addresses (--sensors %d)\n", kSensors, kSensors + 1);
        return 77;
    }
    const int seconds = argc > 1 ? std::clamp(std::atoi(argv[1]), 5, 600) : 30;
    const std::string only = argc > 2 ? argv[2] : "";
    SetMessageHandler([](const std::u16string& text, MsgButtons) {
        std::printf("message: %s\n", ToUtf8(text).c_str());
        return MsgAnswer::Ok;
    });
    if (only == "mqtt")
        return RunMqttComparison(seconds, argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 20) : 2);
    int failed = 0;
    for (const bool tcp : {false, true}) {
        if ((only == "udp" && tcp) || (only == "tcp" && !tcp)) continue;
        Result r;
        if (!RunTransport(tcp, seconds, r)) {
            ++failed;
            continue;
        }
        Print(tcp ? "TCP" : "UDP", seconds, r, tcp ? kBeforeTcp : kBeforeUdp);
    }
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    return Run(argc, argv);
}

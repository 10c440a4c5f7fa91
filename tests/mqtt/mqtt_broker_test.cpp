/*
 * Runs the MQTT publisher against a real local broker that each test starts itself, with
 * Subscriber clients recording every message they receive as Heard entries. OptionsFor builds
 * publisher options that match the broker's authentication mode, and On picks the recorded
 * messages for one topic. The tests cover retained status and discovery, state delivery, refused
 * connections, logging of queue drops, the last will, a broker outage, the persisted queue across
 * restarts and its file size, and the settings dialog's test run, whose lines TestLines collects.
 * Every wait is limited by kBound.
 */
#include "mqtt/mqtt_payload.h"
#include "mqtt/mqtt_publisher.h"
#include "mqtt/mqtt_test_run.h"
#include "mqtt_broker.h"
#include "util/kx_log.h"

#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <numeric>

namespace hygro {
namespace {

using test::Broker;
using test::BrokerAuth;
using test::Heard;
using test::kBound;
using test::Subscriber;

// Backoff is kept between 100 ms and 1 s so that a reconnect after a broker restart falls well
// inside kBound. User and password, or TLS with the broker's CA file, are added only when the
// broker's auth mode asks for them. With Anonymous, neither is set.
MqttPublisherOptions OptionsFor(const Broker& b, const std::string& prefix) {
    MqttPublisherOptions o;
    o.settings.enabled = true;
    o.settings.host = "127.0.0.1";
    o.settings.port = b.Port();
    o.settings.prefix = prefix;
    o.minBackoff = std::chrono::milliseconds(100);
    o.maxBackoff = std::chrono::milliseconds(1000);
    if (b.Auth() == BrokerAuth::Password) {
        o.settings.user = Broker::kUser;
        o.settings.password = Broker::kPassword;
    }
    if (b.Auth() == BrokerAuth::Tls) {
        o.settings.tls = true;
        o.caFile = b.CaFile().string();
    }
    return o;
}

// Keeps arrival order and returns copies, so [0] is the first message heard on the topic and
// back() the latest.
std::vector<Heard> On(const std::vector<Heard>& heard, const std::string& topic) {
    std::vector<Heard> out;
    for (const auto& h : heard)
        if (h.topic == topic) out.push_back(h);
    return out;
}

// The same station traffic over each way of reaching the broker.
TEST(MqttBroker, StatusDiscoveryAndStatesReachASubscriber) {
    // Each case starts its own broker, so retained messages from one case never reach the next.
    const struct {
        const char* name;
        BrokerAuth auth;
        bool insecure; // skip certificate verification instead of giving the CA
    } cases[] = {{"anonymous", BrokerAuth::Anonymous, false},
                 {"password", BrokerAuth::Password, false},
                 {"TLS with the CA", BrokerAuth::Tls, false},
                 {"TLS unverified", BrokerAuth::Tls, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Broker broker(c.auth);
        ASSERT_EQ(broker.Start(), "");
        const std::string prefix = "hygrolog/test";
        // The name holds non-ASCII bytes and quotes, so the discovery JSON checked below must
        // escape them and still parse back to the same bytes.
        const MqttSensor sensor{"A1B2C3", "K\xC3\xBChlraum \"1\"", "AM232"};
        MqttPublisherOptions o = OptionsFor(broker, prefix);
        // Skipping verification and dropping the CA file shows that the connection needs no CA
        // when tlsInsecure is set.
        if (c.insecure) {
            o.settings.tlsInsecure = true;
            o.caFile.clear();
        }
        MqttPublisher publisher(o);
        // On failure the publisher's lastError is printed, which names the cause.
        ASSERT_TRUE(publisher.WaitConnected(kBound)) << publisher.Status().lastError;
        // The third argument retains the message, so a subscriber that arrives later still
        // receives these configs.
        for (MqttQuantity q : kMqttQuantities)
            publisher.Publish(MqttDiscoveryTopic(sensor.serial, q), MqttDiscoveryPayload(prefix, sensor, q),
                              true);
        publisher.Publish(MqttAvailabilityTopic(prefix, sensor.serial), "online", true);
        ASSERT_TRUE(publisher.WaitDelivered(kBound));

        // A subscriber that comes later gets the retained status and configs.
        Subscriber retained(broker, "#", "hygrolog-test-retained");
        ASSERT_TRUE(retained.Subscribed());
        // The status, one config per quantity and the availability message make the five awaited
        // here. The test never publishes the status itself, so its "online" comes from the
        // publisher on connecting.
        const auto heard = retained.WaitFor([](const std::vector<Heard>& h) { return h.size() >= 5; });
        const auto status = On(heard, MqttStatusTopic(prefix));
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0].payload, "online");
        EXPECT_TRUE(status[0].retain);
        for (MqttQuantity q : kMqttQuantities) {
            SCOPED_TRACE(MqttQuantityKey(q));
            const auto config = On(heard, MqttDiscoveryTopic(sensor.serial, q));
            ASSERT_EQ(config.size(), 1u);
            EXPECT_TRUE(config[0].retain);
            const auto j = nlohmann::json::parse(config[0].payload);
            EXPECT_EQ(j["unique_id"], std::string("hygrolog_A1B2C3_") + MqttQuantityKey(q));
            // State and availability topics are built from the prefix and the serial.
            EXPECT_EQ(j["state_topic"], "hygrolog/test/A1B2C3/state");
            EXPECT_EQ(j["availability_topic"], "hygrolog/test/A1B2C3/availability");
            EXPECT_EQ(j["value_template"], std::string("{{ value_json.") + MqttQuantityKey(q) + " }}");
            EXPECT_EQ(j["device_class"], q == MqttQuantity::Humidity ? "humidity" : "temperature");
            EXPECT_EQ(j["unit_of_measurement"], q == MqttQuantity::Humidity ? "%"
                                                                            : "\xC2\xB0"
                                                                              "C");
            EXPECT_EQ(j["device"]["name"], sensor.name);
            EXPECT_EQ(j["device"]["model"], "AM232");
            EXPECT_EQ(j["device"]["identifiers"][0], "hygrolog_A1B2C3");
        }

        // One state message per Publish, byte for byte.
        std::vector<std::string> sent;
        for (int i = 0; i < 5; ++i) {
            // Readings are 10 s apart, with humidity rising and temperature falling by one per
            // message. For example, i = 2 gives 42.0 % and 18.5 degrees.
            sent.push_back(MqttStatePayload({1797202500 + i * 10, 40.0 + i, 20.5 - i}));
            publisher.Publish(MqttStateTopic(prefix, sensor.serial), sent.back());
        }
        const std::string stateTopic = MqttStateTopic(prefix, sensor.serial);
        // WaitForCount waits for the number of state messages, and On drops the retained messages
        // already heard.
        const auto states = On(retained.WaitForCount(stateTopic, sent.size()), stateTopic);
        ASSERT_EQ(states.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(states[i].payload, sent[i]);
            // Publish without the retain flag leaves state messages unretained.
            EXPECT_FALSE(states[i].retain);
        }

        // An empty retained payload removes the entity: nothing retained is left for it.
        publisher.Publish(MqttDiscoveryTopic(sensor.serial, MqttQuantity::DewPoint), "", true);
        ASSERT_TRUE(publisher.WaitDelivered(kBound));
        Subscriber after(broker, "homeassistant/#", "hygrolog-test-after");
        ASSERT_TRUE(after.Subscribed());
        // A new subscriber now sees only the configs for the other two quantities.
        const auto configs = after.WaitFor([](const std::vector<Heard>& h) { return h.size() >= 2; });
        EXPECT_EQ(configs.size(), 2u);
        EXPECT_TRUE(On(configs, MqttDiscoveryTopic(sensor.serial, MqttQuantity::DewPoint)).empty());

        // After Stop, the earlier subscriber, which is still connected, must see the status turn
        // to "offline".
        publisher.Stop();
        const auto last = On(retained.WaitFor([&](const std::vector<Heard>& h) {
            return !On(h, MqttStatusTopic(prefix)).empty() &&
                   On(h, MqttStatusTopic(prefix)).back().payload == "offline";
        }),
                             MqttStatusTopic(prefix));
        EXPECT_EQ(last.back().payload, "offline") << "a clean stop says offline itself";
    }
}

// A broker that will not have us: the reason is told, and what was handed over stays queued.
TEST(MqttBroker, RefusedConnectionsAreReportedAndKeepTheQueue) {
    const struct {
        const char* name;
        BrokerAuth auth;
        // spoil breaks one setting of otherwise working options. told is the text expected in
        // lastError.
        std::function<void(MqttPublisherOptions&)> spoil;
        const char* told;
    } cases[] = {
        {"wrong password", BrokerAuth::Password,
         [](MqttPublisherOptions& o) { o.settings.password = "wrong"; }, "refused"},
        {"certificate from an unknown CA", BrokerAuth::Tls, [](MqttPublisherOptions& o) { o.caFile.clear(); },
         "TLS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Broker broker(c.auth);
        ASSERT_EQ(broker.Start(), "");
        MqttPublisherOptions o = OptionsFor(broker, "hygrolog/test");
        c.spoil(o);
        MqttPublisher publisher(o);
        // Published before any connection exists, so the message can only wait in the queue.
        publisher.Publish("hygrolog/test/X/state", "{}");
        const auto until = std::chrono::steady_clock::now() + kBound;
        // Polls in 200 ms slices until the publisher reports an error or kBound runs out.
        while (publisher.Status().lastError.empty() && std::chrono::steady_clock::now() < until)
            publisher.WaitConnected(std::chrono::milliseconds(200));
        const auto s = publisher.Status();
        EXPECT_FALSE(s.connected);
        // No connection counts as made, and the one message is still queued.
        EXPECT_EQ(s.connects, 0u);
        EXPECT_NE(s.lastError.find(c.told), std::string::npos) << s.lastError;
        EXPECT_EQ(s.queued, 1u);
    }
}

// Each run of drops from a full queue is one log line, however many it drops.
TEST(MqttBroker, OneLogLinePerRunOfDrops) {
    std::mutex lock;
    int told = 0;
    // The tap counts log lines that mention a full queue. The lock guards the count, which
    // toldSoFar reads under the same lock.
    g_Log.SetTap([&](const std::string& text) {
        std::lock_guard l(lock);
        told += text.find("queue full") != std::string::npos;
    });
    const auto toldSoFar = [&] {
        std::lock_guard l(lock);
        return told;
    };
    Broker broker(BrokerAuth::Anonymous);
    ASSERT_EQ(broker.Start(), "");
    MqttPublisherOptions o = OptionsFor(broker, "hygrolog/drops");
    // With room for three messages, any further message while the broker is away drops one.
    o.maxQueued = 3;
    MqttPublisher publisher(o);
    ASSERT_TRUE(publisher.WaitConnected(kBound));
    const struct {
        int published;
        std::uint64_t dropped; // so far
        int lines;             // so far
    } runs[] = {{5, 2, 1}, {7, 6, 2}};
    for (const auto& r : runs) {
        // Stopping the broker makes the messages pile up in the queue.
        broker.Stop();
        for (int i = 0; i < r.published; ++i)
            publisher.Publish("hygrolog/drops/S1/state", "{\"seq\": " + std::to_string(i) + "}");
        EXPECT_EQ(publisher.Status().dropped, r.dropped);
        EXPECT_EQ(toldSoFar(), r.lines);
        ASSERT_EQ(broker.Start(), "");
        // Draining the queue before the next run means the drops of that run start a new run and
        // so a new log line.
        ASSERT_TRUE(publisher.WaitDelivered(kBound));
    }
    publisher.Stop();
    // The tap captures locals of this test, so it is removed before they go away.
    g_Log.SetTap({});
}

TEST(MqttBroker, WillSaysOfflineWhenThePublisherIsKilled) {
    Broker broker(BrokerAuth::Anonymous);
    ASSERT_EQ(broker.Start(), "");
    const std::string prefix = "hygrolog/killed";
    Subscriber sub(broker, prefix + "/#");
    ASSERT_TRUE(sub.Subscribed());

    // The helper's standard output goes through this pipe, so the parent can wait for it to say it
    // is ready.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    // In the child, stdout is pointed at the pipe and the helper is run with the broker port and
    // the prefix. 127 is the exit code if execl fails.
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const std::string port = std::to_string(broker.Port());
        ::execl(HYGROLOG_MQTT_WILL_HELPER, HYGROLOG_MQTT_WILL_HELPER, port.c_str(), prefix.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char buf[16] = {};
    // The parent closed its write end, so read returns 0 if the helper exits without writing
    // anything.
    const auto n = ::read(out[0], buf, sizeof buf - 1); // "ready" once its message is delivered
    ::close(out[0]);
    ASSERT_GT(n, 0) << "the helper ended early";
    const std::string status = MqttStatusTopic(prefix);
    auto heard =
        sub.WaitFor([&](const std::vector<Heard>& h) { return test::Subscriber::Count(h, status) >= 1; });
    // The helper's own status reached the subscriber as "online".
    ASSERT_EQ(On(heard, status).at(0).payload, "online");

    ::kill(pid, SIGKILL);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // SIGKILL allows no clean stop, so the second status message, "offline", can only be the
    // broker sending the will.
    heard = sub.WaitForCount(status, 2);
    const auto said = On(heard, status);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1].payload, "offline");
}

// Reads the "seq" number from a state payload such as {"seq": 7}.
int SeqOf(const std::string& payload) {
    return nlohmann::json::parse(payload)["seq"].get<int>();
}

// A message every 100 ms while the broker is away for ten seconds: each arrives once, in order.
TEST(MqttBroker, BrokerAwayAndBackEveryMessageOnceInOrder) {
    Broker broker(BrokerAuth::Anonymous);
    ASSERT_EQ(broker.Start(), "");
    const std::string prefix = "hygrolog/outage";
    const std::string topic = MqttStateTopic(prefix, "S1");
    auto sub = std::make_unique<Subscriber>(broker, topic);
    ASSERT_TRUE(sub->Subscribed());
    test::TempDir queueDir;
    MqttPublisherOptions o = OptionsFor(broker, prefix);
    // A queue folder lets messages that are published while the broker is away wait on disk.
    o.queueFolder = queueDir.path();
    MqttPublisher publisher(o);
    ASSERT_TRUE(publisher.WaitConnected(kBound));

    int seq = 0;
    // Publishes roughly ten messages a second for the given span, numbering them 1, 2, 3 and so on
    // in seq.
    const auto publishFor = [&](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            publisher.Publish(topic, "{\"seq\": " + std::to_string(++seq) + "}");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    publishFor(std::chrono::seconds(2));
    broker.Stop();
    publishFor(std::chrono::seconds(10));
    // During the 10 s outage, about a hundred messages accumulate in the queue.
    EXPECT_GT(publisher.Status().queued, 0u);
    ASSERT_EQ(broker.Start(), "");
    publishFor(std::chrono::seconds(2));
    ASSERT_TRUE(publisher.WaitDelivered(kBound));
    // The first connection plus at least one reconnect after the broker came back.
    EXPECT_GE(publisher.Status().connects, 2u);

    const auto heard = sub->WaitForCount(topic, static_cast<std::size_t>(seq));
    std::vector<int> got;
    for (const auto& h : heard)
        got.push_back(SeqOf(h.payload));
    std::vector<int> want(static_cast<std::size_t>(seq));
    // want is 1 to seq. Equality shows that no message was lost, repeated or reordered.
    std::iota(want.begin(), want.end(), 1);
    EXPECT_EQ(got, want);
}

// What the broker has not taken survives a restart of the publisher, within its bound.
TEST(MqttBroker, QueueSurvivesARestartAndDropsTheOldestWhenFull) {
    const struct {
        const char* name;
        std::size_t max;
        int published;
        std::vector<int> delivered;
        std::uint64_t dropped;
    } cases[] = {{"room for all", 100, 5, {1, 2, 3, 4, 5}, 0}, {"full", 3, 5, {3, 4, 5}, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Broker broker(BrokerAuth::Anonymous);
        const std::string prefix = "hygrolog/restart";
        const std::string topic = MqttStateTopic(prefix, "S1");
        test::TempDir queueDir;
        MqttPublisherOptions o = OptionsFor(broker, prefix);
        o.queueFolder = queueDir.path();
        o.maxQueued = c.max;
        {
            MqttPublisher away(o); // no broker yet
            for (int i = 1; i <= c.published; ++i)
                away.Publish(topic, "{\"seq\": " + std::to_string(i) + "}");
            EXPECT_EQ(away.Status().dropped, c.dropped);
            EXPECT_EQ(away.Status().queued, c.delivered.size());
        }
        // The broker starts only after the first publisher is gone, so nothing was delivered
        // before now.
        ASSERT_EQ(broker.Start(), "");
        Subscriber sub(broker, topic);
        ASSERT_TRUE(sub.Subscribed());
        MqttPublisher back(o);
        // The new publisher picks up the queue left in the folder, with the same count as before.
        EXPECT_EQ(back.Status().queued, c.delivered.size());
        ASSERT_TRUE(back.WaitDelivered(kBound));
        const auto heard = sub.WaitForCount(topic, c.delivered.size());
        std::vector<int> got;
        for (const auto& h : heard)
            got.push_back(SeqOf(h.payload));
        EXPECT_EQ(got, c.delivered);
    }
}

// Appended records are folded away once delivered: the file never holds much more than the
// queue, however much went through it.
TEST(MqttBroker, QueueFileStaysBounded) {
    Broker broker(BrokerAuth::Anonymous);
    ASSERT_EQ(broker.Start(), "");
    test::TempDir queueDir;
    MqttPublisherOptions o = OptionsFor(broker, "hygrolog/bound");
    o.queueFolder = queueDir.path();
    // Syncs every 10 ms, so the queue file is rewritten often while the rounds run.
    o.syncInterval = std::chrono::milliseconds(10);
    const auto file = queueDir.path() / "mqtt-queue.bin";
    std::uintmax_t largest = 0;
    {
        MqttPublisher publisher(o);
        ASSERT_TRUE(publisher.WaitConnected(kBound));
        const std::string payload(8 * 1024, 'x');
        for (int round = 0; round < 40; ++round) { // 40 x 16 x 8 KiB = 5 MiB through the file
            for (int i = 0; i < 16; ++i)
                publisher.Publish("hygrolog/bound/S1/state", payload);
            ASSERT_TRUE(publisher.WaitDelivered(kBound));
            std::error_code ec;
            // A missing file yields size 0 through ec instead of throwing.
            largest = std::max(largest, std::filesystem::file_size(file, ec));
        }
        EXPECT_EQ(publisher.Status().delivered, 40u * 16u);
    }
    // The limit is 1 MiB plus two rounds of 16 messages at 9 KiB each: 1048576 + 294912 = 1343488
    // bytes. The 9 KiB allows for the 8 KiB payload plus its topic and framing.
    EXPECT_LT(largest, (1u << 20) + 2u * 16u * 9u * 1024u);
    // Once the publisher is destroyed with nothing queued, the file is nearly empty.
    EXPECT_LT(std::filesystem::file_size(file), 1024u) << "stopped with nothing queued";
    // Reading the file back gives no records.
    EXPECT_EQ(MqttQueueFile(file).Load(100).size(), 0u);
}

// What a settings test tells the operator, as it comes.
class TestLines {
  public:
    // The callback keeps this, so TestLines must outlive the run that calls it. Each line is
    // stored, and a line marked last ends the wait.
    MqttTestRun::Say Sink() {
        return [this](const std::string& line, bool last) {
            std::lock_guard lock(m_lock);
            m_lines.push_back(line);
            m_done = m_done || last;
            m_changed.notify_all();
        };
    }
    // Waits at most kBound for the last line. Even on timeout, it returns every line received so
    // far, each ending in a newline.
    std::string WaitDone() {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, kBound, [&] { return m_done; });
        std::string all;
        for (const auto& l : m_lines)
            all += l + "\n";
        return all;
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines; // by m_lock
    bool m_done = false;              // by m_lock
};

// The settings dialog's test connects beside the running station with the same prefix: the
// station's retained status must stay "online" (no will, no offline at the test's end), and
// the test message is not retained.
TEST(MqttBroker, ATestConnectionLeavesTheStationsStatusAlone) {
    Broker broker(BrokerAuth::Password);
    ASSERT_EQ(broker.Start(), "");
    const std::string prefix = "hygrolog/station";
    const std::string status = MqttStatusTopic(prefix);
    Subscriber all(broker, "#", "hygrolog-test-all");
    ASSERT_TRUE(all.Subscribed());
    MqttPublisher station(OptionsFor(broker, prefix));
    ASSERT_TRUE(station.WaitConnected(kBound));
    // The station has connected and published its own "online" before the test run begins.
    ASSERT_EQ(On(all.WaitForCount(status, 1), status).at(0).payload, "online");

    TestLines lines;
    std::string said;
    {
        MqttTestRunOptions t;
        // The test run uses the station's exact settings, including the same prefix.
        t.settings = OptionsFor(broker, prefix).settings;
        MqttTestRun run(t, lines.Sink());
        said = lines.WaitDone();
        EXPECT_TRUE(run.Done());
        EXPECT_TRUE(run.Delivered());
    } // disconnected and joined
    // Server and prefix are shown, the password appears only as asterisks, and the connect,
    // connected and delivered lines follow one another.
    const std::string expected[] = {"Svr:127.0.0.1:" + std::to_string(broker.Port()), "Password:******",
                                    "Prefix:" + prefix,
                                    "Connecting to 127.0.0.1:" + std::to_string(broker.Port()) +
                                        " ...\nConnected\n"
                                        "Test message "
                                        "delivered to " +
                                        prefix + "/test\n"};
    for (const auto& e : expected)
        EXPECT_NE(said.find(e), std::string::npos) << e << "\n" << said;
    // The real password never appears in anything the run says.
    EXPECT_EQ(said.find(Broker::kPassword), std::string::npos) << said;

    const auto heard = all.WaitForCount(prefix + "/test", 1);
    const auto test = On(heard, prefix + "/test");
    ASSERT_EQ(test.size(), 1u);
    EXPECT_FALSE(test[0].retain);
    // The test message's JSON carries "test": true.
    EXPECT_EQ(nlohmann::json::parse(test[0].payload)["test"], true);

    // A new subscriber gets the retained status, which must still be the station's "online".
    Subscriber later(broker, status, "hygrolog-test-later");
    ASSERT_TRUE(later.Subscribed());
    const auto retained = On(later.WaitForCount(status, 1), status);
    ASSERT_EQ(retained.size(), 1u);
    EXPECT_EQ(retained[0].payload, "online");
    EXPECT_TRUE(retained[0].retain);
    // The subscriber that has been listening all along heard the status only once, so the test run
    // did not republish it.
    EXPECT_EQ(On(all.WaitForCount(status, 1), status).size(), 1u) << "the station's status was said again";
    EXPECT_TRUE(station.Status().connected) << "the test took the station's connection away";
}

// A test that fails says why, once, and ends.
TEST(MqttBroker, AFailedTestConnectionSaysWhy) {
    Broker broker(BrokerAuth::Password);
    ASSERT_EQ(broker.Start(), "");
    Broker tlsBroker(BrokerAuth::Tls);
    ASSERT_EQ(tlsBroker.Start(), "");
    // Takes the TCP connection (the kernel's backlog) but never answers the CONNECT.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    const std::uint16_t silentPort = ntohs(a.sin_port);

    const struct {
        const char* name;
        std::function<void(MqttTestRunOptions&)> spoil;
        const char* told;
    } cases[] = {
        {"wrong password", [](MqttTestRunOptions& o) { o.settings.password = "wrong"; }, "Error: refused"},
        {"nothing listening", [](MqttTestRunOptions& o) { o.settings.port = test::FreePort(); }, "Error: "},
        {"no answer",
         [&](MqttTestRunOptions& o) {
             o.settings.port = silentPort;
             // A 500 ms limit makes the run give up quickly on the silent port.
             o.bound = std::chrono::milliseconds(500);
         },
         "Error: no answer"},
        {"certificate from an unknown CA",
         [&](MqttTestRunOptions& o) {
             // Takes all settings from the TLS broker, then removes the CA so that its certificate
             // cannot be verified.
             o.settings = OptionsFor(tlsBroker, "hygrolog/failing").settings;
             o.caFile.clear();
         },
         "TLS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MqttTestRunOptions o;
        // Each case starts from working settings for the password broker, and spoil then breaks
        // one of them.
        o.settings = OptionsFor(broker, "hygrolog/failing").settings;
        c.spoil(o);
        TestLines lines;
        MqttTestRun run(o, lines.Sink());
        const std::string said = lines.WaitDone();
        EXPECT_TRUE(run.Done());
        EXPECT_FALSE(run.Delivered());
        EXPECT_NE(said.find(c.told), std::string::npos) << said;
        // A failed run must not claim to have connected or delivered anything.
        EXPECT_EQ(said.find("Connected"), std::string::npos) << said;
        EXPECT_EQ(said.find("delivered"), std::string::npos) << said;
    }
    ::close(silent);
}

} // namespace
} // namespace hygro

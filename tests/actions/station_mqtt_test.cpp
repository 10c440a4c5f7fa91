// What the station tells its broker about its sensors as the operator changes them, and
// what one stored reading becomes; against Debian's mosquitto on 127.0.0.1.
#include "actions/actions.h"
#include "actions/station_mqtt.h"
#include "db/sensor_row.h"
#include "db/wifi_sensor_db.h"
#include "mqtt/mqtt_broker.h"
#include "mqtt/mqtt_publisher.h"
#include "report/units.h"
#include "support/station_parts.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace hygro {
namespace {

using test::Broker;
using test::BrokerAuth;
using test::Heard;
using test::Subscriber;

// Topic root given to the station. State, availability, alarm and status topics are all expected
// under it.
constexpr const char* kPrefix = "hygrolog/unit";

// Config topic of one discovery entity. serial is the six-digit text form, such as "000101", and
// quantity is one of humidity, temperature or dew_point, as the loops below use.
std::string Config(const std::string& serial, const char* quantity) {
    return "homeassistant/sensor/hygrolog_" + serial + "_" + quantity + "/config";
}

// The last payload heard on topic since message `from`; nullopt when none.
std::optional<std::string> Last(const std::vector<Heard>& h, const std::string& topic, std::size_t from = 0) {
    // Scans forward, so a later payload on the same topic replaces an earlier one. An empty
    // payload still counts as heard, which is how the deletion checks tell an emptied topic from a
    // topic with no message.
    std::optional<std::string> last;
    for (std::size_t i = from; i < h.size(); ++i)
        if (h[i].topic == topic) last = h[i].payload;
    return last;
}

class StationMqttTest : public ::testing::Test {
  public:
    // The broker starts first so its port is known when m_settings is filled. Both sensors are
    // added and counted as in use before any Apply, so the first sync has both to announce.
    void SetUp() override {
        ASSERT_EQ(m_broker.Start(), "");
        ASSERT_TRUE(m_parts.Init(m_dir.path()));
        Db().InitAllDB();
        // In use: "Cold room" (serial 100) and "Lab" (serial 101).
        int serial = 100;
        for (const char* name : {"Cold room", "Lab"}) {
            // Each sensor gets a distinct value whose top byte is its serial; the serial is also
            // passed on its own.
            const int i = AddFoundDev(m_parts.devices, m_parts.net,
                                      static_cast<std::uint32_t>(serial) << 24 | 0x12C6u, serial);
            Db().GetDevDB()->GetRow(i)->SetValue(Db().GetDevDB(), "Name", std::string(name));
            Db().GetDevDB()->GetRow(i)->SetValue(Db().GetDevDB(), "Folder", std::string(name));
            // Called once per added row. Rows stay in insertion order, so row 0 is serial 100
            // ("Cold room") and row 1 is serial 101 ("Lab"), which the steps below rely on.
            Db().InsertedInUse();
            ++serial;
        }
        m_settings.enabled = true;
        m_settings.host = "127.0.0.1";
        m_settings.port = m_broker.Port();
        m_settings.prefix = kPrefix;
    }
    CWiFiSensorDatabase& Db() { return m_parts.db; }
    DeviceTables Tables() { return {m_parts.db, m_parts.dbLock}; }
    DeviceStore Store() { return {m_parts.devices, m_parts.settings}; }
    // Sync until pred holds for what was heard from `from` on (a tick does it once a second).
    std::vector<Heard> SyncUntil(Subscriber& sub, std::size_t from,
                                 const std::function<bool(const std::vector<Heard>&)>& pred) {
        // Up to 600 rounds of one Sync and a 100 ms wait, so at most about a minute. On timeout it
        // returns an empty list, which the caller's checks then fail on.
        for (int tick = 0; tick < 600; ++tick) {
            m_mqtt.Sync();
            auto heard = sub.WaitFor([&](const std::vector<Heard>& h) { return h.size() > from && pred(h); },
                                     std::chrono::milliseconds(100));
            // The predicate is checked again because WaitFor can return on timeout with a list
            // that doesn't satisfy it.
            if (heard.size() > from && pred(heard)) return heard;
        }
        return {};
    }

    Broker m_broker{BrokerAuth::Anonymous};
    test::TempDir m_dir;
    test::StationParts m_parts;
    MqttSettings m_settings;
    // Declared after m_dir and m_parts, so the database, the lock and the folder it uses exist
    // before it is built. Being the last member, it is also destroyed first.
    StationMqtt m_mqtt{m_parts.db, m_parts.dbLock, m_dir.path() / "queue"};
};

TEST_F(StationMqttTest, DiscoveryAndAvailabilityFollowTheSensors) {
    Subscriber sub(m_broker, "#");
    ASSERT_TRUE(sub.Subscribed());
    // After Apply with enabled settings, the test requires Status to report something.
    m_mqtt.Apply(m_settings);
    ASSERT_TRUE(m_mqtt.Status().has_value());

    // Both sensors announced, three entities each, unavailable until they answer.
    auto h = SyncUntil(sub, 0, [](const auto& h) {
        // Waits for the second sensor's dew_point config and availability. The loop below then
        // asserts all six configs from this one list.
        return Last(h, Config("000101", "dew_point")) &&
               Last(h, std::string(kPrefix) + "/000101/availability");
    });
    for (const char* serial : {"000100", "000101"})
        for (const char* q : {"humidity", "temperature", "dew_point"}) {
            const auto config = Last(h, Config(serial, q));
            ASSERT_TRUE(config) << serial << " " << q;
            const auto j = nlohmann::json::parse(*config);
            EXPECT_EQ(j["state_topic"], std::string(kPrefix) + "/" + serial + "/state");
            EXPECT_EQ(j["device"]["name"], serial == std::string("000100") ? "Cold room" : "Lab");
        }
    EXPECT_EQ(Last(h, std::string(kPrefix) + "/000100/availability"), "offline");

    struct Step {
        const char* what;
        std::function<void(StationMqttTest&)> act;
        std::function<bool(const std::vector<Heard>&, std::size_t)> heard;
    };
    // Each step acts, then waits only for messages heard after the action. The count `from` is
    // taken before act, so messages from earlier steps can't satisfy the check.
    const Step steps[] = {
        {"answers: available",
         [](StationMqttTest& t) {
             // Row 0 is marked connected under the database lock, like the other table changes in
             // these tests.
             CDatabaseLock::Guard g(t.m_parts.dbLock);
             SetConnected(t.Db(), 0, true);
         },
         [](const auto& h, std::size_t from) {
             return Last(h, std::string(kPrefix) + "/000100/availability", from) == "online";
         }},
        {"renamed: announced again under the new name",
         [](StationMqttTest& t) {
             // before is filled from row 1's stored limits and alarm and silence times, and after
             // copies it. The name is therefore the only difference passed to EditSensor.
             SensorEditValues before;
             before.name = "Lab";
             before.folder = "Lab";
             before.limits = GetSensorLimits(t.Db(), 1);
             before.alarmAfter = GetAlarmAfter(t.Db(), 1);
             before.silentAfter = GetSilentAfter(t.Db(), 1);
             SensorEditValues after = before;
             after.name = "Lab 2";
             ActionHooks hooks;
             EditSensor(t.Tables(), t.Store(), t.m_parts.net, 1, before, after, hooks);
         },
         [](const auto& h, std::size_t from) {
             const auto c = Last(h, Config("000101", "temperature"), from);
             return c && nlohmann::json::parse(*c)["device"]["name"] == "Lab 2";
         }},
        {"deleted: its entities and availability emptied",
         [](StationMqttTest& t) {
             ActionHooks hooks;
             // Deleting row 0 removes the serial 100 sensor. The check below wants an empty
             // payload on each of its config topics and on its availability topic.
             DeleteSensor(t.Tables(), t.Store(), 0, hooks);
         },
         [](const auto& h, std::size_t from) {
             for (const char* q : {"humidity", "temperature", "dew_point"})
                 if (Last(h, Config("000100", q), from) != "") return false;
             return Last(h, std::string(kPrefix) + "/000100/availability", from) == "";
         }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // h keeps growing across the steps, so each step's check starts at the count heard before
        // its own action.
        const std::size_t from = h.size();
        s.act(*this);
        h = SyncUntil(sub, from, [&](const auto& h) { return s.heard(h, from); });
        EXPECT_TRUE(s.heard(h, from));
    }

    // Discovery turned off: the remaining sensor's entities go too.
    const std::size_t from = h.size();
    // There is no Sync loop after this Apply, so the emptied configs of the remaining sensor must
    // follow from Apply itself.
    m_settings.discovery = false;
    m_mqtt.Apply(m_settings);
    h = sub.WaitFor([&](const auto& h) { return Last(h, Config("000101", "dew_point"), from) == ""; });
    EXPECT_EQ(Last(h, Config("000101", "humidity"), from), "");
    m_mqtt.Stop();

    // A client that comes later finds only the sensor still there, and no entities.
    Subscriber later(m_broker, "#", "hygrolog-test-later");
    // A new client with its own id gets only what the broker kept after Stop. It should see status
    // "offline", nothing for the deleted sensor's availability, and no topic under the discovery
    // root.
    ASSERT_TRUE(later.Subscribed());
    const auto kept =
        later.WaitFor([](const auto& h) { return Last(h, std::string(kPrefix) + "/status").has_value(); });
    EXPECT_EQ(Last(kept, std::string(kPrefix) + "/status"), "offline");
    EXPECT_FALSE(Last(kept, std::string(kPrefix) + "/000100/availability"));
    for (const Heard& m : kept)
        EXPECT_THAT(m.topic, ::testing::Not(::testing::StartsWith("homeassistant/")));
}

TEST_F(StationMqttTest, AStoredReadingIsOneStateAndAnAlarmRecordOneAlarm) {
    // Only the second sensor's topics are subscribed, so the state and alarm counts below belong
    // to it alone.
    Subscriber sub(m_broker, std::string(kPrefix) + "/000101/#");
    ASSERT_TRUE(sub.Subscribed());
    m_mqtt.Apply(m_settings);
    struct Case {
        double h, t;
        bool raise;
        std::optional<double> humidity, temperature; // as published: null when invalid
        const char* alarmText;                       // empty: no alarm message
    };
    // Each case is one stored reading. Only raised ones must add an alarm message. A null in
    // either value makes "valid" false and "dew_point" null.
    const Case cases[] = {
        {45.6, 23.4, false, 45.6, 23.4, ""},
        {99.9, 23.4, false, std::nullopt, 23.4, ""}, // the sensor's humidity error mark
        {45.6, 80.0, false, 45.6, std::nullopt, ""}, // and its temperature one
        {50.0, -45.0, true, 50.0, -45.0, "temperature below its low limit"},
        {95.0, 30.0, true, 95.0, 30.0, "humidity above its high limit"},
    };
    const std::string stateTopic = std::string(kPrefix) + "/000101/state";
    const std::string alarmTopic = std::string(kPrefix) + "/000101/alarm";
    std::size_t states = 0, alarms = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << " " << c.t);
        StoredReading r;
        // Index 1 is the serial 101 row named "Lab", matching the subscription and the expected
        // name and serial in the alarm.
        r.index = 1;
        r.poll.wYear = 2026, r.poll.wMonth = 12, r.poll.wDay = 14;
        r.poll.wHour = 10, r.poll.wMinute = 20, r.poll.wSecond = 30;
        r.h = c.h, r.t = c.t;
        // These limits come back in the alarm payload: the checks read humidity_high 90.0 and
        // temperature_low -40.0.
        r.hMax = 90.0, r.hMin = 10.0, r.tMax = 60.0, r.tMin = -40.0;
        r.verdict.raise = c.raise;
        {
            // ReadingStored runs here with the database lock held.
            CDatabaseLock::Guard g(m_parts.dbLock);
            m_mqtt.ReadingStored(r);
        }
        // Running totals: every reading adds one state message, and a raised one also adds one
        // alarm. Waiting for the totals rather than for any message keeps earlier messages from
        // ending the wait.
        ++states;
        alarms += c.raise;
        const auto h = sub.WaitFor([&](const auto& h) {
            return Subscriber::Count(h, stateTopic) >= states && Subscriber::Count(h, alarmTopic) >= alarms;
        });
        // The exact count catches a reading published twice.
        ASSERT_EQ(Subscriber::Count(h, stateTopic), states);
        const auto state = nlohmann::json::parse(*Last(h, stateTopic));
        EXPECT_THAT(state["time"].get<std::string>(), ::testing::StartsWith("2026-12-14T10:20:30"));
        const auto value = [](const nlohmann::json& j) {
            return j.is_null() ? std::nullopt : std::optional<double>(j.get<double>());
        };
        EXPECT_EQ(value(state["humidity"]), c.humidity);
        EXPECT_EQ(value(state["temperature"]), c.temperature);
        const bool valid = c.humidity && c.temperature;
        EXPECT_EQ(state["valid"], valid);
        // The expected dew point comes from DewPoint on the case's values. A tolerance of 0.051
        // allows about half a unit of the first decimal place.
        const auto dew = valid ? DewPoint(*c.temperature, *c.humidity) : std::nullopt;
        if (dew)
            EXPECT_NEAR(state["dew_point"].get<double>(), *dew, 0.051);
        else
            EXPECT_TRUE(state["dew_point"].is_null());
        EXPECT_EQ(Subscriber::Count(h, alarmTopic), alarms);
        // An empty alarmText means no alarm is expected, so the last alarm message is parsed only
        // when one was raised.
        if (*c.alarmText) {
            const auto a = nlohmann::json::parse(*Last(h, alarmTopic));
            EXPECT_EQ(a["text"], c.alarmText);
            EXPECT_EQ(a["name"], "Lab");
            EXPECT_EQ(a["serial"], "000101");
            EXPECT_EQ(value(a["temperature"]), c.temperature);
            EXPECT_EQ(a["humidity_high"], 90.0);
            EXPECT_EQ(a["temperature_low"], -40.0);
        }
    }
}

} // namespace
} // namespace hygro

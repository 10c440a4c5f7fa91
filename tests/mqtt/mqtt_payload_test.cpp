/*
 * Unit tests for the MQTT text builders and form checks: JSON string escaping with repair of bad
 * UTF-8, numbers formatted independently of the locale, topics, prefixes, local times with their
 * offset, state, alarm and discovery payloads, setup lines, and the dialog's field validation. The
 * fixture sets TZ to a zone with daylight saving for every TEST_F and restores the earlier value
 * afterwards, so time strings come out the same on any machine. The MqttForm tests use TEST and do
 * not depend on the zone.
 */
#include "mqtt/mqtt_payload.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace hygro {
namespace {

// Local times are written with the zone's offset; the tests pin the zone.
class MqttPayload : public ::testing::Test {
  protected:
    void SetUp() override {
        // The earlier TZ is saved only if one was set, so TearDown can tell whether to restore it
        // or unset it.
        if (const char* tz = std::getenv("TZ")) m_oldTz = tz;
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        // tzset makes the C library read the new TZ. Without it, localtime could keep using the
        // old zone.
        tzset();
    }
    void TearDown() override {
        if (m_oldTz)
            setenv("TZ", m_oldTz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> m_oldTz;
};

constexpr std::time_t kWinter = 1797202500; // 2026-12-13 22:55:00 UTC
constexpr std::time_t kSummer = 1782900309; // 2026-07-01 10:05:09 UTC

TEST_F(MqttPayload, JsonStringsEscapeWhatJsonRequiresAndKeepUtf8) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Office", "\"Office\""},
        {"Lab \"A\"", "\"Lab \\\"A\\\"\""},
        {"C:\\data", "\"C:\\\\data\""},
        {"a\nb\tc\rd\be\ff", "\"a\\nb\\tc\\rd\\be\\ff\""},
        {std::string("x\x01y\x1f", 4), "\"x\\u0001y\\u001f\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"K\xC3\xBChlraum \xE2\x84\x83 \xF0\x9F\x8C\xA1",
         "\"K\xC3\xBChlraum \xE2\x84\x83 \xF0\x9F\x8C\xA1\""},
        {"Lager \xFC"
         "1",
         "\"Lager \\ufffd1\""},                                   // Latin-1 byte
        {"\xC3", "\"\\ufffd\""},                                  // cut short
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},                       // overlong '/'
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},            // surrogate
        {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""}, // above U+10FFFF
        {"slash/ok", "\"slash/ok\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(JsonString(c.in), c.out);
        // Every output must also be accepted as valid JSON.
        EXPECT_TRUE(nlohmann::json::accept(c.out));
    }
}

TEST_F(MqttPayload, NumbersHaveOneDecimalWhateverTheLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    const std::string saved = old ? old : "C";
    // If the locale is not installed, setlocale fails and the checks run in the current locale.
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // a decimal comma, where the machine has it
    const struct {
        std::optional<double> v;
        const char* out;
    } cases[] = {
        {45.6, "45.6"},
        {23.4, "23.4"},
        {-12.3, "-12.3"},
        {0.0, "0.0"},
        {-0.0, "0.0"},
        {100.0, "100.0"},
        {99.95, "100.0"},
        {-0.04, "0.0"},
        {std::nullopt, "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(JsonNumber(c.v), c.out);
    }
    // Restores the earlier locale so that later tests are not affected.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(MqttPayload, Topics) {
    const struct {
        std::string got;
        const char* want;
    } cases[] = {
        {MqttStatusTopic("hygrolog/lab"), "hygrolog/lab/status"},
        {MqttStateTopic("hygrolog/lab", "A1B2C3"), "hygrolog/lab/A1B2C3/state"},
        {MqttAvailabilityTopic("hygrolog/lab", "A1B2C3"), "hygrolog/lab/A1B2C3/availability"},
        {MqttAlarmTopic("hygrolog/lab", "A1B2C3"), "hygrolog/lab/A1B2C3/alarm"},
        {MqttStateTopic("p", "12/3+#"), "p/12_3__/state"},
        {MqttStateTopic("p", ""), "p/_/state"},
        {MqttDiscoveryTopic("A1B2C3", MqttQuantity::Humidity),
         "homeassistant/sensor/hygrolog_A1B2C3_humidity/config"},
        {MqttDiscoveryTopic("A1B2C3", MqttQuantity::Temperature),
         "homeassistant/sensor/hygrolog_A1B2C3_temperature/config"},
        {MqttDiscoveryTopic("A 1.2", MqttQuantity::DewPoint),
         "homeassistant/sensor/hygrolog_A_1_2_dew_point/config"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);

    const struct {
        const char* prefix;
        std::string want;
    } prefixes[] = {{"plant/hall", "plant/hall"},
                    {"plant/hall//", "plant/hall"},
                    {"", DefaultMqttPrefix()},
                    {"/", DefaultMqttPrefix()}};
    for (const auto& p : prefixes) {
        MqttSettings s;
        s.prefix = p.prefix;
        EXPECT_EQ(MqttPrefix(s), p.want) << p.prefix;
    }
    // The default prefix begins with "hygrolog/" and contains no wildcard characters.
    EXPECT_EQ(DefaultMqttPrefix().rfind("hygrolog/", 0), 0u);
    EXPECT_EQ(DefaultMqttPrefix().find_first_of("+#", 0), std::string::npos);
}

TEST_F(MqttPayload, TimesAreLocalWithTheirOffset) {
    EXPECT_EQ(IsoLocalTime(kWinter), "2026-12-13T23:55:00+01:00");
    EXPECT_EQ(IsoLocalTime(kSummer), "2026-07-01T12:05:09+02:00");
    // In POSIX TZ syntax, "+3:30" lies west of UTC, so the offset is written as -03:30.
    setenv("TZ", "NST+3:30", 1); // a negative offset with minutes
    tzset();
    EXPECT_EQ(IsoLocalTime(kWinter), "2026-12-13T19:25:00-03:30");
}

TEST_F(MqttPayload, StatePayloads) {
    const struct {
        const char* name;
        MqttReading r;
        const char* want;
    } cases[] = {
        {"valid",
         {kWinter, 45.6, 23.4},
         R"({"time": "2026-12-13T23:55:00+01:00", "humidity": 45.6, "temperature": 23.4, "valid": true, "dew_point": 11.0})"},
        {"no humidity",
         {kWinter, std::nullopt, 23.4},
         R"({"time": "2026-12-13T23:55:00+01:00", "humidity": null, "temperature": 23.4, "valid": false, "dew_point": null})"},
        {"nothing valid",
         {kSummer, std::nullopt, std::nullopt},
         R"({"time": "2026-07-01T12:05:09+02:00", "humidity": null, "temperature": null, "valid": false, "dew_point": null})"},
        {"dew point out of its range",
         {kWinter, 0.0, -50.0},
         R"({"time": "2026-12-13T23:55:00+01:00", "humidity": 0.0, "temperature": -50.0, "valid": true, "dew_point": null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = MqttStatePayload(c.r);
        EXPECT_EQ(got, c.want);
        EXPECT_TRUE(nlohmann::json::accept(got));
    }
}

TEST_F(MqttPayload, AlarmPayloadCarriesValuesAndLimits) {
    const MqttSensor sensor{"A1B2C3", "Cold \"room\" \xE2\x84\x83", "AM232"};
    MqttAlarm a;
    a.time = kWinter;
    a.text = "Humidity high";
    a.humidity = 71.2;
    a.temperature = 4.1;
    // Limits are optional, and a missing one appears as null in the payload.
    a.limits = {30.0, 70.0, 2.0, std::nullopt};
    const auto j = nlohmann::json::parse(MqttAlarmPayload(sensor, a));
    EXPECT_EQ(j["time"], "2026-12-13T23:55:00+01:00");
    EXPECT_EQ(j["serial"], "A1B2C3");
    EXPECT_EQ(j["name"], "Cold \"room\" \xE2\x84\x83");
    EXPECT_EQ(j["text"], "Humidity high");
    EXPECT_DOUBLE_EQ(j["humidity"].get<double>(), 71.2);
    EXPECT_DOUBLE_EQ(j["temperature"].get<double>(), 4.1);
    EXPECT_DOUBLE_EQ(j["humidity_low"].get<double>(), 30.0);
    EXPECT_DOUBLE_EQ(j["humidity_high"].get<double>(), 70.0);
    EXPECT_DOUBLE_EQ(j["temperature_low"].get<double>(), 2.0);
    EXPECT_TRUE(j["temperature_high"].is_null());
}

TEST_F(MqttPayload, DiscoveryConfigsForHomeAssistant) {
    // A backslash and quotes in the device name must survive the JSON round trip unchanged.
    const MqttSensor sensor{"A1B2C3", "Lab \\ \"north\"", "AM232"};
    const struct {
        MqttQuantity q;
        const char* id;
        const char* value;
        const char* deviceClass;
        const char* unit;
        const char* name;
    } cases[] = {
        {MqttQuantity::Humidity, "hygrolog_A1B2C3_humidity", "{{ value_json.humidity }}", "humidity", "%",
         "Humidity"},
        {MqttQuantity::Temperature, "hygrolog_A1B2C3_temperature", "{{ value_json.temperature }}",
         "temperature",
         "\xC2\xB0"
         "C",
         "Temperature"},
        {MqttQuantity::DewPoint, "hygrolog_A1B2C3_dew_point", "{{ value_json.dew_point }}", "temperature",
         "\xC2\xB0"
         "C",
         "Dew point"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto j = nlohmann::json::parse(MqttDiscoveryPayload("plant/hall", sensor, c.q));
        EXPECT_EQ(j["name"], c.name);
        EXPECT_EQ(j["unique_id"], c.id);
        EXPECT_EQ(j["state_topic"], "plant/hall/A1B2C3/state");
        EXPECT_EQ(j["value_template"], c.value);
        EXPECT_EQ(j["device_class"], c.deviceClass);
        EXPECT_EQ(j["unit_of_measurement"], c.unit);
        EXPECT_EQ(j["availability_topic"], "plant/hall/A1B2C3/availability");
        EXPECT_EQ(j["device"]["identifiers"], nlohmann::json::array({"hygrolog_A1B2C3"}));
        EXPECT_EQ(j["device"]["name"], "Lab \\ \"north\"");
        EXPECT_EQ(j["device"]["model"], "AM232");
        EXPECT_EQ(j["device"]["manufacturer"], "Veltrix");
    }
}

TEST_F(MqttPayload, SetupLinesNeverShowThePassword) {
    MqttSettings s;
    s.host = "broker.lan";
    s.port = 8883;
    s.tls = true;
    s.user = "station";
    s.password = "s3cret!";
    s.prefix = "plant";
    // Only with tlsInsecure do the setup lines say that the server is "not verified".
    for (bool insecure : {false, true}) {
        s.tlsInsecure = insecure;
        std::string all;
        for (const auto& [k, v] : MqttSetupLines(s))
            all += k + "=" + v + "\n";
        EXPECT_EQ(all.find("s3cret"), std::string::npos) << all;
        // The mask is six asterisks whatever the length of the password, here seven characters.
        EXPECT_NE(all.find("Password=******"), std::string::npos) << all;
        EXPECT_NE(all.find("Svr=broker.lan:8883"), std::string::npos) << all;
        EXPECT_EQ(all.find("not verified") != std::string::npos, insecure) << all;
    }
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// The "MQTT" dialog's fields: the first wrong one and what the operator is told.
TEST(MqttForm, FirstWrongFieldIsNamed) {
    const std::string long200(200, 'a');
    const struct {
        const char* name;
        MqttForm form;
        bool forTest;
        std::optional<MqttField> field; // empty: accepted
        const char* told;               // part of the message
    } cases[] = {
        {"all set", {true, "broker.lan", "1883", "plant/hall"}, false, {}, ""},
        {"off needs no host", {false, "", "1883", ""}, false, {}, ""},
        {"on needs a host", {true, "", "1883", ""}, false, MqttField::Host, "host"},
        {"blank is no host", {true, " \t", "1883", ""}, false, MqttField::Host, "host"},
        {"a test needs a host while off", {false, "", "1883", ""}, true, MqttField::Host, "host"},
        {"a URL is no host", {true, "mqtt://broker.lan", "1883", ""}, false, MqttField::Host, "mqtt://"},
        {"spaces inside a host", {true, "broker lan", "1883", ""}, false, MqttField::Host, "spaces"},
        {"spaces around a host are trimmed", {true, " broker.lan ", "1883", ""}, false, {}, ""},
        {"an IPv6 address", {true, "::1", "1883", ""}, false, {}, ""},
        {"host first, then port", {true, "", "0", "#"}, false, MqttField::Host, "host"},
        {"port empty", {true, "h", "", ""}, false, MqttField::Port, "1 to 65535"},
        {"port 0", {true, "h", "0", ""}, false, MqttField::Port, "1 to 65535"},
        {"port 1", {true, "h", "1", ""}, false, {}, ""},
        {"port 65535", {true, "h", "65535", ""}, false, {}, ""},
        {"port 65536", {true, "h", "65536", ""}, false, MqttField::Port, "1 to 65535"},
        {"port far too big", {true, "h", "99999999999999999999", ""}, false, MqttField::Port, "1 to 65535"},
        {"port not a number", {true, "h", "18x3", ""}, false, MqttField::Port, "1 to 65535"},
        {"port negative", {true, "h", "-1", ""}, false, MqttField::Port, "1 to 65535"},
        {"port checked while off", {false, "", "x", ""}, false, MqttField::Port, "1 to 65535"},
        {"empty prefix is the default", {true, "h", "1883", ""}, false, {}, ""},
        {"trailing slashes trimmed", {true, "h", "1883", "plant/hall//"}, false, {}, ""},
        {"only a slash", {true, "h", "1883", "/"}, false, {}, ""},
        {"plus", {true, "h", "1883", "plant/+"}, false, MqttField::Prefix, "'+' or '#'"},
        {"hash", {true, "h", "1883", "plant#1"}, false, MqttField::Prefix, "'+' or '#'"},
        {"NUL", {true, "h", "1883", std::string("pl\0ant", 6)}, false, MqttField::Prefix, "NUL"},
        {"leading slash", {true, "h", "1883", "/plant"}, false, MqttField::Prefix, "start with '/'"},
        {"empty level", {true, "h", "1883", "a//b"}, false, MqttField::Prefix, "empty level"},
        {"200 bytes", {true, "h", "1883", long200}, false, {}, ""},
        {"201 bytes", {true, "h", "1883", long200 + "b"}, false, MqttField::Prefix, "200 bytes"},
        {"201 bytes before the trim", {true, "h", "1883", long200 + "/"}, false, {}, ""},
        {"100 two-byte letters", {true, "h", "1883", Repeat("\xC3\xB6", 100)}, false, {}, ""},
        {"101 letters are 202 bytes",
         {true, "h", "1883", Repeat("\xC3\xB6", 101)},
         false,
         MqttField::Prefix,
         "200 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ASSERT stops the case before *c.field is read when acceptance does not match.
        const auto problem = CheckMqttForm(c.form, c.forTest);
        ASSERT_EQ(problem.has_value(), c.field.has_value()) << (problem ? problem->message : "");
        if (!problem) continue;
        EXPECT_EQ(problem->field, *c.field);
        EXPECT_NE(problem->message.find(c.told), std::string::npos) << problem->message;
    }
}

// Only trailing slashes are removed. A leading slash and any spaces stay, so CheckMqttForm can
// still reject them.
TEST(MqttForm, PrefixTrimmedOfTrailingSlashesOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"/", ""}, {"a/b/", "a/b"}, {"a/b///", "a/b"}, {"a/ b ", "a/ b "}, {"/a", "/a"}};
    for (const auto& [typed, kept] : cases)
        EXPECT_EQ(TrimMqttPrefix(typed), kept) << typed;
}

TEST_F(MqttPayload, TestMessageGoesUnderThePrefix) {
    EXPECT_EQ(MqttTestTopic("plant/hall"), "plant/hall/test");
    // The test payload holds "test": true followed by the local time with its offset.
    EXPECT_EQ(MqttTestPayload(kWinter), R"({"test": true, "time": "2026-12-13T23:55:00+01:00"})");
}

} // namespace
} // namespace hygro

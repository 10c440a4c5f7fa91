// Topics and payloads the station publishes: pure functions, no network.
//
// Topics under the operator's prefix:
//   <prefix>/status               "online" / "offline" (retained; the will says offline)
//   <prefix>/<serial>/state       one reading per poll
//   <prefix>/<serial>/availability "online" / "offline" (retained: the sensor's connect state)
//   <prefix>/<serial>/alarm       one message per alarm
// and Home Assistant discovery under homeassistant/sensor/hygrolog_<serial>_<quantity>/config
// (retained; an empty retained payload removes the entity).
#pragma once

#include "settings/mqtt_settings.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hygro {

enum class MqttQuantity { Humidity, Temperature, DewPoint };
inline constexpr MqttQuantity kMqttQuantities[] = {MqttQuantity::Humidity, MqttQuantity::Temperature,
                                                   MqttQuantity::DewPoint};

struct MqttSensor {
    std::string serial; // as the station shows it
    std::string name;   // UTF-8, any characters
    std::string model;  // "AM232"
};

struct MqttReading {
    std::time_t time = 0;
    std::optional<double> humidity;    // %, empty when the sensor gave no valid value
    std::optional<double> temperature; // °C
};

struct MqttLimits {
    std::optional<double> humidityLow, humidityHigh, temperatureLow, temperatureHigh;
};

struct MqttAlarm {
    std::time_t time = 0;
    std::string text; // what the alarm list shows for it
    std::optional<double> humidity;
    std::optional<double> temperature;
    MqttLimits limits;
};

// JSON pieces. A string keeps valid UTF-8 as it is and writes each invalid byte as U+FFFD,
// so a name typed in another code page still makes a document a broker's clients accept.
std::string JsonString(std::string_view text);
// One decimal, as the history stores values; null when empty or not finite.
std::string JsonNumber(std::optional<double> v);

// The prefix as set, or the default; trailing '/' removed.
std::string MqttPrefix(const MqttSettings& s);
// A serial as one topic level and as part of an entity id: [A-Za-z0-9_-] kept, others '_'.
std::string MqttTopicLevel(std::string_view serial);

std::string MqttStatusTopic(std::string_view prefix);
std::string MqttStateTopic(std::string_view prefix, std::string_view serial);
std::string MqttAvailabilityTopic(std::string_view prefix, std::string_view serial);
std::string MqttAlarmTopic(std::string_view prefix, std::string_view serial);
std::string MqttDiscoveryTopic(std::string_view serial, MqttQuantity q);
const char* MqttQuantityKey(MqttQuantity q); // "humidity", "temperature", "dew_point"

// ISO 8601 local time with its offset: 2026-12-13T23:05:00+01:00.
std::string IsoLocalTime(std::time_t t);

std::string MqttStatePayload(const MqttReading& r);
std::string MqttAlarmPayload(const MqttSensor& sensor, const MqttAlarm& a);
std::string MqttDiscoveryPayload(std::string_view prefix, const MqttSensor& sensor, MqttQuantity q);

// The settings for the log, the password masked.
std::vector<std::pair<std::string, std::string>> MqttSetupLines(const MqttSettings& s);

// Where the one-off test message of the settings dialog goes.
std::string MqttTestTopic(std::string_view prefix);
std::string MqttTestPayload(std::time_t t);

// The prefix as the operator typed it, trailing '/' removed.
std::string TrimMqttPrefix(std::string_view prefix);
// Why a trimmed prefix cannot be a topic root; empty when it can (empty means the default).
// Wildcards would make every topic a filter no broker accepts for a publish, a leading '/'
// or an empty level a topic tree other clients do not expect.
std::optional<std::string> MqttPrefixProblem(std::string_view prefix);

// The fields of the "MQTT" dialog as typed, and the first one that is wrong.
struct MqttForm {
    bool enabled = false;
    std::string host, port, prefix;
};
enum class MqttField { Host, Port, Prefix };
struct MqttFormProblem {
    MqttField field;
    std::string message;
};
// A test needs a host even while publishing is off.
std::optional<MqttFormProblem> CheckMqttForm(const MqttForm& form, bool forTest);

} // namespace hygro

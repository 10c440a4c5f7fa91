// The [MQTT] group of Settings.ini: where the station publishes its readings and alarms.
#pragma once

#include <cstdint>
#include <string>

namespace hygro {

struct MqttSettings {
    bool enabled = false;
    std::string host; // UTF-8
    std::uint16_t port = 1883;
    bool tls = false;
    // Skip certificate verification: for a broker with a self-made certificate on a closed
    // network only; anyone in between can then read the password.
    bool tlsInsecure = false;
    std::string user;
    std::string password;  // never logged
    std::string prefix;    // topic root; empty means DefaultMqttPrefix()
    bool discovery = true; // Home Assistant discovery configs

    bool operator==(const MqttSettings&) const = default;
};

// "hygrolog/<host name>", with the characters a topic level cannot hold replaced by '_'.
std::string DefaultMqttPrefix();

} // namespace hygro

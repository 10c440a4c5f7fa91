/*
 * Builds the default MQTT topic root from the host name, falling back to a fixed name when none is
 * available.
 */
#include "settings/mqtt_settings.h"

#include <unistd.h>

namespace hygro {

std::string DefaultMqttPrefix() {
    char name[256] = {};
    // Reading at most size - 1 bytes into the zeroed buffer keeps a terminating NUL.
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "hygrolog/station";
    std::string host = name;
    for (char& c : host)
        if (c == '/' || c == '+' || c == '#') c = '_';
    return "hygrolog/" + host;
}

} // namespace hygro

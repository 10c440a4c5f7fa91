// Publishes through MqttPublisher and then waits to be killed: the broker test's SIGKILL
// target. Usage: mqtt_will_helper PORT PREFIX
#include "mqtt/mqtt_payload.h"
#include "mqtt/mqtt_publisher.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    hygro::MqttPublisherOptions o;
    o.settings.host = "127.0.0.1";
    o.settings.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    o.settings.prefix = argv[2];
    hygro::MqttPublisher publisher(o);
    publisher.Publish(hygro::MqttStateTopic(publisher.Prefix(), "W1"), "{\"seq\": 1}");
    if (!publisher.WaitConnected(std::chrono::seconds(60)) ||
        !publisher.WaitDelivered(std::chrono::seconds(60)))
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

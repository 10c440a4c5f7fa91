// MQTT publishing against a local mosquitto: 99 sensors' readings once a second, the time
// from Publish() to the subscriber (p50/p99), and what Publish() costs its caller (it only
// hands the message to the publisher's thread).
//
//   build/bench_mqtt [seconds]      (default 20)
#include "mqtt/mqtt_broker.h"
#include "mqtt/mqtt_payload.h"
#include "mqtt/mqtt_publisher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mosquitto.h>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSensors = 99;

double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// Shared between the subscriber's network thread, which fills it, and main, which waits on it.
// Each topic keeps its arrival times in the order they came, and total counts every topic so one
// predicate can tell when all have arrived.
struct Arrivals {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, std::vector<Clock::time_point>> byTopic; // by lock
    std::size_t total = 0;                                         // by lock
};

} // namespace

int main(int argc, char** argv) {
    using namespace hygro;
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    test::Broker broker(test::BrokerAuth::Anonymous);
    if (const std::string why = broker.Start(); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    const std::string prefix = "hygrolog/bench";

    Arrivals arrivals;
    mosquitto_lib_init();
    mosquitto* sub = mosquitto_new(nullptr, true, &arrivals);
    // Runs on the thread started by mosquitto_loop_start. The time is taken before locking, so
    // waiting for main to release the lock does not add to the measured latency.
    mosquitto_message_callback_set(sub, [](mosquitto*, void* obj, const mosquitto_message* m) {
        const auto now = Clock::now();
        auto* a = static_cast<Arrivals*>(obj);
        std::lock_guard lock(a->lock);
        a->byTopic[m->topic].push_back(now);
        ++a->total;
        a->changed.notify_all();
    });
    // The subscription filter prefix/+/state matches every sensor's state topic, at QoS 1. A
    // failed connect, subscribe or loop start ends the program with 1.
    if (mosquitto_connect(sub, "127.0.0.1", broker.Port(), 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_subscribe(sub, nullptr, (prefix + "/+/state").c_str(), 1) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(sub) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "subscriber failed\n");
        return 1;
    }

    MqttPublisherOptions o;
    o.settings.host = "127.0.0.1";
    o.settings.port = broker.Port();
    o.settings.prefix = prefix;
    o.queueFolder = broker.Dir();
    MqttPublisher publisher(o);
    if (!publisher.WaitConnected(std::chrono::seconds(30))) {
        std::fprintf(stderr, "no connection: %s\n", publisher.Status().lastError.c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the subscription settles

    std::vector<std::string> topics;
    for (int s = 0; s < kSensors; ++s)
        topics.push_back(MqttStateTopic(prefix, "S" + std::to_string(100000 + s)));
    std::map<std::string, std::vector<Clock::time_point>> sent;
    std::vector<double> callNs;
    const auto start = Clock::now();
    // Round r starts at start + r seconds. sleep_until holds that schedule even when a round of 99
    // publishes runs late, so each sensor still sends once per second.
    for (int round = 0; round < seconds; ++round) {
        std::this_thread::sleep_until(start + std::chrono::seconds(round));
        const std::time_t now = std::time(nullptr);
        for (int s = 0; s < kSensors; ++s) {
            std::string payload = MqttStatePayload({now, 40.0 + s % 20, 20.0 + round % 5});
            // t0 is both the start of the caller's cost and the send time that its arrival is
            // later paired with.
            const auto t0 = Clock::now();
            publisher.Publish(topics[s], std::move(payload));
            const auto t1 = Clock::now();
            sent[topics[s]].push_back(t0);
            callNs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        }
    }
    // For example, 20 s × 99 sensors = 1980 messages expected.
    const std::size_t want = static_cast<std::size_t>(seconds) * kSensors;
    {
        std::unique_lock lock(arrivals.lock);
        // The predicate is checked again on each notify from the callback. If the count is still
        // short after 60 s, the program reports how many came and exits 1.
        if (!arrivals.changed.wait_for(lock, std::chrono::seconds(60),
                                       [&] { return arrivals.total >= want; })) {
            std::fprintf(stderr, "only %zu of %zu messages arrived\n", arrivals.total, want);
            return 1;
        }
    }
    std::vector<double> latencyMs;
    // Pairs the i-th send with the i-th arrival on the same topic, stopping at the shorter of the
    // two lists. A topic that received nothing gets an empty entry and adds no samples.
    for (const auto& [topic, times] : sent) {
        const auto& got = arrivals.byTopic[topic];
        for (std::size_t i = 0; i < times.size() && i < got.size(); ++i)
            latencyMs.push_back(std::chrono::duration<double, std::milli>(got[i] - times[i]).count());
    }

    // A burst with nothing in between: the hand-over alone, as a station catching up would.
    constexpr int kBurst = 20000;
    const auto b0 = Clock::now();
    for (int i = 0; i < kBurst; ++i)
        publisher.Publish(topics[i % kSensors], "{\"burst\": " + std::to_string(i) + "}");
    // This is an average over the whole burst, not per-call quantiles, since nothing sits between
    // the calls.
    const double burstNs = std::chrono::duration<double, std::nano>(Clock::now() - b0).count() / kBurst;
    const auto d0 = Clock::now();
    // Times how long the publisher takes to get every queued message acknowledged (PUBACK). The
    // rate below is kBurst divided by this time.
    publisher.WaitDelivered(std::chrono::seconds(120));
    const double drainS = std::chrono::duration<double>(Clock::now() - d0).count();

    std::printf("bench_mqtt: %d sensors x %d s, %zu messages, QoS 1, 127.0.0.1 mosquitto\n", kSensors,
                seconds, latencyMs.size());
    std::printf("  publish -> subscriber latency: p50 %.3f ms  p99 %.3f ms  max %.3f ms\n",
                Quantile(latencyMs, 0.5), Quantile(latencyMs, 0.99), Quantile(latencyMs, 1.0));
    std::printf("  Publish() on the caller:       p50 %.2f us  p99 %.2f us  max %.2f us\n",
                Quantile(callNs, 0.5) / 1e3, Quantile(callNs, 0.99) / 1e3, Quantile(callNs, 1.0) / 1e3);
    std::printf("  burst of %d: %.2f us per Publish(); delivered (PUBACK) in %.2f s (%.0f msg/s)\n", kBurst,
                burstNs / 1e3, drainS, kBurst / drainS);
    // The publisher is stopped before the subscriber disconnects and its loop thread is stopped
    // and freed.
    publisher.Stop();
    mosquitto_disconnect(sub);
    mosquitto_loop_stop(sub, false);
    mosquitto_destroy(sub);
    return 0;
}

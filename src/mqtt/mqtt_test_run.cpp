/*
 * Runs one publisher with its status messages and logging turned off, then waits in short steps
 * for it to connect and for the broker to take the single test message. It reports each stage
 * through Tell. Dismissed runs go to a process-wide Keeper, which joins each one once its thread
 * has ended, when a later run is dismissed or at exit.
 */
#include "mqtt/mqtt_test_run.h"

#include "mqtt/mqtt_payload.h"
#include "mqtt/mqtt_publisher.h"

#include <ctime>
#include <unistd.h>
#include <vector>

namespace hygro {
namespace {

// Dismissed tests until their threads are joined.
class Keeper {
  public:
    ~Keeper() {
        // The runs are moved out under the lock and destroyed after it, so joining their threads
        // never holds the lock.
        std::vector<std::unique_ptr<MqttTestRun>> left;
        {
            std::lock_guard lock(m_lock);
            left.swap(m_runs);
        }
        left.clear(); // joins
    }
    void Keep(std::unique_ptr<MqttTestRun> run, const std::function<bool(const MqttTestRun&)>& ended) {
        std::vector<std::unique_ptr<MqttTestRun>> finished;
        {
            std::lock_guard lock(m_lock);
            // Each call reaps the runs that have ended, so the list does not grow with every
            // dismissed test.
            for (auto it = m_runs.begin(); it != m_runs.end();) {
                if (ended(**it)) {
                    finished.push_back(std::move(*it));
                    it = m_runs.erase(it);
                } else {
                    ++it;
                }
            }
            m_runs.push_back(std::move(run));
        }
        finished.clear(); // their threads have returned: joining takes no time
    }

  private:
    std::mutex m_lock;
    std::vector<std::unique_ptr<MqttTestRun>> m_runs; // by m_lock
};

Keeper& TheKeeper() {
    static Keeper keeper;
    return keeper;
}

// Waits for cond in short steps, so a stop is heard soon; false at the deadline or the stop.
template <typename Cond>
bool WaitUntil(std::stop_token stop, std::chrono::steady_clock::time_point deadline, Cond cond) {
    // Does not sleep itself: here each cond blocks up to 100 ms in WaitConnected or WaitDelivered,
    // which paces the loop and sets how soon a stop is seen.
    while (!stop.stop_requested()) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return false;
}

} // namespace

MqttTestRun::MqttTestRun(MqttTestRunOptions options, Say say)
    : m_options(std::move(options)), m_say(std::move(say)) {
    m_thread = std::jthread([this](std::stop_token st) { Run(st); });
}

MqttTestRun::~MqttTestRun() {
    m_thread.request_stop();
    if (m_thread.joinable()) m_thread.join();
}

void MqttTestRun::Dismiss(std::unique_ptr<MqttTestRun> run) {
    if (!run) return;
    {
        std::lock_guard lock(run->m_sayLock);
        // Cleared under the lock Tell holds while calling, so a Tell already calling say finishes
        // first, and say is never called after this block.
        run->m_say = nullptr;
    }
    run->m_thread.request_stop();
    TheKeeper().Keep(std::move(run), [](const MqttTestRun& r) { return r.m_ended.load(); });
}

void MqttTestRun::Tell(const std::string& line, bool last) {
    std::lock_guard lock(m_sayLock);
    if (m_say) m_say(line, last);
}

void MqttTestRun::Run(std::stop_token stop) {
    using namespace std::chrono;
    const MqttSettings& s = m_options.settings;
    for (const auto& [label, value] : MqttSetupLines(s))
        Tell(label + ":" + value);
    Tell("Connecting to " + s.host + ":" + std::to_string(s.port) + " ...");
    {
        MqttPublisherOptions o;
        o.settings = s;
        o.caFile = m_options.caFile;
        o.clientId = "hygrolog-test-" + std::to_string(::getpid());
        o.statusMessages = false;
        o.log = false;
        o.connectTimeout = m_options.bound;
        MqttPublisher publisher(o);
        const std::string topic = MqttTestTopic(publisher.Prefix());
        publisher.Publish(topic, MqttTestPayload(std::time(nullptr)));

        // The first failure is the answer: the publisher would only try the same again.
        const auto deadline = steady_clock::now() + m_options.bound + seconds(1);
        const auto failed = [&] { return !publisher.Status().lastError.empty(); };
        // WaitUntil also returns true on a recorded error, so connected is checked again; likewise
        // delivered needs an empty queue, not just an end to the wait.
        const bool connected =
            WaitUntil(stop, deadline,
                      [&] { return publisher.WaitConnected(milliseconds(100)) || failed(); }) &&
            publisher.Status().connected;
        if (connected) Tell("Connected");
        const bool delivered =
            connected &&
            WaitUntil(stop, deadline,
                      [&] { return publisher.WaitDelivered(milliseconds(100)) || failed(); }) &&
            publisher.Status().queued == 0;
        // After a stop no final line is told and m_delivered stays false.
        if (!stop.stop_requested()) {
            std::string why = publisher.Status().lastError;
            if (why.empty())
                why = "no answer within " + std::to_string(duration_cast<seconds>(m_options.bound).count()) +
                      " s";
            m_delivered = delivered;
            // Set before the last Tell so a caller reacting to the final line already sees Done().
            m_done = true;
            Tell(delivered ? "Test message delivered to " + topic : "Error: " + why, true);
        }
        // The publisher's own thread is joined here, on this one.
    }
    // Also reached after a stop; m_ended comes only once the publisher and its thread are gone,
    // which lets Keeper destroy the run without waiting.
    m_done = true;
    m_ended = true;
}

} // namespace hygro

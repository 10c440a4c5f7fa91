// One test message with settings the operator has not saved yet, from a thread of its own:
// the settings dialog's "Test". It connects beside the running station (its own client id,
// no will, no online/offline, nothing in the station log), publishes one message that is not
// retained to <prefix>/test and says how far it got.
#pragma once

#include "settings/mqtt_settings.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace hygro {

struct MqttTestRunOptions {
    MqttSettings settings;
    std::string caFile; // TLS trust; empty: the system's certificate folder
    // How long the broker may take to connect and to take the message.
    std::chrono::milliseconds bound{15000};
};

class MqttTestRun {
  public:
    // Called on the test's thread for each line; last on the final one (outcome known).
    using Say = std::function<void(const std::string& line, bool last)>;

    // Starts at once.
    MqttTestRun(MqttTestRunOptions options, Say say);
    // Ends the test and waits for its thread, which may be inside a host name lookup.
    ~MqttTestRun();
    MqttTestRun(const MqttTestRun&) = delete;
    MqttTestRun& operator=(const MqttTestRun&) = delete;

    bool Done() const { return m_done; }
    bool Delivered() const { return m_delivered; }

    // Ends the test without waiting for it: say is not called again, and the thread is
    // joined by a later Dismiss once it has ended, or at exit. For the GUI thread, which must
    // not wait on a name lookup.
    static void Dismiss(std::unique_ptr<MqttTestRun> run);

  private:
    void Run(std::stop_token stop);
    void Tell(const std::string& line, bool last = false);

    const MqttTestRunOptions m_options;
    std::mutex m_sayLock;
    Say m_say; // by m_sayLock; empty once dismissed
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_delivered{false};
    std::atomic<bool> m_ended{false}; // Run has returned all but its last instructions
    std::jthread m_thread;            // last: started when everything above is ready
};

} // namespace hygro

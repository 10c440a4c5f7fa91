// Publishes the station's messages to an MQTT broker from a thread of its own.
//
// The client is libmosquitto (Debian's libmosquitto-dev), the C client library of the
// Mosquitto project: small, in Debian 12, TLS through the OpenSSL the station already links,
// will/retain/QoS, and a loop API that can be driven from our own thread (mosquitto_socket,
// mosquitto_loop_read/write/misc), so one thread owns the connection, the queue's sending
// side and the queue file. Paho's C++ client (1.2.0 in Debian 12) would bring the Paho C
// library under it plus its own callback threads for the same features.
//
// Publish() only hands the message over: it never waits for the network or the disk. The
// queue keeps messages in order until the broker acknowledges them (QoS 1, PUBACK), holds at
// most maxQueued (the oldest dropped first, one log line per run of drops) and is kept in a
// file under queueFolder, so messages the broker has not taken survive a restart.
// Delivery is at least once: a message whose PUBACK was lost with the connection (or that was
// in flight at a stop) is sent again. The constructor reads and rewrites the queue file on
// the caller's thread; the file is then synced once per syncInterval, so a crash loses at
// most that much. Host names are resolved on the publisher's thread, which a stop may wait on.
#pragma once

#include "mqtt/mqtt_queue_file.h"
#include "settings/mqtt_settings.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

struct mosquitto;

namespace hygro {

struct MqttPublisherOptions {
    MqttSettings settings;
    std::filesystem::path queueFolder; // empty: the queue lives in memory only
    std::size_t maxQueued = 100000;
    std::string caFile;   // TLS trust; empty: the system's certificate folder
    std::string clientId; // empty: hygrolog-<host>-<pid>
    std::chrono::milliseconds minBackoff{500};
    std::chrono::milliseconds maxBackoff{30000};
    std::chrono::milliseconds connectTimeout{30000};
    std::chrono::milliseconds syncInterval{1000}; // queue file written and synced at most this often
    int keepAliveSeconds = 30;
    std::size_t maxInFlight = 64; // published, PUBACK not yet heard
    // Off for a connection beside the station's own (the settings dialog's test): no will
    // and no online/offline, which would overwrite the running station's retained status.
    bool statusMessages = true;
    // Off: nothing goes to the station log (the test window shows what happened instead).
    bool log = true;
};

struct MqttPublisherStatus {
    bool connected = false;
    std::uint64_t connects = 0;  // successful connections so far
    std::size_t queued = 0;      // handed over, not yet acknowledged
    std::uint64_t delivered = 0; // acknowledged by the broker
    std::uint64_t dropped = 0;   // dropped from a full queue
    std::string lastError;       // why the last connection failed or ended
};

class MqttPublisher {
  public:
    // Reads the queue file an earlier run left and starts connecting.
    explicit MqttPublisher(MqttPublisherOptions options);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Any thread. Queued at QoS 1.
    void Publish(std::string topic, std::string payload, bool retain = false);
    // Says "offline" on the status topic (with statusMessages), disconnects and joins; what
    // is still queued stays in the queue file.
    void Stop();

    MqttPublisherStatus Status() const;
    // Wait up to bound; true when the condition came.
    bool WaitConnected(std::chrono::milliseconds bound) const;
    bool WaitDelivered(std::chrono::milliseconds bound) const;
    const std::string& Prefix() const { return m_prefix; }

  private:
    struct MosqDeleter {
        void operator()(mosquitto* m) const;
    };
    using Clock = std::chrono::steady_clock;

    void Run(std::stop_token stop);
    void Wake();
    bool StartConnect();
    void DropConnection(const std::string& why);
    void SendQueued();
    void Acknowledge(std::uint64_t seq);
    void FileLoop(std::stop_token stop);
    void SyncFile(bool force);
    void SayOffline();
    void SetError(std::string text);
    void Log(std::string text) const;
    static void OnConnect(mosquitto* m, void* self, int rc);
    static void OnDisconnect(mosquitto* m, void* self, int rc);
    static void OnPublish(mosquitto* m, void* self, int mid);

    const MqttPublisherOptions m_options;
    const std::string m_prefix;
    const std::string m_clientId;
    int m_wakeFd = -1; // eventfd: the worker waits on it and on the socket together

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::deque<MqttQueued> m_queue; // by m_lock; sequences consecutive, oldest first
    std::uint64_t m_nextSeq = 1;    // by m_lock
    bool m_wakePending = false;     // by m_lock
    bool m_dropRun = false;         // by m_lock
    MqttPublisherStatus m_status;   // by m_lock (queued is m_queue.size())
    bool m_dirty = false;           // by m_lock: the file lags behind the queue

    // The worker's own, touched by no other thread (callbacks run on the worker).
    std::unique_ptr<mosquitto, MosqDeleter> m_mosq;
    bool m_connected = false;
    bool m_lost = false;
    std::string m_lostWhy;
    std::uint64_t m_nextToSend = 0;
    std::map<int, std::uint64_t> m_inFlight; // message id -> sequence
    std::optional<int> m_offlineMid;
    bool m_offlineAcked = false;
    Clock::time_point m_connectDeadline{};
    // The file thread's own after construction.
    std::unique_ptr<MqttQueueFile> m_file;
    std::condition_variable_any m_fileWake; // with m_lock; only the stop request wakes it early
    std::uint64_t m_persistedUpTo = 0;      // highest sequence in the file; by m_lock
    std::uint64_t m_liveBytes = 0;          // by m_lock

    std::once_flag m_stopOnce;
    std::jthread m_fileThread; // writes and syncs the queue file
    std::jthread m_thread;     // the connection; last: started when everything above is ready
};

} // namespace hygro

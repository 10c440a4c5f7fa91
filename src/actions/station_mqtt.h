// What the station publishes to its MQTT broker, with or without a window: a state
// message per stored reading, an alarm message per alarm record, each sensor's
// availability and its Home Assistant discovery configs. Off while [MQTT] is not enabled.
#pragma once

#include "acq/acquisition.h"
#include "settings/mqtt_settings.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace hygro {

class CDatabaseLock;
class CWiFiSensorDatabase;
class MqttPublisher;
struct MqttPublisherStatus;

class StationMqtt {
  public:
    // The parts outlive this. The queue of unsent messages is kept in queueFolder.
    StationMqtt(CWiFiSensorDatabase& db, CDatabaseLock& dbLock, std::filesystem::path queueFolder);
    ~StationMqtt();
    StationMqtt(const StationMqtt&) = delete;
    StationMqtt& operator=(const StationMqtt&) = delete;

    // Owner's thread. Starts publishing, starts again with changed settings, or stops.
    // Logs the settings (password masked) whenever they change what is published.
    void Apply(const MqttSettings& settings);
    // Receive-check thread, database lock held: only hands the reading over; its messages
    // are made and published on a thread of their own.
    void ReadingStored(const StoredReading& r);
    // Owner's tick: discovery configs for sensors added or renamed, empty ones for sensors
    // deleted, availability when a sensor's connect state changed. Waits briefly for the
    // database lock and tries again next tick when it is busy.
    void Sync();
    // Says offline and disconnects; what the broker has not taken stays queued on disk.
    void Stop();
    // Empty while publishing is off.
    std::optional<MqttPublisherStatus> Status() const;

  private:
    // A stored reading as handed over; name and model only for an alarm.
    struct Handed {
        std::shared_ptr<MqttPublisher> publisher;
        int serial = 0;
        SystemTime poll;
        double h = 0.0, t = 0.0;
        bool alarm = false;
        double hMax = 0.0, hMin = 0.0, tMax = 0.0, tMin = 0.0;
        std::string name, model;
    };
    void Format(std::stop_token stop);
    // Until the formatter has published everything handed over so far.
    void WaitHandedOut();
    static void PublishReading(const Handed& r);
    struct Known {
        std::string name, model;
        bool connected = false;
    };
    std::shared_ptr<MqttPublisher> Publisher() const;
    void Forget(MqttPublisher& p, const std::string& serial);

    CWiFiSensorDatabase& m_db;
    CDatabaseLock& m_dbLock;
    const std::filesystem::path m_queueFolder;

    mutable std::mutex m_lock;
    std::shared_ptr<MqttPublisher> m_publisher; // by m_lock
    MqttSettings m_settings;                    // by m_lock
    std::condition_variable_any m_handedWake;   // with m_lock
    std::deque<Handed> m_handed;                // by m_lock
    bool m_formatting = false;                  // by m_lock: a batch is being published
    // What the broker was last told of each sensor, by serial; the owner's thread only.
    std::map<std::string, Known> m_known;
    std::uint64_t m_connects = 0; // the publisher's connections when m_known was last told
    std::jthread m_formatter;     // last: stopped and joined first
};

} // namespace hygro

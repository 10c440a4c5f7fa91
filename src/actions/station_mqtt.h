// What the station publishes to its MQTT broker, with or without a window: a state
// message per stored reading, an alarm message per alarm record, each sensor's
// availability and its Home Assistant discovery configs. Off while [MQTT] is not enabled.
#pragma once

#include "acq/acquisition.h"
#include "settings/mqtt_settings.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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
    // Receive-check thread, database lock held: only hands messages over.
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
    std::string m_prefix;                       // by m_lock
    // What the broker was last told of each sensor, by serial; the owner's thread only.
    std::map<std::string, Known> m_known;
    std::uint64_t m_connects = 0; // the publisher's connections when m_known was last told
};

} // namespace hygro

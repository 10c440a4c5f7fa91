#include "actions/station_mqtt.h"

#include "acq/alarm_file.h"
#include "acq/discovery.h"
#include "acq/history_files.h"
#include "db/db_lock.h"
#include "db/sensor_row.h"
#include "db/wifi_sensor_db.h"
#include "mqtt/mqtt_payload.h"
#include "mqtt/mqtt_publisher.h"
#include "util/kx_log.h"
#include "util/local_time.h"

#include <chrono>
#include <ctime>
#include <utility>
#include <vector>

namespace hygro {

namespace {

std::optional<double> Valid(double v, bool valid) {
    return valid ? std::optional<double>(v) : std::nullopt;
}

std::time_t TimeOf(const SystemTime& poll) {
    // A wall time that does not exist (the hour a clock skips) still needs a moment.
    return ToTimeT(poll).value_or(std::time(nullptr));
}

std::string BreachText(const LimitBreaches& b) {
    std::string text;
    const auto add = [&](bool on, const char* what) {
        if (!on) return;
        if (!text.empty()) text += ", ";
        text += what;
    };
    add(b.humidityHigh, "humidity above its high limit");
    add(b.humidityLow, "humidity below its low limit");
    add(b.temperatureHigh, "temperature above its high limit");
    add(b.temperatureLow, "temperature below its low limit");
    return text;
}

bool SamePublishing(const MqttSettings& a, const MqttSettings& b) {
    return a.enabled == b.enabled && a.host == b.host && a.port == b.port && a.tls == b.tls &&
           a.tlsInsecure == b.tlsInsecure && a.user == b.user && a.password == b.password &&
           MqttPrefix(a) == MqttPrefix(b) && a.discovery == b.discovery;
}

} // namespace

StationMqtt::StationMqtt(CWiFiSensorDatabase& db, CDatabaseLock& dbLock, std::filesystem::path queueFolder)
    : m_db(db), m_dbLock(dbLock), m_queueFolder(std::move(queueFolder)) {}

StationMqtt::~StationMqtt() {
    Stop();
}

std::shared_ptr<MqttPublisher> StationMqtt::Publisher() const {
    std::lock_guard lock(m_lock);
    return m_publisher;
}

void StationMqtt::Apply(const MqttSettings& settings) {
    std::shared_ptr<MqttPublisher> old;
    {
        std::lock_guard lock(m_lock);
        if (m_publisher && SamePublishing(m_settings, settings)) return;
        if (!m_publisher && !settings.enabled) {
            m_settings = settings;
            return;
        }
        old = std::move(m_publisher);
    }
    if (old) {
        // Discovery turned off: the entities go away instead of lingering unavailable.
        if (!settings.discovery || !settings.enabled || MqttPrefix(settings) != old->Prefix())
            for (const auto& [serial, known] : m_known)
                Forget(*old, serial);
        old->Stop();
        old.reset();
    }
    m_known.clear();
    m_connects = 0;
    for (const auto& [label, value] : MqttSetupLines(settings))
        AddLogInfo("MQTT " + label + ": " + value);
    std::shared_ptr<MqttPublisher> next;
    if (settings.enabled && !settings.host.empty()) {
        MqttPublisherOptions options;
        options.settings = settings;
        options.queueFolder = m_queueFolder;
        next = std::make_shared<MqttPublisher>(std::move(options));
    }
    std::lock_guard lock(m_lock);
    m_settings = settings;
    m_prefix = MqttPrefix(settings);
    m_publisher = std::move(next);
}

void StationMqtt::ReadingStored(const StoredReading& r) {
    std::shared_ptr<MqttPublisher> p;
    std::string prefix;
    {
        std::lock_guard lock(m_lock);
        if (!m_publisher) return;
        p = m_publisher;
        prefix = m_prefix;
    }
    const std::string serial = SerialText(GetSensorSerial(m_db, r.index));
    MqttReading reading;
    reading.time = TimeOf(r.poll);
    reading.humidity = Valid(r.h, IsValidHumidity(r.h));
    reading.temperature = Valid(r.t, IsValidTemperature(r.t));
    p->Publish(MqttStateTopic(prefix, serial), MqttStatePayload(reading));
    // Every reading that got an alarm record, acknowledged or not, as the record itself.
    if (!r.verdict.raise) return;
    MqttSensor sensor{serial, GetSensorName(m_db, r.index), GetSensorModel(m_db, r.index)};
    MqttAlarm alarm;
    alarm.time = reading.time;
    alarm.text = BreachText(CheckSensorLimits(r.h, r.t, r.hMax, r.hMin, r.tMax, r.tMin));
    alarm.humidity = reading.humidity;
    alarm.temperature = reading.temperature;
    alarm.limits = {r.hMin, r.hMax, r.tMin, r.tMax};
    p->Publish(MqttAlarmTopic(prefix, serial), MqttAlarmPayload(sensor, alarm));
}

void StationMqtt::Forget(MqttPublisher& p, const std::string& serial) {
    for (MqttQuantity q : kMqttQuantities)
        p.Publish(MqttDiscoveryTopic(serial, q), "", true);
    p.Publish(MqttAvailabilityTopic(p.Prefix(), serial), "", true);
}

void StationMqtt::Sync() {
    std::shared_ptr<MqttPublisher> p;
    bool discovery = false;
    {
        std::lock_guard lock(m_lock);
        if (!m_publisher) return;
        p = m_publisher;
        discovery = m_settings.discovery;
    }
    std::map<std::string, Known> now;
    {
        CDatabaseLock::Guard guard(m_dbLock, std::chrono::milliseconds(50));
        if (!guard.owns()) return;
        const int n = InUseCount(m_db, m_db.GetNetDB(), m_db.GetDevDB(), m_db.GetTableDB());
        for (int i = 0; i < n; ++i)
            now.emplace(SerialText(GetSensorSerial(m_db, i)),
                        Known{GetSensorName(m_db, i), GetSensorModel(m_db, i), IsConnected(m_db, i)});
    }
    // A broker that was restarted may have lost what it kept: tell it everything again on
    // each new connection.
    if (const auto connects = p->Status().connects; connects != m_connects) {
        m_connects = connects;
        m_known.clear();
    }
    const std::string& prefix = p->Prefix();
    for (const auto& [serial, known] : m_known)
        if (!now.contains(serial)) Forget(*p, serial);
    for (const auto& [serial, sensor] : now) {
        const auto was = m_known.find(serial);
        const bool fresh = was == m_known.end();
        if (discovery && (fresh || was->second.name != sensor.name || was->second.model != sensor.model)) {
            const MqttSensor s{serial, sensor.name, sensor.model};
            for (MqttQuantity q : kMqttQuantities)
                p->Publish(MqttDiscoveryTopic(serial, q), MqttDiscoveryPayload(prefix, s, q), true);
        }
        if (fresh || was->second.connected != sensor.connected)
            p->Publish(MqttAvailabilityTopic(prefix, serial), sensor.connected ? "online" : "offline", true);
    }
    m_known = std::move(now);
}

void StationMqtt::Stop() {
    std::shared_ptr<MqttPublisher> p;
    {
        std::lock_guard lock(m_lock);
        p = std::move(m_publisher);
    }
    if (p) p->Stop();
    m_known.clear();
}

std::optional<MqttPublisherStatus> StationMqtt::Status() const {
    if (auto p = Publisher()) return p->Status();
    return std::nullopt;
}

} // namespace hygro

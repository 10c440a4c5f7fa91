/*
 * Publishes stored readings, alarm records, sensor availability and discovery configs over MQTT.
 * ReadingStored only queues a Handed snapshot under m_lock. The m_formatter thread waits for a
 * burst of readings to settle, takes the whole queue, and publishes it outside the lock. Apply and
 * Stop detach the shared publisher, then wait in WaitHandedOut until every reading handed so far
 * is published before stopping it. On the owner's tick, Sync compares the table's sensors with
 * m_known and sends only what changed; m_known is reset whenever the publisher's connection count
 * moves.
 */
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
#include "util/thread_priority.h"

#include <chrono>
#include <ctime>
#include <utility>
#include <vector>

namespace hygro {

namespace {

// A burst has ended when no reading came for kBurstGap; publishing waits no longer than kMaxBurst.
constexpr std::chrono::milliseconds kBurstGap{5};
constexpr std::chrono::milliseconds kMaxBurst{100};

// An invalid measurement becomes an empty optional, so the payload builders get no value for it.
std::optional<double> Valid(double v, bool valid) {
    return valid ? std::optional<double>(v) : std::nullopt;
}

std::time_t TimeOf(const SystemTime& poll) {
    // A wall time that does not exist (the hour a clock skips) still needs a moment.
    return ToTimeT(poll).value_or(std::time(nullptr));
}

// Joins the breached limits in a fixed order, separated by commas. For example, high humidity with
// low temperature gives "humidity above its high limit, temperature below its low limit". No
// breach gives an empty string.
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

// Compares the settings after each prefix is replaced by its resolved MqttPrefix, so prefixes that
// resolve alike count as no change.
bool SamePublishing(MqttSettings a, MqttSettings b) {
    a.prefix = MqttPrefix(a);
    b.prefix = MqttPrefix(b);
    return a == b;
}

} // namespace

// m_formatter is declared last, so every member its thread touches is already built when it
// starts.
StationMqtt::StationMqtt(CWiFiSensorDatabase& db, CDatabaseLock& dbLock, std::filesystem::path queueFolder)
    : m_db(db), m_dbLock(dbLock), m_queueFolder(std::move(queueFolder)),
      m_formatter([this](std::stop_token stop) { Format(stop); }) {}

// Stop drains the handed readings and stops the publisher first; only then is the formatter thread
// stopped and joined.
StationMqtt::~StationMqtt() {
    Stop();
    m_formatter.request_stop();
    if (m_formatter.joinable()) m_formatter.join();
}

std::shared_ptr<MqttPublisher> StationMqtt::Publisher() const {
    std::lock_guard lock(m_lock);
    return m_publisher;
}

void StationMqtt::Apply(const MqttSettings& settings) {
    std::shared_ptr<MqttPublisher> old;
    {
        std::lock_guard lock(m_lock);
        // A running publisher whose settings publish the same way is kept.
        if (m_publisher && SamePublishing(m_settings, settings)) return;
        // Nothing is running and nothing is to start, so only the settings are recorded.
        if (!m_publisher && !settings.enabled) {
            m_settings = settings;
            return;
        }
        old = std::move(m_publisher);
    }
    // Queued readings each hold their own reference to the old publisher; it is stopped only once
    // they have all been published.
    WaitHandedOut();
    if (old) {
        // Discovery turned off: the entities go away instead of lingering unavailable.
        if (!settings.discovery || !settings.enabled || MqttPrefix(settings) != old->Prefix())
            for (const auto& [serial, known] : m_known)
                Forget(*old, serial);
        old->Stop();
        old.reset();
    }
    // Nothing has been told yet and the connect count starts at zero, so the next Sync announces
    // every sensor again.
    m_known.clear();
    m_connects = 0;
    for (const auto& [label, value] : MqttSetupLines(settings))
        AddLogInfo("MQTT " + label + ": " + value);
    std::shared_ptr<MqttPublisher> next;
    // Enabled with an empty host still leaves publishing off.
    if (settings.enabled && !settings.host.empty()) {
        MqttPublisherOptions options;
        options.settings = settings;
        options.queueFolder = m_queueFolder;
        next = std::make_shared<MqttPublisher>(std::move(options));
    }
    std::lock_guard lock(m_lock);
    m_settings = settings;
    m_publisher = std::move(next);
}

void StationMqtt::ReadingStored(const StoredReading& r) {
    Handed h;
    {
        std::lock_guard lock(m_lock);
        if (!m_publisher) return;
        // Each reading keeps the publisher it was stored under, so a swap in Apply does not
        // redirect readings already queued.
        h.publisher = m_publisher;
    }
    // Serial, name and model are read here, while the receive-check thread holds the database
    // lock; the formatter thread never reads the database.
    h.serial = GetSensorSerial(m_db, r.index);
    h.poll = r.poll;
    h.h = r.h, h.t = r.t;
    // Every reading that got an alarm record, acknowledged or not, as the record itself.
    h.alarm = r.verdict.raise;
    if (h.alarm) {
        h.hMax = r.hMax, h.hMin = r.hMin, h.tMax = r.tMax, h.tMin = r.tMin;
        h.name = GetSensorName(m_db, r.index);
        h.model = GetSensorModel(m_db, r.index);
    }
    bool wake = false;
    {
        std::lock_guard lock(m_lock);
        wake = m_handed.empty();
        m_handed.push_back(std::move(h));
    }
    // The formatter drains everything at once: one wake per burst of answers.
    if (wake) m_handedWake.notify_one();
}

void StationMqtt::Format(std::stop_token stop) {
    YieldToStoring();
    std::unique_lock lock(m_lock);
    while (true) {
        m_handedWake.wait(lock, stop, [&] { return !m_handed.empty(); });
        // At a stop what was handed over is still published: it was stored.
        if (m_handed.empty()) return;
        // Answers come in a burst each poll cycle: publishing after it leaves the CPU and the
        // network stack to storing them while it lasts (a reading is late by milliseconds).
        const auto until = std::chrono::steady_clock::now() + kMaxBurst;
        // Keeps waiting in kBurstGap steps as long as each step brought a new reading, capped at
        // kMaxBurst in all. For example, readings 3 ms apart stretch the wait to 100 ms, while a 5
        // ms pause ends it.
        for (std::size_t seen = 0; seen != m_handed.size() && std::chrono::steady_clock::now() < until;) {
            seen = m_handed.size();
            m_handedWake.wait_for(lock, stop, kBurstGap, [] { return false; });
        }
        // The whole queue is taken at once, and m_formatting keeps WaitHandedOut waiting while
        // this batch is being published.
        std::deque<Handed> batch = std::exchange(m_handed, {});
        m_formatting = true;
        lock.unlock();
        for (const Handed& r : batch)
            PublishReading(r);
        batch.clear(); // the publishers' last references go outside the lock
        lock.lock();
        m_formatting = false;
        // notify_all, so every WaitHandedOut caller checks its condition again.
        m_handedWake.notify_all();
    }
}

// Always sends the state message. For an alarm it also sends an alarm message, whose text
// recomputes from the stored limits which of them the values breach.
void StationMqtt::PublishReading(const Handed& r) {
    const std::string serial = SerialText(r.serial);
    MqttReading reading;
    reading.time = TimeOf(r.poll);
    reading.humidity = Valid(r.h, IsValidHumidity(r.h));
    reading.temperature = Valid(r.t, IsValidTemperature(r.t));
    const std::string& prefix = r.publisher->Prefix();
    r.publisher->Publish(MqttStateTopic(prefix, serial), MqttStatePayload(reading));
    if (!r.alarm) return;
    MqttAlarm alarm;
    alarm.time = reading.time;
    alarm.text = BreachText(CheckSensorLimits(r.h, r.t, r.hMax, r.hMin, r.tMax, r.tMin));
    alarm.humidity = reading.humidity;
    alarm.temperature = reading.temperature;
    alarm.limits = {r.hMin, r.hMax, r.tMin, r.tMax};
    r.publisher->Publish(MqttAlarmTopic(prefix, serial), MqttAlarmPayload({serial, r.name, r.model}, alarm));
}

// Empty retained payloads on each discovery topic and on the availability topic clear what the
// broker kept for this sensor.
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
        // Waits at most 50 ms for the database lock; if it is busy, m_known is left untouched for
        // the next tick.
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
    // Sensors told before but no longer in the table are forgotten.
    for (const auto& [serial, known] : m_known)
        if (!now.contains(serial)) Forget(*p, serial);
    for (const auto& [serial, sensor] : now) {
        const auto was = m_known.find(serial);
        const bool fresh = was == m_known.end();
        // Discovery configs go out, only while discovery is on, for a new sensor or a changed name
        // or model. Availability goes out for a new sensor or a changed connect state.
        if (discovery && (fresh || was->second.name != sensor.name || was->second.model != sensor.model)) {
            const MqttSensor s{serial, sensor.name, sensor.model};
            for (MqttQuantity q : kMqttQuantities)
                p->Publish(MqttDiscoveryTopic(serial, q), MqttDiscoveryPayload(prefix, s, q), true);
        }
        if (fresh || was->second.connected != sensor.connected)
            p->Publish(MqttAvailabilityTopic(prefix, serial), sensor.connected ? "online" : "offline", true);
    }
    // m_known now mirrors the table, so an unchanged sensor sends nothing on the next tick.
    m_known = std::move(now);
}

void StationMqtt::WaitHandedOut() {
    std::unique_lock lock(m_lock);
    // Returns once the queue is empty and no batch is in flight.
    m_handedWake.wait(lock, [&] { return m_handed.empty() && !m_formatting; });
}

void StationMqtt::Stop() {
    std::shared_ptr<MqttPublisher> p;
    {
        std::lock_guard lock(m_lock);
        // Once the publisher is taken, ReadingStored queues nothing more.
        p = std::move(m_publisher);
    }
    // Readings stored before the stop are still published, then the queue is saved.
    WaitHandedOut();
    if (p) p->Stop();
    m_known.clear();
}

std::optional<MqttPublisherStatus> StationMqtt::Status() const {
    if (auto p = Publisher()) return p->Status();
    return std::nullopt;
}

} // namespace hygro

// The acquisition loop: the poll cycle that sends "S" (and searches for and reconnects
// silent sensors), the receive-check thread that collects answers, checks and normalises
// them, and the storing of each reading. The window hosting it ticks it once a second and
// receives its events.
#pragma once

#include "acq/alarm_tracker.h"
#include "acq/history_files.h"
#include "util/local_time.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hygro {

class CDatabaseLock;
class CGlobalMember;
class CSensorProtocol;
class CWiFiSensorDatabase;
class CWiFiSensorNetOpt;

// Everything the views show of one stored reading of an in-use sensor.
struct StoredReading {
    int index = -1;
    SystemTime poll;
    double h = 0.0, t = 0.0;
    bool scroll = false;      // map view with real-time charts: the time axis follows
    bool livePoint = false;   // real-time show mode and a shown sensor: a chart point
    bool alarmRaised = false; // and not acknowledged: the cell turns red
    // What the reading means beyond its limits.
    ReadingVerdict verdict;
    // The table row's cells as the tables hold them after the reading.
    std::string timeText;
    double rowH = 0.0, rowT = 0.0;
    int alarm = 0;
    double hMax = 0.0, hMin = 0.0, tMax = 0.0, tMin = 0.0;
};

// One change of a sensor's condition, for mail lines and notifications.
struct ConditionNews {
    enum class Kind {
        EpisodeStarted,
        BackToNormal,
        SilenceStarted,
        SilenceEnded,
        FailingStarted,
        FailingEnded
    };
    Kind kind = Kind::EpisodeStarted;
    int index = -1;
    std::string name;
    SystemTime at;    // the reading or poll that brought it
    SystemTime since; // silences and failures: since when
};

// What a stored reading means for the views. Called on the receive-check thread with the
// database lock held; implementations hand the work to the GUI thread.
class AcquisitionEvents {
  public:
    virtual ~AcquisitionEvents() = default;
    // One call per stored reading of an in-use sensor, after its record and its limit check
    // (a window hands it over in one go). By default the single events below, in this
    // order: connected, scroll, live point, table row, alarm raised, limits.
    virtual void ReadingStored(const StoredReading& r);
    // The record of a reading was written (saved) or failed, before the tables and views
    // follow; for measurements.
    virtual void RecordWritten(int /*index*/, const SystemTime& /*poll*/, bool /*saved*/) {}
    // The discovery list shows whether a sensor is connected (1) or not (0).
    virtual void SetDevConnectValue(int /*index*/, int /*connected*/) {}
    // Map view with real-time charts: the time axis follows the poll time.
    virtual void ScrollRealTime(const SystemTime& /*poll*/) {}
    // Live chart points (real-time show mode, shown sensors; only valid values count).
    virtual void AddLivePoint(int /*index*/, const SystemTime& /*poll*/, double /*h*/, double /*t*/) {}
    // The table row of a shown sensor got a new reading (Table columns already set).
    virtual void RefreshTableRow(int /*index*/) {}
    // A stored reading was compared with the sensor's limits (after the alarm record, if any).
    virtual void CheckLimits(int /*index*/, double /*h*/, double /*t*/, double /*hMax*/, double /*hMin*/,
                             double /*tMax*/, double /*tMin*/, const SystemTime& /*poll*/) {}
    // The reading broke a limit: its alarm state is 2 now; the table shows it whether or not
    // the sensor's curves are shown.
    virtual void AlarmRaised(int /*index*/) {}
    // Hand the alarm to the mail queue; nonzero when a mail was queued.
    virtual int SendAlarmMail(int /*index*/, const SystemTime& /*poll*/, double /*h*/, double /*t*/) {
        return 0;
    }
    // A sensor's condition changed beyond one reading: an episode started or ended, a
    // silence or a failure started or ended (the reading's own changes come with it too,
    // in ReadingStored's verdict). Silences start on the poll cycle's thread.
    virtual void ConditionChanged(const ConditionNews& /*news*/) {}
};

class CAcquisition {
  public:
    // The parts outlive the acquisition.
    CAcquisition(CGlobalMember& settings, CWiFiSensorDatabase& db, CDatabaseLock& dbLock,
                 CWiFiSensorNetOpt& net, CSensorProtocol& protocol, AcquisitionEvents* events = nullptr);
    ~CAcquisition();
    CAcquisition(const CAcquisition&) = delete;
    CAcquisition& operator=(const CAcquisition&) = delete;

    // Polling on, the seconds counter at 0.
    void StartTimerWorkThread();
    void SetTimerFlags(int enabled) { m_pollingEnabled = enabled; }
    int GetTimerFlags() const { return m_pollingEnabled.load(); }
    // The one-second tick: starts a poll cycle every poll interval while polling is on.
    // A cycle still running when the next is due is not overlapped: that tick starts none
    // and the next tick tries again.
    void OnTimerTick();
    // Makes the next tick start a cycle (after the sensor list changed).
    void PollSoon();

    // One poll cycle (runs on its own thread when started by the tick).
    void SendSCmd();
    void StartCheckReceiveDataThread();
    // Ends the receive-check loop (logging which of "CheckRevThread not start!",
    // "CheckRevThread closed!" or "CheckRevThread close![1]" applied) and waits for a
    // running poll cycle. The loop ends within its 100 ms pass, so it is never killed.
    void Stop();
    void CheckReceiveData(std::stop_token stop);

    // 1 and buffer rewritten as the normalised reading "%02d %+05.1lf,%+05.1lf\r\n", or 0
    // and the buffer untouched.
    static int CheckBufferFormat(int nID, char* buffer, int maxSize);
    // Stores one normalised reading of sensor index (database lock held by the caller).
    void SaveWiFiSensorData(int index, const char* buffer, int len);

    SystemTime GetPollTime() const;
    void SetPollTime(const SystemTime& t);

    // Every in-use sensor's alarm delay, episodes, silence and failure.
    AlarmTracker& Alarms() { return m_alarms; }

  private:
    // A reading whose record is on disk; the tables and the views follow.
    struct Written {
        int index;
        SystemTime poll;
        double h, t;
        std::string name;
        std::filesystem::path folder;
    };
    // The record first, so that answers arriving together each reach the disk before any
    // of them updates the tables and views.
    std::optional<Written> WriteRecord(int index, const char* buffer);
    void FinishReading(const Written& w);
    void CollectUdp(std::deque<Written>& written);
    void CollectTcp(std::deque<Written>& written);
    // The poll cycle's part in silences: each in-use sensor of the first `rows` is about to
    // be polled (database lock held).
    void TrackPolls(int rows);
    bool TcpMode() const;

    CGlobalMember& m_settings;
    CWiFiSensorDatabase& m_db;
    CDatabaseLock& m_dbLock;
    CWiFiSensorNetOpt& m_net;
    CSensorProtocol& m_protocol;
    AcquisitionEvents m_noEvents;
    AcquisitionEvents* m_events;
    std::atomic<int> m_pollingEnabled{0};
    std::atomic<std::uint32_t> m_seconds{0}; // touched by the tick only, read by tests
    mutable std::mutex m_pollTimeLock;
    SystemTime m_pollTime;     // guarded by m_pollTimeLock
    HourMeanCache m_hourMeans; // outlives the threads below, which store readings
    AlarmTracker m_alarms;     // locks itself
    // Per sensor row, its folder and current hour file, kept while the data path, the folder
    // name and the hour stay (guarded by the database lock).
    struct SensorFiles {
        std::filesystem::path dataPath;
        std::string folderName;
        std::uint16_t year = 0, month = 0, day = 0, hour = 0;
        std::filesystem::path folder, hourFile;
    };
    std::vector<SensorFiles> m_files;
    std::mutex m_pollThreadLock;
    std::jthread m_pollThread; // guarded by m_pollThreadLock
    std::atomic<bool> m_pollRunning{false};
    std::jthread m_receiveThread;
    std::atomic<bool> m_receiveEnded{false};
    bool m_stopped = false;
};

} // namespace hygro

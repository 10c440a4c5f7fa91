// The station with no window: the same settings, polling, storing and alarm mail as the
// desktop station, run until SIGTERM or SIGINT. Questions nobody can answer get their
// safe answer and are printed on stderr (a service's journal keeps them).
#pragma once

#include "acq/acquisition.h"
#include "actions/station_alarm_mail.h"
#include "actions/station_mqtt.h"
#include "util/message_box.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace hygro {

class CAppForNimbo1App;

// The safe answer to a question nobody is there to see: Ok to a notice, No and Cancel
// to anything that would change or destroy something.
MsgAnswer UnattendedAnswer(MsgButtons buttons);

// What the main window does for the acquisition, without the window: the one-second tick,
// the receive check and the alarm mail.
class HeadlessStation : private AcquisitionEvents {
  public:
    // app has its settings read and its network started (StartUp); it outlives this.
    explicit HeadlessStation(CAppForNimbo1App& app);
    ~HeadlessStation() override;
    HeadlessStation(const HeadlessStation&) = delete;
    HeadlessStation& operator=(const HeadlessStation&) = delete;

    void Start();
    // Tick ended, receive check stopped, summaries detached; the settings saved as the
    // window's close saves them. Once; the destructor calls it too.
    void Stop();
    CAcquisition& Acquisition() { return *m_acquisition; }

  private:
    void ReadingStored(const StoredReading& r) override;
    int SendAlarmMail(int index, const SystemTime& poll, double h, double t) override;
    void ConditionChanged(const ConditionNews& news) override;
    void Tick(std::stop_token stop);
    // "4 sensors · 1 alarm · 1 silent" on stderr whenever it changes (the tick's thread).
    void SayStatusWhenChanged();

    CAppForNimbo1App& m_app;
    std::unique_ptr<CAcquisition> m_acquisition;
    // After the acquisition: detached before its tracker goes.
    StationAlarmMail m_alarmMail;
    StationMqtt m_mqtt;    // fed from the receive check and the tick; stopped after both
    std::mutex m_tickLock; // only for the tick's wait
    std::condition_variable_any m_tickWake;
    std::jthread m_tick;
    bool m_started = false, m_stopped = false; // the owner's thread only
    std::string m_status;                      // the tick's thread only
};

// Knobs for tests from the environment, the same with or without a window: the log file's
// length (HYGROLOG_LOG_FILE_LINES) and the mail interval's "minute" (HYGROLOG_MAIL_MINUTE_MS).
void ApplyEnvironmentKnobs();

// hygrolog --headless: the whole run, from the settings to "App end!". base is the folder
// that holds Veltrix/Hygrolog/Settings.ini. Blocks SIGTERM and SIGINT in every thread it
// starts and waits for one of them. The exit code.
int RunHeadless(const std::filesystem::path& base);

} // namespace hygro

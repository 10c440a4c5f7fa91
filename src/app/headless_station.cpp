#include "app/headless_station.h"

#include "app/app_core.h"
#include "app/single_instance.h"
#include "db/db_lock.h"
#include "db/sensor_row.h"
#include "db/wifi_sensor_db.h"
#include "mail/mail_opt.h"
#include "settings/global_member.h"
#include "util/kx_log.h"
#include "util/text.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <vector>

namespace hygro {

MsgAnswer UnattendedAnswer(MsgButtons buttons) {
    switch (buttons) {
    case MsgButtons::Ok:
        return MsgAnswer::Ok;
    case MsgButtons::OkCancel:
        return MsgAnswer::Cancel;
    case MsgButtons::YesNo:
    case MsgButtons::YesNoByClick:
        return MsgAnswer::No;
    }
    return MsgAnswer::Cancel;
}

namespace {

const char* AnswerName(MsgAnswer a) {
    switch (a) {
    case MsgAnswer::Ok:
        return "Ok";
    case MsgAnswer::Yes:
        return "Yes";
    case MsgAnswer::No:
        return "No";
    case MsgAnswer::Cancel:
        return "Cancel";
    }
    return "?";
}

// stderr, not the log: the log's lines are those of the desktop station; a service's
// journal keeps these.
void Say(const std::string& line) {
    std::fprintf(stderr, "hygrolog: %s\n", line.c_str());
    std::fflush(stderr);
}

MsgAnswer AnswerUnattended(const std::u16string& text, MsgButtons buttons) {
    const MsgAnswer answer = UnattendedAnswer(buttons);
    // stderr, not the log: the log's lines are those of the desktop station.
    std::fprintf(stderr, "hygrolog message: %s (answered %s)\n", ToUtf8(text).c_str(), AnswerName(answer));
    std::fflush(stderr);
    return answer;
}

// Restores the message handler that was there before.
class MessageHandlerScope {
  public:
    explicit MessageHandlerScope(MessageHandler h) : m_previous(SetMessageHandler(std::move(h))) {}
    ~MessageHandlerScope() { SetMessageHandler(std::move(m_previous)); }
    MessageHandlerScope(const MessageHandlerScope&) = delete;
    MessageHandlerScope& operator=(const MessageHandlerScope&) = delete;

  private:
    MessageHandler m_previous;
};

} // namespace

HeadlessStation::HeadlessStation(CAppForNimbo1App& app)
    : m_app(app), m_acquisition(std::make_unique<CAcquisition>(app.Settings(), app.Database(),
                                                               app.DatabaseLock(), app.Net(), app.Protocol(),
                                                               static_cast<AcquisitionEvents*>(this))),
      m_alarmMail(app.Settings(), app.Database(), g_MailSender),
      m_mqtt(app.Database(), app.DatabaseLock(), app.Settings().GetSettingsFolder()) {}

HeadlessStation::~HeadlessStation() {
    Stop();
}

void HeadlessStation::Start() {
    if (m_started) return;
    m_started = true;
    // The window would ask for the folder; nobody is there to answer.
    {
        CDatabaseLock::Guard guard(m_app.DatabaseLock());
        CWiFiSensorDatabase& db = m_app.Database();
        for (int i = 0; guard.owns() && i < InUseSensorCount(db); ++i)
            if (GetSensorFolder(db, i).empty())
                Say("sensor " + GetSensorName(db, i) +
                    " has no data folder: set one with Edit in the desktop station, or in the device list");
    }
    m_mqtt.Apply(m_app.Settings().GetMqttSettings());
    m_acquisition->StartTimerWorkThread();
    m_tick = std::jthread([this](std::stop_token stop) { Tick(stop); });
    m_acquisition->StartCheckReceiveDataThread();
    m_alarmMail.Attach(m_acquisition->Alarms());
    g_MailSender.SetSettings(m_app.Settings().GetAlarmMailInfo());
    g_MailSender.Start();
}

void HeadlessStation::Tick(std::stop_token stop) {
    // Ticks on a fixed grid, as a timer does: a slow tick does not push the later ones back.
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(m_tickLock);
    for (;;) {
        next += std::chrono::seconds(1);
        if (m_tickWake.wait_until(lock, stop, next, [] { return false; }) || stop.stop_requested()) return;
        lock.unlock();
        // Before the tick: the sensor list is read while no answers are coming in.
        m_mqtt.Sync();
        m_acquisition->OnTimerTick();
        SayStatusWhenChanged();
        lock.lock();
    }
}

void HeadlessStation::Stop() {
    if (!m_started || m_stopped) return;
    m_stopped = true;
    m_tick.request_stop();
    if (m_tick.joinable()) m_tick.join();
    m_acquisition->Stop();
    m_alarmMail.Detach();
    m_mqtt.Stop();
    CGlobalMember& s = m_app.Settings();
    if (m_app.GetSkipSave() == 0) {
        // As the window's close, less its rectangle: the desktop's stays as it was saved.
        s.SetLocalIp(m_app.Net().GetLocalIP());
        s.SaveDataPath();
        s.SaveOtherInfo();
    }
}

void HeadlessStation::ReadingStored(const StoredReading& r) {
    AcquisitionEvents::ReadingStored(r);
    m_mqtt.ReadingStored(r);
}

void HeadlessStation::SayStatusWhenChanged() {
    std::vector<std::string> names;
    {
        // A busy table only delays the status to a later tick.
        CDatabaseLock::Guard guard(m_app.DatabaseLock(), std::chrono::milliseconds(50));
        if (!guard.owns()) return;
        CWiFiSensorDatabase& db = m_app.Database();
        for (int i = 0; i < InUseSensorCount(db); ++i)
            names.push_back(GetSensorName(db, i));
    }
    std::string status = StatusText(m_acquisition->Alarms().Counts(names));
    if (status == m_status) return;
    m_status = std::move(status);
    Say("status: " + m_status);
}

int HeadlessStation::SendAlarmMail(int index, const SystemTime& poll, double h, double t) {
    return m_alarmMail.AlarmReading(index, poll, h, t);
}

void HeadlessStation::ConditionChanged(const ConditionNews& news) {
    m_alarmMail.ConditionChanged(news);
}

void ApplyEnvironmentKnobs() {
    if (const char* lines = std::getenv("HYGROLOG_LOG_FILE_LINES"); lines && *lines)
        g_Log.SetLinesPerFile(std::atoi(lines));
    // So that an outage of mail intervals fits a test's run.
    if (const char* ms = std::getenv("HYGROLOG_MAIL_MINUTE_MS"); ms && *ms)
        g_MailSender.SetMinuteForTesting(std::chrono::milliseconds(std::max(1, std::atoi(ms))));
}

int RunHeadless(const std::filesystem::path& base) {
    // Before any thread starts, so that every thread inherits the mask and the signals
    // wait for sigwait below, which handles them outside any signal handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    MessageHandlerScope messages(AnswerUnattended);
    SingleInstanceLock instance;
    if (!instance.Acquire(base / "Veltrix" / "Hygrolog" / "Settings.ini")) {
        ShowMessage(std::string("Can't run too many this App!"));
        return 0;
    }
    CAppForNimbo1App theApp;
    theApp.SetLockDataFolder(true);
    if (!theApp.InitGlobalValue(base)) return theApp.DataFolderInUse() ? 1 : 0;
    theApp.StartUp();
    {
        HeadlessStation station(theApp);
        station.Start();
        int signal = 0;
        sigwait(&stopSignals, &signal);
        station.Stop();
    }
    g_MailSender.Stop();
    theApp.ShutDown();
    return 0;
}

} // namespace hygro

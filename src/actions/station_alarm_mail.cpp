/*
 * Routes station alarms into the mail sender. An alarmed reading queues a mail and a condition
 * change adds a line, but only while an SMTP server is set. Attach installs a callback through
 * which the sender pulls open-episode summaries from a tracker, and Detach clears it.
 */
#include "actions/station_alarm_mail.h"

#include "actions/alarm_mail_lines.h"
#include "db/sensor_row.h"
#include "db/wifi_sensor_db.h"
#include "mail/mail_opt.h"
#include "settings/global_member.h"
#include "util/text.h"

namespace hygro {

StationAlarmMail::StationAlarmMail(CGlobalMember& settings, CWiFiSensorDatabase& db, CMailOpt& sender)
    : m_settings(settings), m_db(db), m_sender(sender) {}

StationAlarmMail::~StationAlarmMail() {
    Detach();
}

int StationAlarmMail::AlarmReading(int index, const SystemTime& poll, double h, double t) {
    if (m_settings.GetAlarmMailInfo().smtpServer.empty()) return 0;
    // An index outside the device table's rows queues nothing and returns 0.
    if (index < 0 || index >= m_db.GetDevDB()->GetRowCount()) return 0;
    return m_sender.AddMail(ToUtf16(GetSensorName(m_db, index)), poll, h, t);
}

void StationAlarmMail::ConditionChanged(const ConditionNews& news) {
    const CAlarmMailInfo& mail = m_settings.GetAlarmMailInfo();
    if (mail.smtpServer.empty()) return;
    if (const std::optional<std::string> line = ConditionMailLine(news, mail.lines)) m_sender.AddLine(*line);
}

void StationAlarmMail::Attach(AlarmTracker& tracker) {
    // The lambda holds tracker by reference, so Detach must run before the tracker is destroyed;
    // the destructor makes sure of it.
    m_sender.SetSummarySource([&tracker] { return SummaryLines(tracker.TakeSummaries()); });
    m_attached = true;
}

void StationAlarmMail::Detach() {
    if (!m_attached) return;
    m_sender.SetSummarySource({});
    m_attached = false;
}

} // namespace hygro

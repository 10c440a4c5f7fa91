// What the station's alarms put into the alarm mail, with or without a window: each
// alarmed reading's line, the lines of a sensor's condition changes, and the open
// episodes' summaries, which the mail thread asks for while a tracker is attached.
#pragma once

#include "acq/acquisition.h"

namespace hygro {

class CGlobalMember;
class CMailOpt;
class CWiFiSensorDatabase;

class StationAlarmMail {
  public:
    // The parts outlive this.
    StationAlarmMail(CGlobalMember& settings, CWiFiSensorDatabase& db, CMailOpt& sender);
    // Detaches: the mail thread never asks a tracker that is gone.
    ~StationAlarmMail();
    StationAlarmMail(const StationAlarmMail&) = delete;
    StationAlarmMail& operator=(const StationAlarmMail&) = delete;

    // Receive-check thread, database lock held. Nonzero when a mail was queued; nothing is
    // queued without a mail server.
    int AlarmReading(int index, const SystemTime& poll, double h, double t);
    // Receive-check or poll thread.
    void ConditionChanged(const ConditionNews& news);
    // Until Detach, the mail thread takes the open episodes' summaries from tracker.
    void Attach(AlarmTracker& tracker);
    void Detach();

  private:
    CGlobalMember& m_settings;
    CWiFiSensorDatabase& m_db;
    CMailOpt& m_sender;
    bool m_attached = false; // the owner's thread only
};

} // namespace hygro

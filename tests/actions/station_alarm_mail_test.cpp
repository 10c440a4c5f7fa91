#include "actions/station_alarm_mail.h"
#include "db/wifi_sensor_db.h"
#include "mail/mail_opt.h"
#include "settings/global_member.h"

#include <gtest/gtest.h>

namespace hygro {
namespace {

struct AlarmMailFixture : ::testing::Test {
    AlarmMailFixture() { db.InitAllDB(); }
    CGlobalMember settings;
    CWiFiSensorDatabase db;
    CMailOpt sender; // never started: lines only queue
};

// Which changes queue a line: only with a mail server, and only those that have a line.
TEST_F(AlarmMailFixture, ConditionLinesQueueOnlyWithAServer) {
    using Kind = ConditionNews::Kind;
    struct Case {
        const char16_t* server;
        MailLines mode;
        Kind kind;
        std::size_t queued;
    };
    const Case cases[] = {
        {u"", MailLines::EveryReading, Kind::SilenceStarted, 0},
        {u"", MailLines::PerEpisode, Kind::BackToNormal, 0},
        {u"smtp.example.test", MailLines::EveryReading, Kind::SilenceStarted, 1},
        {u"smtp.example.test", MailLines::EveryReading, Kind::BackToNormal, 0},
        {u"smtp.example.test", MailLines::PerEpisode, Kind::BackToNormal, 1},
        {u"smtp.example.test", MailLines::PerEpisode, Kind::EpisodeStarted, 0},
        {u"smtp.example.test", MailLines::PerEpisode, Kind::FailingEnded, 1},
    };
    for (const Case& c : cases) {
        CMailOpt mail;
        settings.GetAlarmMailInfo().smtpServer = c.server;
        settings.GetAlarmMailInfo().lines = c.mode;
        StationAlarmMail alarms(settings, db, mail);
        alarms.ConditionChanged({c.kind, 0, "Office", {}, {}});
        EXPECT_EQ(mail.QueuedCount(), c.queued) << c.queued << " kind " << static_cast<int>(c.kind);
    }
}

// A reading of a row that is not there (a sensor deleted meanwhile) queues nothing.
TEST_F(AlarmMailFixture, NoMailForARowThatIsNotThere) {
    settings.GetAlarmMailInfo().smtpServer = u"smtp.example.test";
    StationAlarmMail alarms(settings, db, sender);
    for (const int index : {-1, db.GetDevDB()->GetRowCount(), 1000})
        EXPECT_EQ(alarms.AlarmReading(index, {}, 80.0, 20.0), 0) << index;
    EXPECT_EQ(sender.QueuedCount(), 0u);
}

} // namespace
} // namespace hygro

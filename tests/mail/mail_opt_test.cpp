// The alarm mail queue, its thread, the mail line and the texts operators see. The SMTP
// transport is replaced by a recorder here; the real client is tested against a peer.
#include "mail/mail_opt.h"
#include "mail/smtp.h"
#include "support/station_files.h"
#include "util/kx_log.h"
#include "util/text.h"

#include <algorithm>
#include <condition_variable>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace hygro {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Tests the alarm mail side: how a reading, an episode or a sensor state becomes one mail line,
// how the mail settings become a prepared mail, how SMTP traffic is masked for operators, and the
// order of the mail dialog's checks. MailThreadTest then runs the real mail thread with a
// shortened minute and a recording transport that can be held inside a send or made to throw. That
// is how it checks batching, retries after a failure, the queue bound, summary asks in per-episode
// mode, pausing, stopping and the log lines. Each fixture test shares m_lock with the transport,
// the summary source, the log tap and the result hook, and waits on m_changed with a ten-second
// limit instead of sleeping.
TEST(MailLine, FormatAndName) {
    // The expected line is the name, the full-width comma and a space, the time, then H= with a
    // percent sign and T= with the degree sign, each after the same comma, ending in CR LF.
    CSendMailInfo a{u"Room1", test::At(2019, 5, 4, 9, 3, 7), 45.6, 23.4};
    EXPECT_EQ(FormatMailLine(a),
              "Room1\xEF\xBC\x8C 2019-05-04 09:03:07\xEF\xBC\x8C H=45.6%\xEF\xBC\x8C T=23.4\xE2\x84\x83\r\n");
    a.name = u"K\u00fchlraum \u2103";
    // -1.25 is exact in binary, and the line shows -1.2, so one decimal is kept and this half does
    // not round away from zero.
    a.h = -1.25;
    a.t = 99.9;
    EXPECT_THAT(FormatMailLine(a), ::testing::StartsWith("K\xC3\xBChlraum \xE2\x84\x83\xEF\xBC\x8C"));
    EXPECT_THAT(FormatMailLine(a), HasSubstr("H=-1.2%"));
    // A huge name is held to 1024 bytes without splitting a character.
    a.name = std::u16string(700, u'\u00fc');
    const std::string line = FormatMailLine(a);
    const std::size_t nameBytes = line.find("\xEF\xBC\x8C");
    EXPECT_EQ(nameBytes, 1024u);
}

// The per-episode lines: name as FormatMailLine holds it, then the text, CR LF.
TEST(MailLine, EpisodeTexts) {
    const SystemTime start = test::At(2026, 12, 10, 14, 2, 9);
    // Summary and end lines show only hours and minutes of these times, while silent,
    // answers-again and error lines show the full date and time.
    const SystemTime later = test::At(2026, 1, 2, 4, 40, 5);
    const std::u16string longName(700, u'\u00fc'); // 1400 bytes in UTF-8
    // Built by hand so the expected text does not come from the code under test.
    std::string heldName;                          // 512 whole characters: the 513th would pass 1024 bytes
    for (int k = 0; k < 512; ++k)
        heldName += "\xC3\xBC";
    const std::string comma = "\xEF\xBC\x8C";
    const std::string degree = "\xE2\x84\x83";
    struct Case {
        const char* name;
        std::string got;
        std::string want;
    };
    // Each case holds the text the function produced and the text expected, so one loop compares
    // them all and names the failing case.
    const Case cases[] = {
        {"start is the reading's line", EpisodeStartLine({u"Room1", start, 45.6, 23.4}),
         FormatMailLine({u"Room1", start, 45.6, 23.4})},
        {"summary humidity", EpisodeSummaryLine(u"Room1", start, 31, {EpisodeQuantity::Humidity, 74.0}),
         "Room1" + comma + " still outside since 14:02, 31 readings, max 74.0 %\r\n"},
        {"summary temperature below, rounded to one decimal",
         EpisodeSummaryLine(u"Freezer", start, 2, {EpisodeQuantity::Temperature, -18.25, true}),
         "Freezer" + comma + " still outside since 14:02, 2 readings, min -18.2 " + degree + "\r\n"},
        {"summary of one reading",
         EpisodeSummaryLine(u"Room1", later, 1, {EpisodeQuantity::Temperature, 31.0}),
         "Room1" + comma + " still outside since 04:40, 1 reading, max 31.0 " + degree + "\r\n"},
        {"back to normal", EpisodeEndLine(u"Room1", later), "Room1" + comma + " back to normal at 04:40\r\n"},
        {"silent", SilentLine(u"Room1", start), "Room1 silent since 2026-12-10 14:02:09\r\n"},
        {"answers again", AnswersAgainLine(u"Room1", later),
         "Room1 answers again at 2026-01-02 04:40:05\r\n"},
        {"sensor error", SensorErrorLine(u"Room1", start),
         "Room1 sensor error since 2026-12-10 14:02:09\r\n"},
        {"sensor error ended", SensorErrorEndedLine(u"Room1", later),
         "Room1 sensor error ended at 2026-01-02 04:40:05\r\n"},
        {"non-ASCII name", SilentLine(u"K\u00fchlraum \u2103", start),
         "K\xC3\xBChlraum " + degree + " silent since 2026-12-10 14:02:09\r\n"},
        {"non-ASCII name in a summary",
         EpisodeSummaryLine(u"\u6e29\u5ba4", start, 3, {EpisodeQuantity::Humidity, 99.95}),
         "\xE6\xB8\xA9\xE5\xAE\xA4" + comma + " still outside since 14:02, 3 readings, max 100.0 %\r\n"},
        {"long name held to 1024 bytes, summary",
         EpisodeSummaryLine(longName, start, 5, {EpisodeQuantity::Humidity, 80.0}),
         heldName + comma + " still outside since 14:02, 5 readings, max 80.0 %\r\n"},
        {"long name held to 1024 bytes, end", EpisodeEndLine(longName, later),
         heldName + comma + " back to normal at 04:40\r\n"},
        {"long name held to 1024 bytes, silent", SilentLine(longName, start),
         heldName + " silent since 2026-12-10 14:02:09\r\n"},
        {"long name held to 1024 bytes, error ended", SensorErrorEndedLine(longName, later),
         heldName + " sensor error ended at 2026-01-02 04:40:05\r\n"},
    };
    // The case name is streamed into the failure message, so a failing case names itself.
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(MailLine, PreparedFromTheSettings) {
    // Fields in order: server, port, the recipient list, the login user, its password and the mail
    // interval.
    CAlarmMailInfo s{u"smtp.example.org",  587,   u"a@example.org,b@example.org",
                     u"alarm@example.org", u"pw", 10};
    PreparedMail m = PrepareMail(s);
    EXPECT_EQ(m.server, "smtp.example.org");
    EXPECT_EQ(m.port, 587);
    EXPECT_EQ(m.login, "alarm@example.org");
    // The sender name is the part of the user before the at sign.
    EXPECT_EQ(m.senderName, "alarm");
    EXPECT_EQ(m.subject, "Alarm");
    // The comma-separated list is passed on whole, not split into addresses.
    EXPECT_EQ(m.recipient, "a@example.org,b@example.org") << "one address, as set";
    s.user = u"alarm";
    // Same settings with only the user changed, so the empty name comes from the missing at sign
    // alone.
    EXPECT_EQ(PrepareMail(s).senderName, "") << "no at sign: no name";
}

TEST(MailTraffic, WhatOperatorsSee) {
    struct Case {
        std::string text;
        int flag;
        std::string shown;
    };
    // With flag 1 the text after the reply code is shown decoded and without its CR LF; with flag
    // 2 whatever follows the command word, or the whole line when none, becomes six asterisks.
    // Flag 7 and a two-byte fragment pass unchanged.
    const Case cases[] = {
        {"250 OK\r\n", 0, "250 OK\r\n"},
        {"334 VXNlcm5hbWU6\r\n", 1, "334 Username:"},
        {"dXNlckBleGFtcGxlLm9yZw==\r\n", 2, "******\r\n"},
        {"AUTH PLAIN AHVzZXIAc2VjcmV0\r\n", 2, "AUTH PLAIN ******\r\n"},
        {"235 ok\r\n", 7, "235 ok\r\n"},
        {"33", 1, "33"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SmtpTrafficText(c.text, c.flag), c.shown) << c.text;
}

TEST(MailDialogChecks, FirstFailureWins) {
    // A form that passes every check, so each case below breaks exactly one field unless it says
    // otherwise.
    const MailForm good{u"smtp.example.org", u"587", u"me@example.org", u"pw", u"you@example.org", u"10"};
    struct Case {
        const char* name;
        MailForm form;
        const char* message;
    };
    // Copies the good form and applies one change, so each case differs from it only where its
    // lambda says.
    auto with = [&](auto change) {
        MailForm f = good;
        change(f);
        return f;
    };
    // Ports 0 and 65535 fail while 65534 passes, so the accepted range is 1 to 65534; the
    // twenty-digit port fails too. Intervals 5 and up pass, 4 and empty fail.
    const Case cases[] = {
        {"all good", good, nullptr},
        {"interval 5 passes", with([](MailForm& f) { f.interval = u"5"; }), nullptr},
        {"no server", with([](MailForm& f) { f.server.clear(); }), "Please set Server address!"},
        {"no port", with([](MailForm& f) { f.port.clear(); }), "Please set Port!"},
        {"port letters", with([](MailForm& f) { f.port = u"58x"; }), "Port's value error!"},
        {"port 0", with([](MailForm& f) { f.port = u"0"; }), "Port's value error!"},
        {"port 65535", with([](MailForm& f) { f.port = u"65535"; }), "Port's value error!"},
        {"port huge", with([](MailForm& f) { f.port = u"99999999999999999999"; }), "Port's value error!"},
        {"port 65534", with([](MailForm& f) { f.port = u"65534"; }), nullptr},
        {"user without at", with([](MailForm& f) { f.user = u"me"; }), "User error!"},
        {"user at first", with([](MailForm& f) { f.user = u"@example.org"; }), "User error!"},
        {"mail to without at", with([](MailForm& f) { f.mailTo = u"you"; }), "Mail To error!"},
        {"interval 4", with([](MailForm& f) { f.interval = u"4"; }), "Mail interval must greater than 5!"},
        {"interval empty", with([](MailForm& f) { f.interval.clear(); }),
         "Mail interval must greater than 5!"},
        {"order: server before user", with([](MailForm& f) { f.server.clear(), f.user = u"x"; }),
         "Please set Server address!"},
    };
    for (const Case& c : cases) {
        // A null message in a case means the form passes, and passing yields an empty message.
        EXPECT_EQ(CheckAllMailInfo(c.form).message, c.message ? c.message : "") << c.name;
    }
}

// Records what the mail thread hands to the transport.
class MailThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tap sees each log line synchronously, so Logged can check a line as soon as the call
        // that wrote it returns.
        g_Log.SetTap([this](const std::string& line) {
            std::lock_guard g(m_lock);
            m_log.push_back(line);
        });
        // With a 20 ms minute, the interval of 1 set below lets one mail follow another within
        // milliseconds.
        m_mail.SetMinuteForTesting(std::chrono::milliseconds(20));
        m_mail.SetSettings(
            {u"smtp.example.org", 587, u"ops@example.org", u"alarm@example.org", u"s3cret!", 1});
        // Every send is recorded before the hold or failure takes effect, so a failed mail still
        // counts in m_sent and WaitForMails sees it.
        m_mail.SetTransport([this](const PreparedMail& mail) {
            std::unique_lock g(m_lock);
            m_sent.push_back(mail);
            m_changed.notify_all();
            // Waiting releases m_lock, so the test thread can queue lines and clear m_hold while
            // the mail thread sits inside a send.
            m_changed.wait(g, [&] { return !m_hold; });
            if (m_failures > 0) {
                --m_failures;
                // The mail thread logs and reports this error with a prefix for code 309, as
                // AFailedMailsLinesGoFirstInTheNextMail expects.
                throw ECSmtp(309, "server replied 550 No such user");
            }
        });
        // An empty string reports a success; the failure test expects two errors then an empty
        // result.
        m_mail.SetResultHook([this](const std::string& error) {
            std::lock_guard g(m_lock);
            m_results.push_back(error);
        });
    }
    void TearDown() override {
        // Stopped before the tap is removed, so nothing the thread logs while ending reaches a
        // cleared tap.
        m_mail.Stop();
        g_Log.SetTap({});
    }
    // Names carry only the last digit of k and seconds k mod 60, so Alarm(1) is S1 at 10:00:01
    // with 50 % and -45 degrees.
    void Alarm(int k) {
        m_mail.AddMail(u"S" + std::u16string(1, char16_t(u'0' + k % 10)),
                       test::At(2026, 12, 10, 10, 0, k % 60), 50.0, -45.0);
    }
    bool WaitForMails(std::size_t n) {
        std::unique_lock g(m_lock);
        // Bounded waits turn a mail that never comes into a failed assertion instead of a hung
        // test.
        return m_changed.wait_for(g, std::chrono::seconds(10), [&] { return m_sent.size() >= n; });
    }
    bool WaitForCalls(std::size_t n) {
        std::unique_lock g(m_lock);
        return m_changed.wait_for(g, std::chrono::seconds(10), [&] { return m_sourceCalls >= n; });
    }
    // Reads the current settings and changes only the line mode, keeping server, login and the 20
    // ms interval.
    void SetLines(MailLines lines) {
        CAlarmMailInfo s = m_mail.GetSettings();
        s.lines = lines;
        m_mail.SetSettings(s);
    }
    // The source hands out the script, one entry a call, then nothing.
    void UseSummaries(std::vector<std::vector<std::string>> script) {
        {
            std::lock_guard g(m_lock);
            m_script = std::move(script);
        }
        // Counting under m_lock and notifying lets WaitForCalls see each ask, including those past
        // the script that get an empty answer.
        m_mail.SetSummarySource([this] {
            std::lock_guard g(m_lock);
            const std::size_t k = m_sourceCalls++;
            m_changed.notify_all();
            return k < m_script.size() ? m_script[k] : std::vector<std::string>{};
        });
    }
    // Lines 0 .. bound+5 queued while no mail runs (the oldest give way at once), then the
    // first mail fails while lines bound+6 .. bound+35 come in; false when a mail never came.
    bool OverfillAndFailOnce(const std::function<void(std::size_t)>& add) {
        constexpr std::size_t kBound = CMailOpt::kMaxQueuedAlarms;
        // The queue is filled before Start, so no mail can take lines yet and the first 6 give way
        // at once.
        for (std::size_t k = 0; k < kBound + 6; ++k)
            add(k);
        EXPECT_EQ(m_mail.QueuedCount(), kBound);
        // The first mail is made to fail, and held in the transport, so new lines arrive while its
        // lines are out of the queue.
        m_failures = 1;
        m_hold = true;
        m_mail.Start();
        if (!WaitForMails(1)) return false;
        // These 30 lines come while the first mail is held; its kBound lines go back to the
        // queue's front when it fails, so 30 of the oldest must give way.
        for (std::size_t k = kBound + 6; k < kBound + 36; ++k)
            add(k);
        {
            std::lock_guard g(m_lock);
            m_hold = false;
        }
        m_changed.notify_all();
        const bool both = WaitForMails(2);
        m_mail.Stop();
        return both;
    }
    std::size_t SourceCalls() {
        std::lock_guard g(m_lock);
        return m_sourceCalls;
    }
    bool Logged(const std::string& text) {
        // The log writer is asynchronous only after the tap; the tap itself is synchronous.
        std::lock_guard g(m_lock);
        // Exact match: a line must equal the text as logged, CR LF included where the writer adds
        // it.
        return std::find(m_log.begin(), m_log.end(), text) != m_log.end();
    }

    CMailOpt m_mail;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<PreparedMail> m_sent;
    std::vector<std::string> m_log;
    std::vector<std::string> m_results;
    int m_failures = 0;  // the next this many mails fail
    bool m_hold = false; // a mail in the transport waits while set
    std::vector<std::vector<std::string>> m_script;
    std::size_t m_sourceCalls = 0;
};

// A line's name: up to the full-width comma, or the line's end for a free-text line.
std::vector<std::string> Names(const PreparedMail& mail) {
    std::vector<std::string> out;
    for (const std::string& line : mail.lines)
        out.push_back(line.substr(0, std::min(line.find("\xEF\xBC\x8C"), line.find("\r\n"))));
    return out;
}

std::vector<std::string> NameRange(std::size_t from, std::size_t to) {
    std::vector<std::string> out;
    for (std::size_t k = from; k < to; ++k)
        out.push_back("S" + std::to_string(k));
    return out;
}

TEST_F(MailThreadTest, AlarmsQueuedBeforeAMailGoOutTogether) {
    // All ten alarms are queued before Start, so the first interval sends them in one mail in the
    // order added.
    for (int k = 0; k < 10; ++k)
        Alarm(k);
    m_mail.Start();
    ASSERT_TRUE(WaitForMails(1));
    {
        std::lock_guard g(m_lock);
        ASSERT_EQ(m_sent[0].lines.size(), 10u);
        // Index 3 holds Alarm(3), so the lines keep queue order.
        EXPECT_EQ(m_sent[0].lines[3].substr(0, 2), "S3");
        EXPECT_EQ(m_sent[0].login, "alarm@example.org");
        EXPECT_EQ(m_sent[0].password, "s3cret!");
    }
    // Alarms raised during the interval wait for it, then leave as the next mail.
    for (int k = 0; k < 3; ++k)
        Alarm(k);
    ASSERT_TRUE(WaitForMails(2));
    std::lock_guard g(m_lock);
    EXPECT_EQ(m_sent[1].lines.size(), 3u);
}

TEST_F(MailThreadTest, LogsTheMailButNeverThePassword) {
    Alarm(1);
    m_mail.Start();
    ASSERT_TRUE(WaitForMails(1));
    m_mail.Stop();
    EXPECT_TRUE(Logged("Mail Log Svr: smtp.example.org:587"));
    // Mode TLS is what this fixture's settings on port 587 log.
    EXPECT_TRUE(Logged("Mail Log Mode: TLS"));
    EXPECT_TRUE(Logged("Mail Log User: alarm@example.org"));
    // The password is logged only as asterisks; the loop below also checks that no part of it
    // appears in any line.
    EXPECT_TRUE(Logged("Mail Log Password: ******"));
    EXPECT_TRUE(Logged("Mail Log Name: alarm"));
    EXPECT_TRUE(Logged("Mail Log From: alarm@example.org"));
    EXPECT_TRUE(Logged("Mail Log Title: Alarm"));
    EXPECT_TRUE(Logged("Mail Log To: ops@example.org"));
    EXPECT_TRUE(Logged("Contect:\r\n"));
    EXPECT_TRUE(Logged("Send e-mail Start"));
    EXPECT_TRUE(Logged("Mail was successfully."));
    std::lock_guard g(m_lock);
    for (const std::string& line : m_log)
        EXPECT_THAT(line, ::testing::Not(HasSubstr("s3cret")));
}

TEST_F(MailThreadTest, AFailedMailsLinesGoFirstInTheNextMail) {
    // Two failures make three sends: S1 alone fails, S1 and S2 fail, then S1 and S2 succeed.
    m_failures = 2;
    Alarm(1);
    m_mail.Start();
    ASSERT_TRUE(WaitForMails(1));
    // Added after the first send has begun, so it joins the failed line in the retry.
    Alarm(2);
    ASSERT_TRUE(WaitForMails(3)) << "the thread survived the failures";
    m_mail.Stop();
    const std::string error = "Server returned error after sending RCPT TO: server replied 550 No such user";
    EXPECT_TRUE(Logged("Send Mail Error!Msg: " + error + "!"));
    EXPECT_TRUE(Logged("Mail was Failed."));
    EXPECT_TRUE(Logged("Mail was successfully."));
    std::lock_guard g(m_lock);
    ASSERT_EQ(m_sent.size(), 3u);
    const std::vector<std::string> both = {
        FormatMailLine({u"S1", test::At(2026, 12, 10, 10, 0, 1), 50.0, -45.0}),
        FormatMailLine({u"S2", test::At(2026, 12, 10, 10, 0, 2), 50.0, -45.0})};
    EXPECT_EQ(m_sent[1].lines, both) << "the failed line first, then the new one";
    EXPECT_EQ(m_sent[2].lines, both);
    // The hook gets one result per send, the two errors and then the empty success.
    EXPECT_EQ(m_results, (std::vector<std::string>{error, error, ""})) << "the window is told each outcome";
    // After the successful send nothing waits, so the retried lines are not sent twice.
    EXPECT_EQ(m_mail.QueuedCount(), 0u);
}

TEST_F(MailThreadTest, TheQueueKeepsTheNewestLinesWithinItsBound) {
    constexpr std::size_t kBound = CMailOpt::kMaxQueuedAlarms;
    const auto named = [&](std::size_t k) {
        m_mail.AddMail(u"S" + ToUtf16(std::to_string(k)), test::At(2026, 12, 10, 10, 0, 0), 50.0, -45.0);
    };
    const auto names = [](const PreparedMail& mail) {
        std::vector<std::string> out;
        for (const std::string& line : mail.lines)
            out.push_back(line.substr(0, line.find("\xEF\xBC\x8C")));
        return out;
    };
    const auto range = [](std::size_t from, std::size_t to) {
        std::vector<std::string> out;
        for (std::size_t k = from; k < to; ++k)
            out.push_back("S" + std::to_string(k));
        return out;
    };
    ASSERT_TRUE(OverfillAndFailOnce(named));
    std::lock_guard g(m_lock);
    EXPECT_EQ(names(m_sent[0]), range(6, kBound + 6));
    EXPECT_EQ(names(m_sent[1]), range(36, kBound + 36)) << "the newest lines, oldest first";
    const auto drops = std::count_if(m_log.begin(), m_log.end(), [](const std::string& line) {
        return line.find("dropped") != std::string::npos;
    });
    // Each overflow is logged once with its count, not once per dropped line: 6 before Start, 30
    // during the failed send.
    EXPECT_EQ(drops, 2) << "one line each time lines gave way";
    EXPECT_THAT(m_log,
                ::testing::Contains(
                    "Alarm mail queue full: 6 oldest alarm lines dropped (at most 1024 wait for a mail)"));
    EXPECT_THAT(m_log,
                ::testing::Contains(
                    "Alarm mail queue full: 30 oldest alarm lines dropped (at most 1024 wait for a mail)"));
}

// Without a summary source both modes mail the queue as it is, free lines among readings.
TEST_F(MailThreadTest, FreeLinesAndReadingsLeaveInTheOrderQueued) {
    const SystemTime at = test::At(2026, 12, 10, 10, 0, 0);
    // Neither mode has a summary source here, so both must send the queue unchanged.
    for (const MailLines mode : {MailLines::EveryReading, MailLines::PerEpisode}) {
        SCOPED_TRACE(static_cast<int>(mode));
        SetLines(mode);
        std::size_t before = 0;
        {
            std::lock_guard g(m_lock);
            // Sends from earlier modes are counted so the checks below look only at this mode's
            // mail.
            before = m_sent.size();
        }
        // AddLine returns 1 for each line it queues here.
        EXPECT_EQ(m_mail.AddLine("first\r\n"), 1);
        Alarm(1);
        EXPECT_EQ(m_mail.AddLine(SilentLine(u"S9", at)), 1);
        Alarm(2);
        // Started and stopped once per mode, so the thread is started again after Stop in the
        // second pass.
        m_mail.Start();
        ASSERT_TRUE(WaitForMails(before + 1));
        m_mail.Stop();
        std::lock_guard g(m_lock);
        ASSERT_EQ(m_sent.size(), before + 1);
        // Free lines and readings keep the exact order they were added in, mixed.
        EXPECT_EQ(m_sent[before].lines,
                  (std::vector<std::string>{
                      "first\r\n", FormatMailLine({u"S1", test::At(2026, 12, 10, 10, 0, 1), 50.0, -45.0}),
                      SilentLine(u"S9", at),
                      FormatMailLine({u"S2", test::At(2026, 12, 10, 10, 0, 2), 50.0, -45.0})}));
    }
}

TEST_F(MailThreadTest, MixedLinesShareTheBoundAndAFailedMailsPlace) {
    constexpr std::size_t kBound = CMailOpt::kMaxQueuedAlarms;
    // Every other one a free line, each named S<k> either way.
    const auto add = [&](std::size_t k) {
        // Even k is a reading, odd k a free line, so names alternate kind and the bound counts
        // both alike.
        if (k % 2 == 0)
            m_mail.AddMail(u"S" + ToUtf16(std::to_string(k)), test::At(2026, 12, 10, 10, 0, 0), 50.0, -45.0);
        else
            m_mail.AddLine("S" + std::to_string(k) + "\r\n");
    };
    ASSERT_TRUE(OverfillAndFailOnce(add));
    std::lock_guard g(m_lock);
    EXPECT_EQ(Names(m_sent[0]), NameRange(6, kBound + 6));
    EXPECT_EQ(Names(m_sent[1]), NameRange(36, kBound + 36))
        << "the failed mail's lines first, the oldest gave way";
    // 36 is even, so the first line kept is a full reading line and the next, 37, a free line.
    EXPECT_EQ(m_sent[1].lines.front(),
              FormatMailLine({u"S36", test::At(2026, 12, 10, 10, 0, 0), 50.0, -45.0}));
    EXPECT_EQ(m_sent[1].lines[1], "S37\r\n");
}

TEST_F(MailThreadTest, EveryReadingModeNeverAsksForSummaries) {
    // The fixture never sets a mode before this, and the source is never asked, so summaries
    // belong only to per-episode mode.
    UseSummaries({{"summary\r\n"}});
    m_mail.Start();
    for (const char* line : {"a\r\n", "b\r\n", "c\r\n"}) {
        std::size_t before = 0;
        {
            std::lock_guard g(m_lock);
            before = m_sent.size();
        }
        m_mail.AddLine(line);
        // Each line is sent before the next is added, so each mail holds one line.
        ASSERT_TRUE(WaitForMails(before + 1));
    }
    m_mail.Stop();
    std::lock_guard g(m_lock);
    ASSERT_EQ(m_sent.size(), 3u);
    EXPECT_EQ(m_sent[2].lines, std::vector<std::string>{"c\r\n"});
    EXPECT_EQ(m_sourceCalls, 0u);
}

// Summaries alone make a mail; an interval with none from the source and none queued
// makes none. Switching to per-episode mode while the thread waits starts them.
TEST_F(MailThreadTest, PerEpisodeModeMailsTheSummariesOncePerInterval) {
    // The second ask returns nothing, so only the first and third asks make mails.
    UseSummaries({{"sum1\r\n"}, {}, {"sum3a\r\n", "sum3b\r\n"}});
    m_mail.Start();
    // The mode changes after Start, while the thread is already waiting.
    SetLines(MailLines::PerEpisode);
    ASSERT_TRUE(WaitForMails(2));
    // Asks 4 and 5 get empty answers and still come, so the source is asked each interval whether
    // or not it had lines.
    ASSERT_TRUE(WaitForCalls(5)) << "asked on every interval, also after empty answers";
    m_mail.Stop();
    std::lock_guard g(m_lock);
    // Two mails from five asks: an ask with no lines and an empty queue sends nothing.
    ASSERT_EQ(m_sent.size(), 2u) << "no mail without lines";
    EXPECT_EQ(m_sent[0].lines, std::vector<std::string>{"sum1\r\n"});
    EXPECT_EQ(m_sent[1].lines, (std::vector<std::string>{"sum3a\r\n", "sum3b\r\n"}));
}

// The source belongs to whoever set it: once it is replaced, no call of the old one runs,
// so its owner may go.
TEST_F(MailThreadTest, ReplacingTheSourceWaitsForAnAskUnderWay) {
    std::mutex gate;
    std::condition_variable opened;
    bool inside = false, released = false;
    SetLines(MailLines::PerEpisode);
    // The source blocks inside the ask until released, so SetSummarySource below starts while a
    // call is under way.
    m_mail.SetSummarySource([&] {
        std::unique_lock g(gate);
        inside = true;
        opened.notify_all();
        opened.wait(g, [&] { return released; });
        return std::vector<std::string>{};
    });
    m_mail.Start();
    {
        std::unique_lock g(gate);
        ASSERT_TRUE(opened.wait_for(g, std::chrono::seconds(10), [&] { return inside; }));
    }
    // The jthread joins when the test ends, so it never outlives the locals it uses.
    std::jthread releaser([&] {
        // Late enough that a replacement which does not wait would have returned; a correct
        // one passes however long this takes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard g(gate);
        released = true;
        opened.notify_all();
    });
    // Must not return before the running ask has returned; released being true afterwards shows it
    // waited.
    m_mail.SetSummarySource({});
    {
        std::lock_guard g(gate);
        EXPECT_TRUE(released) << "returned while the old source still ran";
    }
    m_mail.Stop();
}

// An interval of an hour: a line that comes after an empty ask goes at once with the
// summaries; the next ask waits the whole interval, and Stop does not.
TEST_F(MailThreadTest, ALineAfterAnEmptyAskGoesAtOnceWithTheSummaries) {
    // An hour-long interval makes any second send within the test come only from a line waking the
    // thread, not from time.
    m_mail.SetMinuteForTesting(std::chrono::hours(1));
    SetLines(MailLines::PerEpisode);
    UseSummaries({{}, {"sum\r\n"}, {"never\r\n"}});
    m_mail.Start();
    // The first ask happens at Start and answers nothing.
    ASSERT_TRUE(WaitForCalls(1));
    // This line wakes the waiting thread, which asks again, gets the script's second answer and
    // sends both together.
    m_mail.AddLine("start\r\n");
    ASSERT_TRUE(WaitForMails(1));
    // Queued after the send; the next ask would come only after the full hour.
    m_mail.AddLine("end\r\n");
    m_mail.Stop();
    // Stop ended the wait without a third ask, so the third answer is never used and the line
    // stays queued.
    EXPECT_EQ(SourceCalls(), 2u);
    EXPECT_EQ(m_mail.QueuedCount(), 1u) << "waits for the interval, then its mail";
    std::lock_guard g(m_lock);
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0].lines, (std::vector<std::string>{"start\r\n", "sum\r\n"})) << "queued lines first";
}

TEST_F(MailThreadTest, AFailedMailKeepsItsQueuedLinesButAsksForFreshSummaries) {
    SetLines(MailLines::PerEpisode);
    // Each ask gets a new answer, so a retry can be told apart from a resend of old summaries.
    UseSummaries({{"sum1\r\n"}, {"sum2\r\n"}});
    m_failures = 1;
    m_mail.AddLine("start\r\n");
    m_mail.Start();
    ASSERT_TRUE(WaitForMails(2));
    m_mail.Stop();
    std::lock_guard g(m_lock);
    // The queued line goes first, before the summary from the same ask.
    EXPECT_EQ(m_sent[0].lines, (std::vector<std::string>{"start\r\n", "sum1\r\n"}));
    // The retry keeps the queued line but asks again, so sum2 replaces sum1.
    EXPECT_EQ(m_sent[1].lines, (std::vector<std::string>{"start\r\n", "sum2\r\n"}));
    EXPECT_EQ(m_results.size(), 2u);
}

TEST_F(MailThreadTest, NothingStartsWhilePaused) {
    // Paused before Start, so the alarm below must stay queued across several 20 ms intervals.
    m_mail.SetPause(1);
    m_mail.Start();
    Alarm(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard g(m_lock);
        EXPECT_TRUE(m_sent.empty());
    }
    EXPECT_EQ(m_mail.QueuedCount(), 1u);
    // Settings changed during the pause take effect for the first mail once the pause ends.
    m_mail.SetSettings({u"other.example.org", 25, u"x@example.org", u"y@example.org", u"p", 1});
    m_mail.SetPause(0);
    ASSERT_TRUE(WaitForMails(1));
    std::lock_guard g(m_lock);
    EXPECT_EQ(m_sent[0].server, "other.example.org") << "the new settings apply";
}

TEST_F(MailThreadTest, ManyProducersLoseNothing) {
    // 1000 lines in all, below the bound the log text reports, so nothing should be dropped.
    constexpr int kThreads = 4, kEach = 250;
    m_mail.Start();
    {
        // The block ends only when all producers have joined, so every line is added before the
        // count starts.
        std::vector<std::jthread> producers;
        for (int p = 0; p < kThreads; ++p)
            producers.emplace_back([&] {
                for (int k = 0; k < kEach; ++k)
                    Alarm(k);
            });
    }
    std::size_t lines = 0;
    // Polls up to 500 times 10 ms, since the lines may spread over several mails.
    for (int tries = 0; tries < 500 && lines < kThreads * kEach; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard g(m_lock);
        lines = 0;
        for (const PreparedMail& m : m_sent)
            lines += m.lines.size();
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(m_mail.QueuedCount(), 0u);
}

TEST_F(MailThreadTest, StopEndsALongIntervalAtOnce) {
    // An hour-long interval starts after the first mail, so Stop must cut that wait short.
    m_mail.SetMinuteForTesting(std::chrono::hours(1));
    Alarm(1);
    m_mail.Start();
    ASSERT_TRUE(WaitForMails(1));
    m_mail.Stop(); // would hang the test for an hour if the wait ignored the stop
    // Added after Stop, it shows the queue still accepts lines and keeps them for a later start.
    Alarm(2);
    EXPECT_EQ(m_mail.QueuedCount(), 1u) << "queued alarms stay queued";
}

TEST_F(MailThreadTest, TrafficGoesToTheTestWindowOnlyDuringATest) {
    std::vector<std::u16string> window;
    m_mail.SetTestSink([&](const std::u16string& text) { window.push_back(text); });
    // Before test flags are set, traffic goes only to the log.
    m_mail.ShowLogForSmtp("250 before\r\n");
    m_mail.SetTestFlags(1);
    m_mail.ShowLogForSmtp("250 during\r\n");
    // The global auth flag selects masking as in WhatOperatorsSee; it is reset at once so later
    // calls show plain text.
    g_bFlagsAuthLogin = 2;
    m_mail.ShowLogForSmtp("c2VjcmV0\r\n");
    g_bFlagsAuthLogin = 0;
    m_mail.SetTestFlags(0);
    m_mail.ShowLogForSmtp("250 after\r\n");
    g_bFlagsAuthLogin = 2;
    // Masked in the log too when no test runs, since the log never holds the unmasked text.
    m_mail.ShowLogForSmtp("c2VjcmV0\r\n");
    g_bFlagsAuthLogin = 0;
    // Only traffic sent while the test flags were set reaches the window, masked the same way as
    // the log.
    EXPECT_THAT(window, ElementsAre(u"250 during\r\n", u"******\r\n"));
    EXPECT_TRUE(Logged("250 before\r\n"));
    EXPECT_TRUE(Logged("250 after\r\n"));
    EXPECT_TRUE(Logged("******\r\n"));
    EXPECT_FALSE(Logged("c2VjcmV0\r\n"));
}

// A server's reply is logged as one line, whatever it holds: a forged time-stamped line stays
// inside the line that carried it.
TEST_F(MailThreadTest, AServerReplyCannotForgeALogLine) {
    // A reply with inner CR LF pairs, one of which is followed by text shaped like a log line.
    m_mail.ShowLogForSmtp(
        "250-mail.example.org\r\n2026-12-01_00-00-00_000 Mail was successfully.\r\n250 OK\r\n");
    // Escape, a screen-clearing sequence and a bell must not reach the log as raw control bytes.
    m_mail.ShowLogForSmtp("220 \x1b[2J\x07ready\r\n");
    std::lock_guard g(m_lock);
    // Two calls give exactly two log lines, so no line break inside a reply split it.
    ASSERT_EQ(m_log.size(), 2u);
    // Inner CR and LF are written as backslash sequences; only the final CR LF ends the line.
    EXPECT_EQ(m_log[0],
              "250-mail.example.org\\r\\n2026-12-01_00-00-00_000 Mail was successfully.\\r\\n250 OK\r\n");
    // Other control bytes appear as backslash-x and two uppercase hex digits.
    EXPECT_EQ(m_log[1], "220 \\x1B[2J\\x07ready\r\n");
}

} // namespace
} // namespace hygro

// The alarm mail thread against a real SMTP server (tests/mail/peer): what operators
// receive, and what happens when the server refuses the mail.
#include "mail/mail_opt.h"
#include "smtp_test_support.h"
#include "support/station_files.h"
#include "util/kx_log.h"
#include "util/text.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace hygro {
namespace {

using namespace std::chrono_literals;

class AlarmMailToPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        g_Log.SetTap([this](const std::string& line) {
            std::lock_guard g(m_lock);
            m_log.push_back(line);
        });
        m_mail.SetMinuteForTesting(20ms);
    }
    void TearDown() override {
        m_mail.Stop();
        g_Log.SetTap({});
    }
    bool WaitLogged(const std::string& text) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard g(m_lock);
                if (std::find(m_log.begin(), m_log.end(), text) != m_log.end()) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    void Settings(const test::SmtpPeer& peer, const char16_t* password) {
        m_mail.SetSettings(
            {u"127.0.0.1", peer.port(), u"ops@example.test", u"alarm@hygrolog.test", password, 5});
    }

    CMailOpt m_mail;
    std::mutex m_lock;
    std::vector<std::string> m_log;
};

TEST_F(AlarmMailToPeer, TenAlarmsArriveAsOneMailWithTenLines) {
    test::SmtpPeer peer;
    START_PEER(peer, {"--user", "alarm@hygrolog.test", "--pass", "pw^1"});
    Settings(peer, u"pw^1");
    for (int k = 0; k < 10; ++k)
        m_mail.AddMail(u"K\u00fchlraum", test::At(2026, 12, 10, 10, 0, k), 50.0 + k / 10.0, -45.0);
    m_mail.Start();
    const auto received = test::WaitMessage(peer);
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->secure) << "STARTTLS offered, so used";
    EXPECT_EQ(received->user, "alarm@hygrolog.test");
    EXPECT_EQ(received->from, "alarm@hygrolog.test");
    EXPECT_EQ(received->to, std::vector<std::string>{"ops@example.test"});

    const std::vector<std::string> all = test::SplitLines(received->data);
    const auto blank = std::find(all.begin(), all.end(), "");
    ASSERT_NE(blank, all.end());
    EXPECT_NE(std::find(all.begin(), blank, "From: alarm <alarm@hygrolog.test>"), blank);
    EXPECT_NE(std::find(all.begin(), blank, "Subject: Alarm"), blank);
    // Each line already ends in CR LF and the client adds one: a blank line after each.
    std::vector<std::string> body(blank + 1, all.end());
    while (!body.empty() && body.back().empty())
        body.pop_back();
    ASSERT_EQ(body.size(), 19u);
    for (int k = 0; k < 10; ++k) {
        char want[160];
        std::snprintf(want, sizeof want,
                      "K\xC3\xBChlraum\xEF\xBC\x8C 2026-12-10 10:00:%02d\xEF\xBC\x8C H=%.1f%%\xEF\xBC\x8C "
                      "T=-45.0\xE2\x84\x83",
                      k, 50.0 + k / 10.0);
        EXPECT_EQ(body[static_cast<std::size_t>(2 * k)], want);
        if (k < 9) {
            EXPECT_EQ(body[static_cast<std::size_t>(2 * k + 1)], "");
        }
    }
    EXPECT_TRUE(WaitLogged("Mail was successfully."));
}

TEST_F(AlarmMailToPeer, ARefusedMailIsLoggedAndTheNextOneGoesOut) {
    test::SmtpPeer peer;
    START_PEER(peer, {"--user", "alarm@hygrolog.test", "--pass", "right"});
    Settings(peer, u"wrong");
    m_mail.AddMail(u"Lab", test::At(2026, 12, 10, 10, 0, 0), 20.0, 30.0);
    m_mail.Start();
    ASSERT_TRUE(WaitLogged("Send Mail Error!Msg: Bad login or password: server replied 535!"));
    ASSERT_TRUE(WaitLogged("Mail was Failed."));
    {
        std::lock_guard g(m_lock);
        for (const std::string& line : m_log) {
            EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
            EXPECT_EQ(line.find("d3Jvbmc"), std::string::npos) << "Base64 of the password: " << line;
        }
    }
    Settings(peer, u"right");
    m_mail.AddMail(u"Lab", test::At(2026, 12, 10, 10, 0, 10), 20.0, 31.0);
    const auto received = test::WaitMessage(peer);
    ASSERT_TRUE(received) << "the thread went on after the failure";
    EXPECT_NE(received->data.find("10:00:10"), std::string::npos);
    EXPECT_LT(received->data.find("10:00:00"), received->data.find("10:00:10"))
        << "the refused mail's line goes first in the next one";
}

// The server is down for two mail intervals: every alarm raised before and meanwhile
// arrives once it is back, within the queue's bound, and the window heard of each outcome.
TEST_F(AlarmMailToPeer, AnOutageLosesNoAlarmTheQueueCanHold) {
    constexpr std::size_t kBound = CMailOpt::kMaxQueuedAlarms;
    std::uint16_t port = 0;
    {
        test::SmtpPeer probe;
        START_PEER(probe, {});
        port = probe.port();
    } // stopped: the port now refuses connections
    std::vector<std::string> results;
    std::condition_variable resultsChanged;
    m_mail.SetResultHook([&](const std::string& error) {
        std::lock_guard g(m_lock);
        results.push_back(error);
        resultsChanged.notify_all();
    });
    const auto waitResults = [&](std::size_t n) {
        std::unique_lock g(m_lock);
        return resultsChanged.wait_for(g, 30s, [&] { return results.size() >= n; });
    };
    const auto alarm = [&](std::size_t k) {
        m_mail.AddMail(u"S" + ToUtf16(std::to_string(k)), test::At(2026, 12, 10, 10, 0, 0), 50.0, -45.0);
    };
    m_mail.SetMinuteForTesting(200ms); // a 1 s interval
    m_mail.SetSettings({u"127.0.0.1", port, u"ops@example.test", u"alarm@hygrolog.test", u"pw", 5});
    for (std::size_t k = 0; k + 2 < kBound; ++k)
        alarm(k);
    m_mail.Start();
    ASSERT_TRUE(waitResults(2)) << "two mail intervals without a server";
    // Raised during the outage: 5 more than the queue holds, so the 5 oldest give way.
    for (std::size_t k = kBound - 2; k < kBound + 5; ++k)
        alarm(k);

    test::SmtpPeer peer;
    START_PEER(peer, {"--user", "alarm@hygrolog.test", "--pass", "pw", "--port", std::to_string(port)});
    const auto received = test::WaitMessage(peer);
    ASSERT_TRUE(received);
    std::vector<std::string> names;
    const std::vector<std::string> all = test::SplitLines(received->data);
    for (auto line = std::find(all.begin(), all.end(), "") + 1; line < all.end(); ++line)
        if (!line->empty() && *line != ".") names.push_back(line->substr(0, line->find("\xEF\xBC\x8C")));
    std::vector<std::string> expected;
    for (std::size_t k = 5; k < kBound + 5; ++k)
        expected.push_back("S" + std::to_string(k));
    EXPECT_EQ(names, expected) << "the newest lines the queue can hold, oldest first";

    ASSERT_TRUE(WaitLogged("Mail was successfully."));
    std::lock_guard g(m_lock);
    ASSERT_GE(results.size(), 3u);
    EXPECT_EQ(results.back(), "");
    for (std::size_t k = 0; k + 1 < results.size(); ++k)
        EXPECT_EQ(results[k],
                  "Function connect failed: Connection refused (127.0.0.1:" + std::to_string(port) + ")");
    // One line per mail attempt that found lines dropped since the last: usually one, two
    // when an attempt fell between the adds. Together they count every dropped line once.
    std::size_t dropped = 0, lines = 0;
    for (const std::string& line : m_log) {
        if (line.find("dropped") == std::string::npos) continue;
        ++lines;
        unsigned n = 0;
        char tail[64] = {};
        ASSERT_EQ(std::sscanf(line.c_str(),
                              "Alarm mail queue full: %u oldest alarm lines dropped (at most 1024 %63[^\n]",
                              &n, tail),
                  2)
            << line;
        EXPECT_STREQ(tail, "wait for a mail)") << line;
        dropped += n;
    }
    EXPECT_GE(lines, 1u);
    EXPECT_EQ(dropped, 5u);
}

// The body lines of a received mail: each line already ends in CR LF and the client adds
// one, so blank lines between are dropped.
std::vector<std::string> BodyLines(const test::Received& received) {
    const std::vector<std::string> all = test::SplitLines(received.data);
    std::vector<std::string> body;
    for (auto line = std::find(all.begin(), all.end(), "") + 1; line < all.end(); ++line)
        if (!line->empty() && *line != ".") body.push_back(*line);
    return body;
}

// An episode as operators receive it in per-episode mode: its start with the first
// summary, then its end.
TEST_F(AlarmMailToPeer, AnEpisodeArrivesAsStartSummaryAndEnd) {
    test::SmtpPeer peer;
    START_PEER(peer, {"--user", "alarm@hygrolog.test", "--pass", "pw"});
    CAlarmMailInfo settings{u"127.0.0.1", peer.port(), u"ops@example.test", u"alarm@hygrolog.test", u"pw", 5};
    settings.lines = MailLines::PerEpisode;
    m_mail.SetSettings(settings);
    const std::u16string name = u"K\u00fchlraum";
    const SystemTime start = test::At(2026, 12, 10, 14, 2, 0);
    // Outlives the test body: the thread may ask until TearDown stops it.
    struct Script {
        std::mutex lock;
        std::vector<std::string> summaries;
    };
    auto script = std::make_shared<Script>();
    script->summaries = {EpisodeSummaryLine(name, start, 31, {EpisodeQuantity::Humidity, 74.0})};
    m_mail.SetSummarySource([script] {
        std::lock_guard g(script->lock);
        return std::exchange(script->summaries, {});
    });
    m_mail.AddLine(EpisodeStartLine({name, start, 74.0, 5.0}));
    m_mail.Start();
    const auto first = test::WaitMessage(peer);
    ASSERT_TRUE(first);
    EXPECT_EQ(BodyLines(*first),
              (std::vector<std::string>{
                  "K\xC3\xBChlraum\xEF\xBC\x8C 2026-12-10 14:02:00\xEF\xBC\x8C H=74.0%\xEF\xBC\x8C "
                  "T=5.0\xE2\x84\x83",
                  "K\xC3\xBChlraum\xEF\xBC\x8C still outside since 14:02, 31 readings, max 74.0 %"}));

    m_mail.AddLine(EpisodeEndLine(name, test::At(2026, 12, 10, 14, 40, 0)));
    const auto second = test::WaitMessage(peer, 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(BodyLines(*second),
              std::vector<std::string>{"K\xC3\xBChlraum\xEF\xBC\x8C back to normal at 14:40"});
}

TEST_F(AlarmMailToPeer, StopCutsAHangingMailShort) {
    test::SmtpPeer peer;
    START_PEER(peer, {"--silent"});
    Settings(peer, u"pw");
    m_mail.AddMail(u"Lab", test::At(2026, 12, 10, 10, 0, 0), 20.0, 30.0);
    m_mail.Start();
    ASSERT_TRUE(WaitLogged("Send e-mail Start"));
    std::this_thread::sleep_for(100ms); // the client waits for the greeting (300 s)
    m_mail.Stop();                      // would hang here without the abort
    EXPECT_TRUE(WaitLogged("Mail was Failed."));
}

} // namespace
} // namespace hygro

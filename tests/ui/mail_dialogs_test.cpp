// The "Alarm Mail" dialog and the "Mail Test" window, offscreen, with the SMTP transport
// replaced so no mail leaves the process.
#include "mail/smtp.h"
#include "mail/smtp_test_support.h"
#include "support/widgets.h"
#include "ui/mail_dialogs.h"
#include "util/message_box.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace hygro::ui {
namespace {

using hygro::test::OnNextModal;
using hygro::test::WaitFor;

// Looks up a line edit by object name; the dialogs name their fields with numeric ids, paired with
// their meaning in Fill.
QLineEdit* Edit(QWidget* w, const char* id) {
    return w->findChild<QLineEdit*>(QString::fromLatin1(id));
}
QRadioButton* Radio(QWidget* w, const char* id) {
    return w->findChild<QRadioButton*>(QString::fromLatin1(id));
}
// Clicks the button found by object name, running its slot as a user's click would.
void Press(QWidget* w, const char* id) {
    w->findChild<QPushButton*>(QString::fromLatin1(id))->click();
}

// Captures message boxes as text and replaces the global mail transport with a recorder that can
// be held or made to fail; m_hold, m_error and m_sent are shared with the transport's thread under
// m_lock.
class MailDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The previous handler is kept so TearDown can put it back.
        m_previous = SetMessageHandler([this](const std::u16string& text, MsgButtons) {
            m_messages.push_back(QString::fromStdU16String(text));
            return MsgAnswer::Ok;
        });
        g_MailSender.SetTransport([this](const PreparedMail& mail) {
            std::unique_lock g(m_lock);
            m_sent.push_back(mail);
            // While m_hold is set the mail stays in flight, which lets a test act during sending;
            // the mail is recorded before the wait so the test can see sending has started.
            m_release.wait(g, [&] { return !m_hold; });
            // A nonzero m_error is thrown as an SMTP error after recording, so the mail still
            // counts as tried.
            if (m_error) throw ECSmtp(m_error);
        });
    }
    void TearDown() override {
        // g_MailSender is global: both hooks are reset so no later test sends through this
        // fixture's members.
        g_MailSender.SetTransport({});
        SetMessageHandler(m_previous);
    }
    void Release() {
        {
            std::lock_guard g(m_lock);
            m_hold = false;
        }
        m_release.notify_all();
    }
    // Fills the six fields by typing, as an operator would.
    static void Fill(CDlgAlarmMail& dlg, const char* server, const char* port, const char* user,
                     const char* pw, const char* to, const char* interval) {
        // Pairs each object name with the text typed into it, in the order server, port, user,
        // password, recipient, interval.
        const std::pair<const char*, const char*> fields[] = {
            {"1131", server}, {"1135", port}, {"1133", user}, {"1134", pw}, {"1061", to}, {"1139", interval}};
        for (const auto& [id, text] : fields) {
            // Cleared first, since keyClicks appends to what the field already holds.
            Edit(&dlg, id)->clear();
            QTest::keyClicks(Edit(&dlg, id), QString::fromUtf8(text));
        }
    }
    // Presses "Test" and closes the test window once it is done; returns its text.
    QString RunTest(CDlgAlarmMail& dlg) {
        QString text;
        // Armed before the press, because the test window opens modally during the click and the
        // press returns only after it closes.
        OnNextModal([&](QWidget* w) {
            auto* log = qobject_cast<CDlgMailTestLog*>(w);
            ASSERT_NE(log, nullptr);
            ASSERT_TRUE(WaitFor([&] { return log->IsDone(); }));
            QTest::qWait(20); // the last queued lines
            text = log->Text();
            log->close();
        });
        Press(&dlg, "1137");
        return text;
    }

    MessageHandler m_previous;
    std::vector<QString> m_messages;
    std::mutex m_lock;
    std::condition_variable m_release;
    bool m_hold = false;
    int m_error = 0;
    std::vector<PreparedMail> m_sent;
};

TEST_F(MailDialogTest, OpensFilledOnlyWithAServerAndOkDisabled) {
    CDlgAlarmMail empty;
    // With an empty server every field is left blank, even those given values.
    empty.SetInfo(u"", 25, u"to@example.org", u"me@example.org", u"pw", 10);
    EXPECT_EQ(empty.windowTitle(), "Alarm Mail");
    for (const char* id : {"1131", "1135", "1133", "1134", "1061", "1139"})
        EXPECT_TRUE(Edit(&empty, id)->text().isEmpty()) << id;
    // OK starts disabled: only a test mail that went through enables it.
    EXPECT_FALSE(empty.OkButton()->isEnabled());

    CDlgAlarmMail filled;
    filled.SetInfo(u"smtp.example.org", 587, u"to@example.org", u"me@example.org", u"pw", 10);
    EXPECT_EQ(Edit(&filled, "1131")->text(), "smtp.example.org");
    EXPECT_EQ(Edit(&filled, "1135")->text(), "587");
    EXPECT_EQ(Edit(&filled, "1061")->text(), "to@example.org");
    EXPECT_EQ(Edit(&filled, "1139")->text(), "10");
    EXPECT_EQ(Edit(&filled, "1134")->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(filled.OkButton()->isEnabled());
}

TEST_F(MailDialogTest, ATestMailThatWentThroughEnablesOkUntilAnAccountFieldChanges) {
    CDlgAlarmMail dlg;
    dlg.show();
    Fill(dlg, "smtp.example.org", "587", "alarm@example.org", "s3cret", "ops@example.org", "10");
    const QString text = RunTest(dlg);
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    EXPECT_EQ(g_MailSender.GetTestFlags(), 0);
    for (const char* line :
         {"Svr:smtp.example.org:587", "Mode:TLS", "User:alarm@example.org", "Password:******", "Name:alarm",
          "From:alarm@example.org", "Title:Alarm", "To:ops@example.org", "Content:", "Send e-mail Start",
          "Mail was send successfully."})
        EXPECT_TRUE(text.contains(QString::fromLatin1(line))) << line << "\n" << text.toStdString();
    // The password shows in the log only as asterisks.
    EXPECT_FALSE(text.contains("s3cret"));
    ASSERT_EQ(m_sent.size(), 1u);
    ASSERT_EQ(m_sent[0].lines.size(), 1u);
    EXPECT_EQ(m_sent[0].lines[0].rfind("test mail ", 0), 0u);

    // The interval may change after the test, but OK checks it as Test does: nothing
    // below 5 is accepted (0 would mail once a poll).
    const std::pair<const char*, const char*> intervals[] = {{"2x", "2"}, {"0", "0"}, {"", ""}};
    for (const auto& [typed, shown] : intervals) {
        SCOPED_TRACE(typed);
        m_messages.clear();
        Edit(&dlg, "1139")->clear();
        QTest::keyClicks(Edit(&dlg, "1139"), typed);
        EXPECT_EQ(Edit(&dlg, "1139")->text(), shown) << "digits only";
        // OK stays enabled, since an interval edit needs no new test mail; the check happens only
        // on pressing it.
        EXPECT_TRUE(dlg.OkButton()->isEnabled());
        Press(&dlg, "1008");
        EXPECT_EQ(m_messages, std::vector<QString>{"Mail interval must greater than 5!"});
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.Info().time, 10) << "the refused value is not taken";
    }
    // The field is empty after the loop's last case, so this types just 5, the lowest value
    // accepted.
    QTest::keyClicks(Edit(&dlg, "1139"), "5");
    m_messages.clear();
    Press(&dlg, "1008");
    EXPECT_TRUE(m_messages.empty());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const CAlarmMailInfo info = dlg.Info();
    EXPECT_EQ(info.smtpServer, u"smtp.example.org");
    EXPECT_EQ(info.smtpPort, 587);
    EXPECT_EQ(info.user, u"alarm@example.org");
    EXPECT_EQ(info.password, u"s3cret");
    EXPECT_EQ(info.mailTo, u"ops@example.org");
    EXPECT_EQ(info.time, 5);

    // Each account field in turn: a fresh dialog passes a test, then one typed character in that
    // field disables OK again. The interval is not in this list, as it needs no new test.
    for (const char* id : {"1131", "1135", "1133", "1134", "1061"}) {
        CDlgAlarmMail again;
        again.show();
        Fill(again, "smtp.example.org", "587", "alarm@example.org", "s3cret", "ops@example.org", "10");
        RunTest(again);
        ASSERT_TRUE(again.OkButton()->isEnabled());
        QTest::keyClicks(Edit(&again, id), "x");
        EXPECT_FALSE(again.OkButton()->isEnabled()) << id;
    }
}

// "Mail lines:" shows the stored choice and OK takes the one chosen; like the interval it
// needs no new test mail.
TEST_F(MailDialogTest, MailLinesChoiceShownAndTaken) {
    struct Case {
        const char* name;
        MailLines stored;
        const char* click; // a radio button, or none
        MailLines taken;
    };
    const Case cases[] = {
        {"every reading kept", MailLines::EveryReading, nullptr, MailLines::EveryReading},
        {"per episode kept", MailLines::PerEpisode, nullptr, MailLines::PerEpisode},
        {"changed to per episode", MailLines::EveryReading, "mailLinesEpisode", MailLines::PerEpisode},
        {"changed back to every reading", MailLines::PerEpisode, "mailLinesEvery", MailLines::EveryReading},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAlarmMailInfo stored{u"smtp.example.org", 587, u"ops@example.org", u"alarm@example.org", u"pw", 10};
        stored.lines = c.stored;
        CDlgAlarmMail dlg;
        dlg.SetInfo(stored);
        dlg.show();
        QRadioButton* every = Radio(&dlg, "mailLinesEvery");
        QRadioButton* episode = Radio(&dlg, "mailLinesEpisode");
        ASSERT_NE(every, nullptr);
        ASSERT_NE(episode, nullptr);
        EXPECT_EQ(every->text(), "every alarmed reading");
        EXPECT_EQ(episode->text(), "one per episode");
        EXPECT_EQ(every->isChecked(), c.stored == MailLines::EveryReading);
        EXPECT_EQ(episode->isChecked(), c.stored == MailLines::PerEpisode);
        RunTest(dlg);
        ASSERT_TRUE(dlg.OkButton()->isEnabled());
        // Clicking the other button switches the choice without disabling OK.
        if (c.click) Radio(&dlg, c.click)->click();
        EXPECT_TRUE(dlg.OkButton()->isEnabled());
        EXPECT_NE(every->isChecked(), episode->isChecked()) << "one choice at a time";
        m_messages.clear();
        Press(&dlg, "1008");
        EXPECT_TRUE(m_messages.empty());
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.Info().lines, c.taken);
        EXPECT_EQ(dlg.Info().smtpServer, u"smtp.example.org");
        EXPECT_EQ(dlg.Info().time, 10);
    }
}

// Callers passing the six account values get the choice the mail sender runs with; a
// fresh station's is the first.
TEST_F(MailDialogTest, MailLinesDefaultToTheSendersChoice) {
    // The sender's settings are global; they are restored after the loop so later tests see what
    // they started with.
    const CAlarmMailInfo running = g_MailSender.GetSettings();
    for (const MailLines lines : {MailLines::EveryReading, MailLines::PerEpisode}) {
        SCOPED_TRACE(static_cast<int>(lines));
        CAlarmMailInfo sender = running;
        sender.lines = lines;
        g_MailSender.SetSettings(sender);
        CDlgAlarmMail dlg;
        // This overload takes no line choice, so it comes from the sender's settings set just
        // above.
        dlg.SetInfo(u"smtp.example.org", 587, u"ops@example.org", u"alarm@example.org", u"pw", 10);
        EXPECT_EQ(Radio(&dlg, "mailLinesEpisode")->isChecked(), lines == MailLines::PerEpisode);
        EXPECT_EQ(dlg.Info().lines, lines);
    }
    g_MailSender.SetSettings(running);
    CDlgAlarmMail fresh;
    // A dialog given no settings starts with every alarmed reading chosen.
    EXPECT_TRUE(Radio(&fresh, "mailLinesEvery")->isChecked());
    bool labelled = false;
    for (const QLabel* label : fresh.findChildren<QLabel*>())
        labelled = labelled || label->text() == "Mail lines:";
    EXPECT_TRUE(labelled);
}

TEST_F(MailDialogTest, FailedChecksAndFailedMailsKeepOkDisabled) {
    CDlgAlarmMail dlg;
    dlg.show();
    Fill(dlg, "smtp.example.org", "587", "alarm", "pw", "ops@example.org", "10");
    // "alarm" is no mail address, so the user check refuses before any mail reaches the transport.
    Press(&dlg, "1137");
    EXPECT_EQ(m_messages, std::vector<QString>{"User error!"});
    EXPECT_TRUE(m_sent.empty()) << "no test without passing the checks";

    // From here every mail the transport gets throws error 406, which the window is expected to
    // show as a bad login.
    m_error = 406;
    Fill(dlg, "smtp.example.org", "587", "alarm@example.org", "pw", "ops@example.org", "10");
    const QString text = RunTest(dlg);
    EXPECT_TRUE(text.contains("Error: Bad login or password")) << text.toStdString();
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
}

// A server whose reply lacks STARTTLS (stripped on the path) never sees the login; the
// test window says why the mail failed.
TEST_F(MailDialogTest, TheTestWindowSaysWhyNoLoginWasSentInClear) {
    g_MailSender.SetTransport({}); // the real client, to a server on 127.0.0.1
    // Each pair is a command prefix and the reply scripted for it; the first, empty one is the
    // greeting. The EHLO reply lists AUTH but not STARTTLS.
    test::ScriptedSmtpServer server({{"", "220 peer.test ESMTP\r\n"},
                                     {"EHLO", "250-peer.test\r\n250 AUTH LOGIN PLAIN\r\n"},
                                     {"AUTH", "334 \r\n"}});
    CDlgMailTestLog log(
        {u"127.0.0.1", server.port(), u"ops@example.org", u"alarm@example.org", u"s3cret", 10});
    log.show();
    ASSERT_TRUE(WaitFor([&] { return log.IsDone(); }));
    QTest::qWait(20); // the last queued lines
    EXPECT_TRUE(log.Text().contains("Error: Server offers no STARTTLS: login not sent unencrypted"))
        << log.Text().toStdString();
    EXPECT_FALSE(log.WasSent());
    log.close();
    // The server's record of what it received shows no AUTH command was sent.
    for (const std::string& line : server.Lines())
        EXPECT_FALSE(line.starts_with("AUTH")) << line;
}

TEST_F(MailDialogTest, TheTestWindowStaysUntilItsMailIsDone) {
    // The transport holds every mail until Release, so the window is still busy while the test
    // acts.
    m_hold = true;
    CAlarmMailInfo settings{u"smtp.example.org", 587, u"ops@example.org", u"alarm@example.org", u"pw", 10};
    CDlgMailTestLog log(settings);
    log.show();
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard g(m_lock);
        return !m_sent.empty();
    }));
    log.close();
    // Both the close and the Escape key are refused while the mail is in flight, each with one
    // message.
    log.reject(); // Escape
    EXPECT_TRUE(log.isVisible());
    EXPECT_EQ(m_messages,
              (std::vector<QString>{"Please waite for test mail!", "Please waite for test mail!"}));
    // Once the transport returns the window reports done and closes normally.
    Release();
    ASSERT_TRUE(WaitFor([&] { return log.IsDone(); }));
    log.close();
    EXPECT_FALSE(log.isVisible());
    EXPECT_TRUE(log.WasSent());
}

// Pictures for a person to look at: build/ui-shots/alarm-mail.png, mail-test.png.
TEST_F(MailDialogTest, RenderForAPerson) {
    const std::filesystem::path out = std::filesystem::current_path() / "ui-shots";
    std::filesystem::create_directories(out);
    CDlgAlarmMail dlg;
    dlg.SetInfo(u"smtp.example.org", 587, u"ops@example.org", u"alarm@example.org", u"secret", 10);
    dlg.show();
    QTest::qWait(50);
    ASSERT_TRUE(dlg.grab().save(QString::fromStdString((out / "alarm-mail.png").string())));
    // No transport is held or failing here, so the window finishes and is captured with its final
    // log.
    CDlgMailTestLog log({u"smtp.example.org", 587, u"ops@example.org", u"alarm@example.org", u"secret", 10});
    log.show();
    ASSERT_TRUE(WaitFor([&] { return log.IsDone(); }));
    QTest::qWait(50);
    ASSERT_TRUE(log.grab().save(QString::fromStdString((out / "mail-test.png").string())));
}

} // namespace
} // namespace hygro::ui

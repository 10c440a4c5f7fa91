// The "MQTT" dialog and its "MQTT Test" window, offscreen; the test window against
// Debian's mosquitto on 127.0.0.1.
#include "mqtt/mqtt_broker.h"
#include "mqtt/mqtt_payload.h"
#include "support/messages.h"
#include "support/widgets.h"
#include "ui/mqtt_dialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <arpa/inet.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hygro::ui {
namespace {

using test::Broker;
using test::BrokerAuth;
using test::MessageLog;
using test::OnNextModal;
using test::WaitFor;

// Looks a field up by object name; findChild returns nullptr when no child has that name.
QLineEdit* Edit(QWidget* w, const char* id) {
    return w->findChild<QLineEdit*>(QString::fromLatin1(id));
}
// Same lookup for check boxes, by object name.
QCheckBox* Box(QWidget* w, const char* id) {
    return w->findChild<QCheckBox*>(QString::fromLatin1(id));
}
// Typed key by key; QTest has no keys beyond ASCII, so other text is inserted as a paste.
void Type(QWidget* w, const char* id, const std::string& text) {
    // Cleared first so the new text replaces what is there instead of being appended to it.
    QLineEdit* edit = Edit(w, id);
    edit->clear();
    const QString t = QString::fromStdString(text);
    bool ascii = true;
    // Any code unit at or above 0x80 makes the whole text go in as a paste. For example, "18x83"
    // is all ASCII, so it is typed key by key and the port field gets to refuse the 'x'.
    for (QChar c : t)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        QTest::keyClicks(edit, t);
    else
        edit->insert(t);
}

// Every field differs from MqttSettings{}: for example, port 8883 against the default 1883 and
// discovery off against the default on. The password contains bytes above 0x7F, so Type takes its
// insert path for it.
MqttSettings Sample() {
    MqttSettings s;
    s.enabled = true;
    s.host = "broker.lan";
    s.port = 8883;
    s.tls = true;
    s.tlsInsecure = true;
    s.user = "station";
    s.password = "pa ss:w\xC3\xB6rd";
    s.prefix = "plant/hall 2";
    s.discovery = false;
    return s;
}

// Compares with operator== and prints host, port and prefix of both sides only on a mismatch.
void ExpectSame(const MqttSettings& a, const MqttSettings& b) {
    EXPECT_TRUE(a == b) << a.host << ":" << a.port << " " << a.prefix << " / " << b.host << ":" << b.port
                        << " " << b.prefix;
}
TEST(MqttDialog, ShowsAndGivesBackEveryField) {
    CDlgMqtt dlg;
    EXPECT_EQ(dlg.windowTitle(), "MQTT");
    // Each field away from its default, then all back to it.
    for (const MqttSettings& s : {Sample(), MqttSettings{}, Sample()}) {
        // Sample, then the defaults, then Sample again, so a SetInfo that skipped default values
        // would leave Sample's values behind and fail the middle round.
        dlg.SetInfo(s);
        ExpectSame(dlg.Info(), s);
    }
    // The loop ended on Sample, so the fields show its values here.
    EXPECT_EQ(Edit(&dlg, "mqttHost")->text(), "broker.lan");
    EXPECT_EQ(Edit(&dlg, "mqttPort")->text(), "8883");
    EXPECT_EQ(Edit(&dlg, "mqttPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Edit(&dlg, "mqttPrefix")->placeholderText().toStdString(), DefaultMqttPrefix());
    EXPECT_TRUE(Box(&dlg, "mqttTlsInsecure")->toolTip().contains("password"));

    // Back to the defaults to check the port and discovery they put in the fields.
    dlg.SetInfo(MqttSettings{});
    EXPECT_EQ(Edit(&dlg, "mqttPort")->text(), "1883");
    EXPECT_TRUE(Box(&dlg, "mqttDiscovery")->isChecked());

    // What is typed comes back trimmed as it would be stored.
    Type(&dlg, "mqttHost", "  broker.lan ");
    Type(&dlg, "mqttPrefix", "plant/hall//");
    // The leading and trailing spaces are dropped from the host. The trailing slashes are dropped
    // from the prefix: "plant/hall//" gives "plant/hall".
    EXPECT_EQ(dlg.Info().host, "broker.lan");
    EXPECT_EQ(dlg.Info().prefix, "plant/hall");
    Type(&dlg, "mqttPort", "18x83");
    EXPECT_EQ(Edit(&dlg, "mqttPort")->text(), "1883") << "digits only";
}

// The insecure box must follow the TLS box both when SetInfo sets it and when the user clicks it.
// The order true, false, true checks both directions.
TEST(MqttDialog, SkipCertificateCheckOnlyWithTls) {
    CDlgMqtt dlg;
    QCheckBox* tls = Box(&dlg, "mqttTls");
    QCheckBox* insecure = Box(&dlg, "mqttTlsInsecure");
    for (bool on : {true, false, true}) {
        MqttSettings s = Sample();
        s.tls = on;
        dlg.SetInfo(s);
        EXPECT_EQ(insecure->isEnabled(), on);
    }
    tls->click();
    EXPECT_FALSE(insecure->isEnabled());
    tls->click();
    EXPECT_TRUE(insecure->isEnabled());
}

// OK and Test refuse what the broker could not take: the dialog stays, the message says
// what is wrong, and the focus is on that field.
TEST(MqttDialog, BadInputIsRefusedWithTheFieldFocused) {
    // Each case sets the enabled box, host, port and prefix, then presses one button. `told` is a
    // fragment the single message must contain.
    const struct {
        const char* name;
        const char* button;
        bool enabled;
        const char* host;
        const char* port;
        const char* prefix;
        const char* field; // empty: accepted
        const char* told;
    } cases[] = {
        {"no host", "mqttOk", true, "", "1883", "", "mqttHost", "host"},
        {"no host, off", "mqttOk", false, "", "1883", "", nullptr, nullptr},
        {"no host for a test, off", "mqttTest", false, "", "1883", "", "mqttHost", "host"},
        {"port 0", "mqttOk", true, "h", "0", "", "mqttPort", "65535"},
        {"port 65536", "mqttOk", true, "h", "65536", "", "mqttPort", "65535"},
        {"port empty", "mqttTest", true, "h", "", "", "mqttPort", "65535"},
        {"wildcard", "mqttOk", true, "h", "1883", "plant/#", "mqttPrefix", "'+' or '#'"},
        {"leading slash", "mqttTest", true, "h", "1883", "/plant", "mqttPrefix", "'/'"},
        {"empty level", "mqttOk", true, "h", "1883", "a//b", "mqttPrefix", "empty level"},
        {"all good", "mqttOk", true, "h", "1883", "plant/", nullptr, nullptr},
    };
    // Each case gets a fresh dialog and message log, so messages and focus never carry over from
    // the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog messages;
        CDlgMqtt dlg;
        dlg.show();
        Box(&dlg, "mqttEnabled")->setChecked(c.enabled);
        Type(&dlg, "mqttHost", c.host);
        Type(&dlg, "mqttPort", c.port);
        Type(&dlg, "mqttPrefix", c.prefix);
        // Focus is moved away first, so the focus check below proves the dialog itself put it on
        // the bad field.
        Edit(&dlg, "mqttUser")->setFocus();
        // A test window opened by mistake would hold click() until this closes it.
        const bool test = std::string(c.button) == "mqttTest";
        // The handler must run (looked) yet be given no window (opened stays null). A refused Test
        // therefore opens nothing modal before the wait ends.
        bool looked = false;
        QWidget* opened = nullptr;
        if (test)
            OnNextModal(
                [&](QWidget* w) {
                    looked = true;
                    opened = w;
                },
                300);
        dlg.findChild<QPushButton*>(c.button)->click();
        if (test) {
            EXPECT_TRUE(WaitFor([&] { return looked; }));
        }
        EXPECT_EQ(opened, nullptr);
        // Accepted cases must show no message and end with QDialog::Accepted.
        if (!c.field) {
            EXPECT_TRUE(messages.texts.empty());
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            continue;
        }
        // Exactly one message per refusal, naming the problem through the `told` fragment.
        ASSERT_EQ(messages.texts.size(), 1u);
        EXPECT_TRUE(messages.texts[0].contains(QString::fromLatin1(c.told)))
            << messages.texts[0].toStdString();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.focusWidget(), Edit(&dlg, c.field));
    }
}

// A listener that takes connections and never answers: a test against it stays connecting.
class SilentListener {
  public:
    // sin_port is zero from the value-initialisation, so bind takes a free port. getsockname then
    // reads back which port that was. Connections sit in the backlog and are never accepted or
    // read, so no broker reply ever comes.
    SilentListener() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    // Closing the socket ends any connection still waiting in the backlog.
    ~SilentListener() { ::close(m_fd); }
    std::uint16_t Port() const { return m_port; }

  private:
    int m_fd;
    std::uint16_t m_port = 0;
};

class MqttTestWindow : public ::testing::Test {
  protected:
    // Start returns an empty string on success, and otherwise its text is shown as the failure.
    void SetUp() override { ASSERT_EQ(m_broker.Start(), ""); }
    // Points at the broker this fixture started, with its credentials and a prefix the subscriber
    // below listens under.
    MqttSettings Settings() const {
        MqttSettings s;
        s.enabled = true;
        s.host = "127.0.0.1";
        s.port = m_broker.Port();
        s.user = Broker::kUser;
        s.password = Broker::kPassword;
        s.prefix = "hygrolog/ui-test";
        return s;
    }
    // The whole text once the test has ended.
    static QString WaitEnded(CDlgMqttTestLog& log) {
        // Waits up to 60000 ms for the run to end, and prints the log so far if it has not.
        EXPECT_TRUE(WaitFor([&] { return log.IsDone(); }, 60000)) << log.Text().toStdString();
        return log.Text();
    }
    // The 50 ms wait lets the window paint before it is grabbed into ui-shots under the working
    // directory.
    static void Shot(QWidget& w, const char* name) {
        const std::filesystem::path out = std::filesystem::current_path() / "ui-shots";
        std::filesystem::create_directories(out);
        QTest::qWait(50);
        EXPECT_TRUE(w.grab().save(QString::fromStdString((out / name).string())));
    }

    Broker m_broker{BrokerAuth::Password};
};

TEST_F(MqttTestWindow, TheDialogsValuesReachTheBrokerBeforeTheyAreSaved) {
    // Subscribed before the test runs, so the single test message cannot be missed.
    test::Subscriber sub(m_broker, "hygrolog/ui-test/#", "hygrolog-test-ui-sub");
    ASSERT_TRUE(sub.Subscribed());
    CDlgMqtt dlg;
    // Empty settings, so everything the broker sees can only have come from the typed fields.
    dlg.SetInfo(MqttSettings{}); // nothing saved yet
    dlg.show();
    const MqttSettings s = Settings();
    Box(&dlg, "mqttEnabled")->setChecked(true);
    Type(&dlg, "mqttHost", s.host);
    Type(&dlg, "mqttPort", std::to_string(s.port));
    Type(&dlg, "mqttUser", s.user);
    Type(&dlg, "mqttPassword", s.password);
    // A trailing slash is typed so the log line "Prefix:hygrolog/ui-test" shows it was trimmed on
    // the way.
    Type(&dlg, "mqttPrefix", s.prefix + "/");
    QString text;
    bool cancelSaid = false, closeSaid = false;
    // The test window runs modally, so click() on Test only returns after this handler closes it.
    // While the run is going the button must read Cancel, unless the run already finished. Once it
    // has ended, the button must read Close.
    OnNextModal([&](QWidget* w) {
        auto* log = qobject_cast<CDlgMqttTestLog*>(w);
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(log->windowTitle(), "MQTT Test");
        cancelSaid = log->CloseButton()->text() == "Cancel" || log->IsDone();
        text = WaitEnded(*log);
        closeSaid = log->CloseButton()->text() == "Close";
        Shot(*log, "mqtt-test.png");
        log->CloseButton()->click();
    });
    dlg.TestButton()->click();
    EXPECT_TRUE(cancelSaid);
    EXPECT_TRUE(closeSaid);
    const std::string port = std::to_string(s.port);
    // Password shows only as asterisks, and the actual password must appear nowhere in the log.
    const std::string lines[] = {"Svr:127.0.0.1:" + port,
                                 "User:station",
                                 "Password:******",
                                 "Prefix:hygrolog/ui-test",
                                 "Connecting to 127.0.0.1:" + port + " ...",
                                 "Connected",
                                 "Test message delivered"};
    for (const std::string& line : lines)
        EXPECT_TRUE(text.contains(QString::fromStdString(line))) << line << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains(QString::fromStdString(s.password)));
    // Exactly one message arrives on the prefix's "test" topic.
    const auto heard = sub.WaitForCount("hygrolog/ui-test/test", 1);
    ASSERT_EQ(test::Subscriber::Count(heard, "hygrolog/ui-test/test"), 1u);
    EXPECT_TRUE(dlg.isVisible()) << "the test leaves the dialog open";
}

// With the wrong password the run must end refused, with nothing delivered and the button turned
// to Close.
TEST_F(MqttTestWindow, AWrongPasswordIsReportedAsRefused) {
    MqttSettings s = Settings();
    s.password = "wrong";
    CDlgMqttTestLog log(s);
    log.show();
    const QString text = WaitEnded(log);
    EXPECT_FALSE(log.WasDelivered());
    EXPECT_TRUE(text.contains("Error: refused")) << text.toStdString();
    EXPECT_FALSE(text.contains("delivered"));
    EXPECT_EQ(log.CloseButton()->text(), "Close");
    Shot(log, "mqtt-test-refused.png");
}

// Cancel ends a test that is still connecting at once, and the window can go while the test's
// thread winds down.
TEST_F(MqttTestWindow, CancelEndsATestThatHangs) {
    // The port of a listener that never answers, so the run stays at "Connecting to" until it is
    // cancelled.
    SilentListener silent;
    MqttSettings s = Settings();
    s.port = silent.Port();
    auto log = std::make_unique<CDlgMqttTestLog>(s);
    log->show();
    ASSERT_TRUE(WaitFor([&] { return log->Text().contains("Connecting to"); }));
    Shot(*log, "mqtt-test-connecting.png");
    EXPECT_EQ(log->CloseButton()->text(), "Cancel");
    // The Cancel click has to hide the window and reject it at once, without waiting for the
    // connection attempt.
    log->CloseButton()->click();
    EXPECT_FALSE(log->isVisible());
    EXPECT_EQ(log->result(), QDialog::Rejected);
    // The window is destroyed while its thread may still be running. The wait lets lines already
    // queued for it be handled with no window there.
    log.reset();
    QTest::qWait(50); // lines already queued find no window
}

TEST(MqttDialogShots, RenderTheDialog) {
    CDlgMqtt dlg;
    MqttSettings s = Sample();
    // An empty prefix, so the shot shows the placeholder.
    s.prefix.clear();
    dlg.SetInfo(s);
    dlg.show();
    const std::filesystem::path out = std::filesystem::current_path() / "ui-shots";
    std::filesystem::create_directories(out);
    QTest::qWait(50);
    EXPECT_TRUE(dlg.grab().save(QString::fromStdString((out / "mqtt-dialog.png").string())));
    // A second shot with TLS off, where the insecure box is disabled.
    s.tls = false;
    dlg.SetInfo(s);
    QTest::qWait(50);
    EXPECT_TRUE(dlg.grab().save(QString::fromStdString((out / "mqtt-dialog-no-tls.png").string())));
}

} // namespace
} // namespace hygro::ui

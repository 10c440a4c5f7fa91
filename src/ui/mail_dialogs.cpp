/*
 * Edits the alarm mail account settings and proves them with a test mail before they can be
 * accepted. CDlgAlarmMail keeps OK disabled until a test through CDlgMailTestLog reports the mail
 * as sent, and any user edit of the five account fields disables it again. The test window sends
 * on its own thread while the mail sender's test flag is set. The SMTP dialogue reaches the window
 * through g_MailSender's test sink and calls queued onto the GUI thread. The window cannot be
 * closed until the sending thread has finished, and its destructor joins that thread before
 * removing the sink.
 */
#include "ui/mail_dialogs.h"

#include "mail/smtp.h"
#include "ui/dialog_parts.h"
#include "util/local_time.h"
#include "util/message_box.h"
#include "util/text.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <cstdio>
#include <string>

namespace hygro::ui {
namespace {

QString Wide(const std::u16string& s) {
    return QString::fromStdU16String(s);
}
std::u16string Narrow16(const QString& s) {
    return s.toStdU16String();
}

} // namespace

// ---- test window ----

CDlgMailTestLog::CDlgMailTestLog(const CAlarmMailInfo& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings) {
    setWindowTitle(QStringLiteral("Mail Test"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(560, 380);
    auto* layout = new QVBoxLayout(this);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("1137"));
    m_text->setReadOnly(true);
    layout->addWidget(m_text);

    // The SMTP dialogue of the whole process comes here while the test flag is set.
    // The mail thread may still hold this sink when the window goes: the window is looked
    // up on the GUI thread only, where it is destroyed.
    QPointer<CDlgMailTestLog> self(this);
    // The sink is in place before the thread starts, so the first SMTP lines of this test are not
    // lost.
    g_MailSender.RouteTraffic();
    g_MailSender.SetTestSink([self](const std::u16string& text) {
        // The sink may be called on the mail thread, so the append is posted to run on the GUI
        // thread. The QPointer is checked there, and a line that arrives after the window is
        // destroyed is dropped.
        QMetaObject::invokeMethod(qApp, [self, line = QString::fromStdU16String(text)] {
            if (self) self->AppendLine(line);
        });
    });
    // Started last in the constructor, so m_text and the sink exist before SendMail can log.
    m_thread = std::jthread([this] { SendMail(); });
}

CDlgMailTestLog::~CDlgMailTestLog() {
    // Joins first, because the thread calls AddLogInfo on this window and must finish before the
    // members go; only then is the sink removed.
    if (m_thread.joinable()) m_thread.join();
    g_MailSender.SetTestSink({});
}

void CDlgMailTestLog::AddLogInfo(const QString& strValue) {
    // The test thread's lines; the window outlives that thread.
    QMetaObject::invokeMethod(this, [this, strValue] { AppendLine(strValue); });
}

void CDlgMailTestLog::AppendLine(QString line) {
    // SMTP lines end in CRLF. They are converted and one trailing newline is chopped, since
    // appendPlainText already starts a new paragraph; a leading CRLF, as in the send notice,
    // becomes a blank line before the text.
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (line.endsWith(u'\n')) line.chop(1);
    m_text->appendPlainText(line);
}

QString CDlgMailTestLog::Text() const {
    return m_text->toPlainText();
}

void CDlgMailTestLog::SendMail() {
    // base supplies the settings lines logged first; the timestamped test line is added only to
    // the copy that is sent.
    const PreparedMail base = PrepareMail(m_settings);
    auto say = [this](const std::string& s) { AddLogInfo(QString::fromStdString(s)); };
    for (const auto& [label, value] : MailSetupLines(base))
        say(label + ":" + value);
    PreparedMail mail = base;
    const SystemTime now = GetLocalTime();
    // Its 64 bytes hold the 29 characters of the stamped line with room to spare.
    char line[64];
    std::snprintf(line, sizeof line, "test mail %04d-%02d-%02d %02d:%02d:%02d", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    mail.lines.emplace_back(line);
    say("Content:");
    say(line);
    // The leading CRLF leaves a blank line before the send in the log (see AppendLine).
    say("\r\nSend e-mail Start");
    try {
        // m_sent is set only when SendNow returns without throwing an ECSmtp.
        g_MailSender.SendNow(mail);
        say("Mail was send successfully.");
        m_sent = true;
    } catch (const ECSmtp& e) {
        say("Error: " + e.GetErrorText());
    }
    // Set on either outcome; done and closeEvent keep the window open until it is true.
    m_done = true;
}

void CDlgMailTestLog::done(int result) {
    // Neither the close box nor Escape may take the window away from its thread.
    if (!m_done) {
        ShowMessage(std::string("Please waite for test mail!"));
        return;
    }
    // Cleared as the window closes, so no further traffic goes to it; the destructor clears it
    // again.
    g_MailSender.SetTestSink({});
    QDialog::done(result);
}

void CDlgMailTestLog::closeEvent(QCloseEvent* event) {
    if (!m_done) {
        // Ignoring the event keeps the window open while the thread runs.
        event->ignore();
        ShowMessage(std::string("Please waite for test mail!"));
        return;
    }
    QDialog::closeEvent(event);
}

// ---- settings dialog ----

CDlgAlarmMail::CDlgAlarmMail(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Alarm Mail"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    // Adds a label in column 0 and an edit in column 1 of the given grid row, and returns the
    // edit.
    auto field = [&](int row, const char* label, const char* id) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(id));
        grid->addWidget(new QLabel(QString::fromLatin1(label), this), row, 0);
        grid->addWidget(edit, row, 1);
        return edit;
    };
    m_server = field(0, "Mail SMTP Server:", "1131");
    m_port = field(1, "SMTP Server Port:", "1135");
    m_user = field(2, "Mail Account:", "1133");
    m_password = field(3, "Password:", "1134");
    m_password->setEchoMode(QLineEdit::Password);
    m_mailTo = field(4, "Mail To:", "1061");
    m_interval = field(5, "Mail interval:", "1139");
    // Allows digits only, so no sign can be typed; an empty field is allowed and reads as 0
    // through toInt.
    m_interval->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    grid->addWidget(new QLabel(QStringLiteral("Minute"), this), 5, 2);
    m_everyReading = new QRadioButton(QStringLiteral("every alarmed reading"), this);
    m_everyReading->setObjectName(QStringLiteral("mailLinesEvery"));
    m_perEpisode = new QRadioButton(QStringLiteral("one per episode"), this);
    m_perEpisode->setObjectName(QStringLiteral("mailLinesEpisode"));
    auto* linesGroup = new QButtonGroup(this);
    linesGroup->addButton(m_everyReading);
    linesGroup->addButton(m_perEpisode);
    auto* lines = new QHBoxLayout;
    lines->addWidget(m_everyReading);
    lines->addWidget(m_perEpisode);
    lines->addStretch(1);
    grid->addWidget(new QLabel(QStringLiteral("Mail lines:"), this), 6, 0);
    grid->addLayout(lines, 6, 1, 1, 2);
    grid->setColumnMinimumWidth(1, 240);
    layout->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_ok = Button("OK", "1008", this);
    m_test = Button("Test", "1137", this);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_test);
    layout->addLayout(buttons);
    // Stays disabled until a test mail succeeds (see OnTest). textEdited fires only on typing, so
    // filling the fields through SetInfo does not disable it again.
    m_ok->setEnabled(false);
    // Settings that were not tested cannot be accepted; the interval needs no test.
    for (QLineEdit* e : {m_server, m_port, m_user, m_password, m_mailTo})
        connect(e, &QLineEdit::textEdited, this, [this] { m_ok->setEnabled(false); });
    connect(m_ok, &QPushButton::clicked, this, &CDlgAlarmMail::OnOK);
    connect(m_test, &QPushButton::clicked, this, &CDlgAlarmMail::OnTest);
    // Callers that pass the six account values get the choice the sender runs with.
    m_info.lines = g_MailSender.GetSettings().lines;
    ShowLines(m_info.lines);
}

void CDlgAlarmMail::ShowLines(MailLines lines) {
    (lines == MailLines::PerEpisode ? m_perEpisode : m_everyReading)->setChecked(true);
}

MailLines CDlgAlarmMail::ChosenLines() const {
    return m_perEpisode->isChecked() ? MailLines::PerEpisode : MailLines::EveryReading;
}

void CDlgAlarmMail::SetInfo(const std::u16string& strServer, std::uint16_t usPort,
                            const std::u16string& strTo, const std::u16string& strUser,
                            const std::u16string& strPassword, int nInterval) {
    // Starts from a copy of m_info, so fields this form has no parameter for, the lines choice
    // among them, keep their values.
    CAlarmMailInfo info = m_info;
    info.smtpServer = strServer;
    info.smtpPort = usPort;
    info.mailTo = strTo;
    info.user = strUser;
    info.password = strPassword;
    info.time = nInterval;
    SetInfo(info);
}

void CDlgAlarmMail::SetInfo(const CAlarmMailInfo& info) {
    m_info = info;
    ShowLines(info.lines);
    const std::u16string& strServer = info.smtpServer;
    // With no server name the edits keep what they show, but m_info and the lines choice are taken
    // all the same.
    if (strServer.empty()) return;
    m_server->setText(Wide(strServer));
    m_port->setText(QString::number(info.smtpPort));
    m_mailTo->setText(Wide(info.mailTo));
    m_user->setText(Wide(info.user));
    m_password->setText(Wide(info.password));
    m_interval->setText(QString::number(info.time));
}

MailForm CDlgAlarmMail::Form() const {
    return {Narrow16(m_server->text()),   Narrow16(m_port->text()),   Narrow16(m_user->text()),
            Narrow16(m_password->text()), Narrow16(m_mailTo->text()), Narrow16(m_interval->text())};
}

bool CDlgAlarmMail::CheckAllMailInfo() {
    // Checks the text as typed, before any of it is converted into m_info.
    const hygro::CheckResult check = hygro::CheckAllMailInfo(Form());
    if (!check) ShowMessage(check.message);
    return check.ok();
}

void CDlgAlarmMail::ReadFields() {
    m_info.smtpServer = Narrow16(m_server->text());
    // toUInt and toInt give 0 for text that is not a number.
    m_info.smtpPort = static_cast<std::uint16_t>(m_port->text().toUInt());
    m_info.mailTo = Narrow16(m_mailTo->text());
    m_info.user = Narrow16(m_user->text());
    m_info.password = Narrow16(m_password->text());
    m_info.time = m_interval->text().toInt();
    m_info.lines = ChosenLines();
}

void CDlgAlarmMail::OnTest() {
    if (!CheckAllMailInfo()) return;
    // The flag is set before the test window exists and cleared only after it is destroyed, so it
    // covers the whole send.
    g_MailSender.SetTestFlags(1);
    ReadFields();
    {
        // Scoped so the window's destructor joins the sending thread and removes the sink before
        // the flag is cleared.
        CDlgMailTestLog test(m_info, this);
        test.exec();
        // Only a sent mail enables OK; a failed test leaves the button as it was.
        if (test.WasSent()) m_ok->setEnabled(true);
    }
    g_MailSender.SetTestFlags(0);
}

void CDlgAlarmMail::OnOK() {
    // The interval may have changed after the test: 0 would mail once a poll.
    if (!CheckAllMailInfo()) return;
    // The account fields are not read again: while OK is enabled they still hold what the test
    // sent, since any edit to them disables OK.
    m_info.time = m_interval->text().toInt();
    // Like the interval, the choice needs no test mail.
    m_info.lines = ChosenLines();
    accept();
}

void CDlgAlarmMail::keyPressEvent(QKeyEvent* event) {
    // Enter must not accept settings that were never tested.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Accepted and dropped, so QDialog's default-button handling never sees it.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace hygro::ui

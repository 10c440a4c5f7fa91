/*
 * Builds the MQTT settings dialog and the test window it opens. CDlgMqtt holds one widget per
 * setting: SetInfo fills them, Info reads them back, and CheckFields validates the raw text
 * through CheckMqttForm before OK accepts or Test opens CDlgMqttTestLog with the values as typed.
 * The test window starts an MqttTestRun in its constructor. Each line that run reports is posted
 * to the GUI thread and appended there; the last one marks the test done and turns Cancel into
 * Close. Every way of closing the window hands the run to MqttTestRun::Dismiss instead of stopping
 * it in place.
 */
#include "ui/mqtt_dialog.h"

#include "mqtt/mqtt_payload.h"
#include "ui/dialog_parts.h"
#include "util/message_box.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace hygro::ui {

// ---- test window ----

CDlgMqttTestLog::CDlgMqttTestLog(const MqttSettings& settings, QWidget* parent, const std::string& caFile)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("MQTT Test"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(560, 380);
    auto* layout = new QVBoxLayout(this);
    m_text = Named(new QPlainTextEdit(this), "mqttTestLog");
    m_text->setReadOnly(true);
    layout->addWidget(m_text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_close = Button("Cancel", "mqttTestClose", this);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    // Close gives Accepted only once the last line has arrived; pressed earlier, while still
    // labelled Cancel, it rejects. Both paths go through done(), which ends the test.
    connect(m_close, &QPushButton::clicked, this, [this] { done(m_done ? Accepted : Rejected); });

    // Lines still queued when the window has gone find it gone: the window is looked up on
    // the GUI thread only, where it is destroyed.
    QPointer<CDlgMqttTestLog> self(this);
    MqttTestRunOptions options;
    options.settings = settings;
    options.caFile = caFile;
    // The callback captures a copy of the QPointer rather than `this`, so a line reported after
    // the dialog is destroyed finds the pointer null instead of touching freed memory.
    m_run = std::make_unique<MqttTestRun>(std::move(options), [self](const std::string& text, bool last) {
        // With qApp as context the lambda runs on the GUI thread. The text is converted to QString
        // on the calling thread, so the std::string reference need not outlive this call.
        QMetaObject::invokeMethod(qApp, [self, line = QString::fromStdString(text), last] {
            if (self) self->AppendLine(line, last);
        });
    });
}

CDlgMqttTestLog::~CDlgMqttTestLog() {
    // A dialog destroyed without going through done(), for example with its parent, still gives up
    // its run.
    EndTest();
}

void CDlgMqttTestLog::EndTest() {
    // A stop may wait on a host name lookup: never here.
    MqttTestRun::Dismiss(std::move(m_run));
}

void CDlgMqttTestLog::AppendLine(const QString& line, bool last) {
    m_text->appendPlainText(line);
    if (!last) return;
    // Delivered is read only when the final line comes, and only while this window still owns the
    // run.
    m_delivered = m_run && m_run->Delivered();
    m_done = true;
    m_close->setText(QStringLiteral("Close"));
}

QString CDlgMqttTestLog::Text() const {
    return m_text->toPlainText();
}

// Overridden because accept, reject, Escape and the Close button all end in done(), so each of
// them ends the test.
void CDlgMqttTestLog::done(int result) {
    EndTest();
    QDialog::done(result);
}

// ---- settings dialog ----

CDlgMqtt::CDlgMqtt(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("MQTT"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    m_enabled = Named(new QCheckBox(QStringLiteral("Publish to an MQTT broker"), this), "mqttEnabled");
    layout->addWidget(m_enabled);
    auto* grid = new QGridLayout;
    int row = 0;
    // Puts a label and an edit on the current row and advances it. Because `row` is captured by
    // reference, the order of the calls below is the order of the rows.
    auto field = [&](const char* label, const char* id) {
        auto* edit = Named(new QLineEdit(this), id);
        grid->addWidget(new QLabel(QString::fromLatin1(label), this), row, 0);
        grid->addWidget(edit, row++, 1);
        return edit;
    };
    // Puts a checkbox in column 1 behind `indent` pixels of space; an indent of 20 sets the
    // insecure option under TLS.
    auto check = [&](const char* text, const char* id, int indent = 0) {
        auto* box = Named(new QCheckBox(QString::fromLatin1(text), this), id);
        auto* line = new QHBoxLayout;
        line->addSpacing(indent);
        line->addWidget(box);
        grid->addLayout(line, row++, 1);
        return box;
    };
    m_host = field("Host:", "mqttHost");
    m_port = field("Port:", "mqttPort");
    // Only digits, at most five, can be typed, and an empty field is allowed here. The text goes
    // unchanged to CheckMqttForm.
    m_port->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    m_port->setMaxLength(5);
    m_tls = check("TLS", "mqttTls");
    m_tlsInsecure = check("Skip certificate check (unsafe)", "mqttTlsInsecure", 20);
    m_tlsInsecure->setToolTip(
        QStringLiteral("For a broker with a self-made certificate on a closed network only:\n"
                       "anyone in between could pose as the broker and read the password."));
    m_user = field("User:", "mqttUser");
    m_password = field("Password:", "mqttPassword");
    m_password->setEchoMode(QLineEdit::Password);
    m_prefix = field("Topic prefix:", "mqttPrefix");
    // An empty prefix shows the default as grey placeholder text, and the tooltip says that empty
    // means the default.
    m_prefix->setPlaceholderText(QString::fromStdString(DefaultMqttPrefix()));
    m_prefix->setToolTip(QStringLiteral("Empty: %1").arg(QString::fromStdString(DefaultMqttPrefix())));
    m_discovery = check("Home Assistant discovery", "mqttDiscovery");
    grid->setColumnMinimumWidth(1, 260);
    layout->addLayout(grid);
    layout->addSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_ok = Button("OK", "mqttOk", this);
    m_cancel = Button("Cancel", "mqttCancel", this);
    m_test = Button("Test", "mqttTest", this);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_test);
    layout->addLayout(buttons);
    // The insecure option can be changed only while TLS is ticked. Its ticked state is kept while
    // it is greyed out, and Info still returns it.
    connect(m_tls, &QCheckBox::toggled, m_tlsInsecure, &QWidget::setEnabled);
    connect(m_ok, &QPushButton::clicked, this, &CDlgMqtt::OnOK);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_test, &QPushButton::clicked, this, &CDlgMqtt::OnTest);
    // Starting from default settings gives the fields and the insecure option's enabled state
    // consistent values before any SetInfo call.
    SetInfo(MqttSettings{});
}

void CDlgMqtt::SetInfo(const MqttSettings& info) {
    m_enabled->setChecked(info.enabled);
    m_host->setText(QString::fromStdString(info.host));
    m_port->setText(QString::number(info.port));
    m_tls->setChecked(info.tls);
    m_tlsInsecure->setChecked(info.tlsInsecure);
    // setChecked on m_tls emits toggled only when the state changes, so the enabled state is also
    // set directly.
    m_tlsInsecure->setEnabled(info.tls);
    m_user->setText(QString::fromStdString(info.user));
    m_password->setText(QString::fromStdString(info.password));
    m_prefix->setText(QString::fromStdString(info.prefix));
    m_discovery->setChecked(info.discovery);
}

MqttSettings CDlgMqtt::Info() const {
    MqttSettings s;
    s.enabled = m_enabled->isChecked();
    // Only the host is trimmed; the user name and password are kept exactly as typed.
    s.host = m_host->text().trimmed().toStdString();
    // An empty port field gives 0.
    s.port = static_cast<std::uint16_t>(m_port->text().toUInt());
    s.tls = m_tls->isChecked();
    s.tlsInsecure = m_tlsInsecure->isChecked();
    s.user = m_user->text().toStdString();
    s.password = m_password->text().toStdString();
    s.prefix = TrimMqttPrefix(m_prefix->text().toStdString());
    s.discovery = m_discovery->isChecked();
    return s;
}

bool CDlgMqtt::CheckFields(bool forTest) {
    // The check sees the untrimmed text of the fields, not the values Info would return.
    const MqttForm form{m_enabled->isChecked(), m_host->text().toStdString(), m_port->text().toStdString(),
                        m_prefix->text().toStdString()};
    const auto problem = CheckMqttForm(form, forTest);
    if (!problem) return true;
    ShowMessage(problem->message);
    // A problem reported for any field other than Host or Port puts the focus on the prefix.
    QLineEdit* at = problem->field == MqttField::Host   ? m_host
                    : problem->field == MqttField::Port ? m_port
                                                        : m_prefix;
    at->setFocus();
    at->selectAll();
    return false;
}

void CDlgMqtt::OnOK() {
    if (CheckFields(false)) accept();
}

void CDlgMqtt::OnTest() {
    if (!CheckFields(true)) return;
    // The test uses the typed values, none of them saved, and the default empty caFile, which
    // means the system's TLS trust. The window is destroyed when exec returns, and that ends its
    // run.
    CDlgMqttTestLog test(Info(), this);
    test.exec();
}

} // namespace hygro::ui

// The "MQTT" settings dialog and the "MQTT Test" window it opens: the test publishes one
// message with the values as typed, beside the running station, before anything is saved.
#pragma once

#include "mqtt/mqtt_test_run.h"
#include "settings/mqtt_settings.h"

#include <QDialog>
#include <memory>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace hygro::ui {

class CDlgMqttTestLog : public QDialog {
    Q_OBJECT
  public:
    // Starts the test at once. caFile: TLS trust, empty for the system's.
    explicit CDlgMqttTestLog(const MqttSettings& settings, QWidget* parent = nullptr,
                             const std::string& caFile = {});
    ~CDlgMqttTestLog() override;

    bool IsDone() const { return m_done; }
    bool WasDelivered() const { return m_delivered; }
    QString Text() const;
    QPushButton* CloseButton() const { return m_close; }
    // Any way of closing ends the test at once, without waiting for its thread.
    void done(int result) override;

  private:
    void AppendLine(const QString& line, bool last); // GUI thread
    void EndTest();

    QPlainTextEdit* m_text = nullptr;
    QPushButton* m_close = nullptr;
    bool m_done = false;
    bool m_delivered = false;
    std::unique_ptr<MqttTestRun> m_run;
};

class CDlgMqtt : public QDialog {
    Q_OBJECT
  public:
    explicit CDlgMqtt(QWidget* parent = nullptr);

    void SetInfo(const MqttSettings& info);
    // The values as they stand: host trimmed, prefix without its trailing '/'.
    MqttSettings Info() const;
    // Shows the first failed check in a message box and puts the focus on its field.
    bool CheckFields(bool forTest);

    void OnOK();
    void OnTest();
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* TestButton() const { return m_test; }

  private:
    QCheckBox* m_enabled = nullptr;
    QLineEdit* m_host = nullptr;
    QLineEdit* m_port = nullptr;
    QCheckBox* m_tls = nullptr;
    QCheckBox* m_tlsInsecure = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_prefix = nullptr;
    QCheckBox* m_discovery = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_test = nullptr;
};

} // namespace hygro::ui

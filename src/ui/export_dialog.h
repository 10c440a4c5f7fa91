// "Tool" > "Export Data...": sensors, a span and a file; the export runs on a worker
// with a progress dialog whose Cancel leaves no file behind.
#pragma once

#include "report/csv_export.h"

#include <QDialog>
#include <QString>
#include <filesystem>
#include <vector>

class QDateTimeEdit;
class QLineEdit;
class QListWidget;

namespace hygro::ui {

class ExportDialog : public QDialog {
    Q_OBJECT
  public:
    // sensors: every in-use sensor, each checked; from..to: the span first shown.
    ExportDialog(const std::vector<ExportSensor>& sensors, const SystemTime& from, const SystemTime& to,
                 QWidget* parent = nullptr);

    std::vector<ExportSensor> Chosen() const;
    SystemTime From() const;
    SystemTime To() const;
    std::filesystem::path File() const;
    void SetFile(const QString& file);

    QListWidget* SensorList() const { return m_list; }

    // Refuses (with a message) no sensors, a span ending before it starts, no file.
    void accept() override;

  private:
    std::vector<ExportSensor> m_sensors;
    QListWidget* m_list = nullptr;
    QDateTimeEdit* m_from = nullptr;
    QDateTimeEdit* m_to = nullptr;
    QLineEdit* m_file = nullptr;
};

// Runs the export with a progress dialog (Cancel stops it; the window stays responsive)
// and tells the operator how it ended. The result, for callers and tests.
ExportResult RunExport(QWidget* parent, const std::vector<ExportSensor>& sensors, const SystemTime& from,
                       const SystemTime& to, const std::filesystem::path& file);

// The dialog, then the export: what the menu item does.
void ExportData(QWidget* parent, const std::vector<ExportSensor>& sensors, const SystemTime& from,
                const SystemTime& to);

} // namespace hygro::ui

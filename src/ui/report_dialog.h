// "Tool" > "Report...": which sensors, which span, which page size and file.
#pragma once

#include "ui/report_pdf.h"

#include <QDialog>
#include <vector>

class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QListWidget;
class QWidget;

namespace hygro {
class CAppForNimbo1App;
}

namespace hygro::ui {

class CDlgReport : public QDialog {
    Q_OBJECT
  public:
    // `sensors`: the in-use sensors, all checked at first; their alarms may be left empty.
    explicit CDlgReport(std::vector<ReportSensor> sensors, QWidget* parent = nullptr);

    // After OK: the checked sensors (by their place in the list given), the span, page size.
    std::vector<std::size_t> Chosen() const;
    ReportRequest Request() const;
    QString File() const;

    QListWidget* SensorList() const { return m_list; }
    QDateTimeEdit* FromEdit() const { return m_from; }
    QDateTimeEdit* ToEdit() const { return m_to; }
    QComboBox* PageSizeBox() const { return m_pageSize; }
    QLineEdit* FileEdit() const { return m_file; }

  private:
    void OnBrowse();
    void OnOK();

    std::vector<ReportSensor> m_sensors;
    QListWidget* m_list = nullptr;
    QDateTimeEdit* m_from = nullptr;
    QDateTimeEdit* m_to = nullptr;
    QComboBox* m_pageSize = nullptr;
    QLineEdit* m_file = nullptr;
};

// "Hygrolog report 2026-12-13.pdf" in the home folder.
QString DefaultReportFile();

// Writes the report with a window-modal progress dialog whose Cancel stops it; events are
// processed between hour files. Shows a message on failure; true when the file was written.
bool WriteReportWithProgress(const ReportRequest& request, const QString& file, QWidget* parent);

// The whole command: the in-use sensors read under the database lock, the dialog, the
// chosen sensors' alarm files, the report.
void RunReport(CAppForNimbo1App& app, QWidget* parent);

} // namespace hygro::ui

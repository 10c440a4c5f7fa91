/*
 * Runs the "Report" command from start to end. RunReport reads the in-use sensors under the
 * database lock into ReportSensor entries and shows CDlgReport, where the user picks sensors,
 * span, page size and file. It then reads the chosen sensors' alarm files under the lock again and
 * writes the PDF through WriteReportWithProgress, which wraps WriteReportPdf in a cancellable
 * progress dialog. The dialog's list has one item per sensor in the order given. Chosen's indexes
 * therefore point both into m_sensors and, through RunReport's `indexes`, back to database slots.
 */
#include "ui/report_dialog.h"

#include "acq/sensor_alarms.h"
#include "app/app_core.h"
#include "db/sensor_row.h"
#include "ui/db_access.h"
#include "ui/dialog_parts.h"
#include "ui/sensor_views.h"
#include "ui/value_text.h"
#include "util/message_box.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace hygro::ui {

QString DefaultReportFile() {
    // The default name is today's date in the form yyyy-MM-dd, placed in the user's home folder.
    return QDir::home().filePath(QStringLiteral("Hygrolog report %1.pdf")
                                     .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
}

CDlgReport::CDlgReport(std::vector<ReportSensor> sensors, QWidget* parent)
    : QDialog(parent), m_sensors(std::move(sensors)) {
    setWindowTitle(QStringLiteral("Report"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFont(SymbolFont(font()));

    m_list = new QListWidget(this);
    for (const ReportSensor& s : m_sensors) {
        auto* item = new QListWidgetItem(QStringLiteral("%1 (No. %2)").arg(s.name).arg(s.number), m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        QPixmap swatch(12, 12);
        swatch.fill(s.colour);
        item->setIcon(QIcon(swatch));
    }
    const QDateTime now = QDateTime::currentDateTime();
    // The current time is cut to whole seconds so the edits hold no hidden milliseconds. The span
    // defaults to the last 24 hours.
    const QDateTime end(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()));
    const auto dateTimeEdit = [this](const QDateTime& value) {
        auto* e = new QDateTimeEdit(value, this);
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        e->setCalendarPopup(true);
        return e;
    };
    m_from = dateTimeEdit(end.addDays(-1));
    m_to = dateTimeEdit(end);
    m_pageSize = new QComboBox(this);
    // The order matters: Request maps index 1 to Letter and anything else to A4.
    m_pageSize->addItems({QStringLiteral("A4"), QStringLiteral("Letter")});
    m_file = new QLineEdit(DefaultReportFile(), this);
    auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(browse);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Start:"), m_from);
    form->addRow(QStringLiteral("End:"), m_to);
    form->addRow(QStringLiteral("Page size:"), m_pageSize);
    form->addRow(QStringLiteral("File:"), fileRow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Sensors:"), this));
    layout->addWidget(m_list, 1);
    layout->addLayout(form);
    layout->addWidget(buttons);
    resize(460, 440);

    connect(browse, &QPushButton::clicked, this, &CDlgReport::OnBrowse);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgReport::OnOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CDlgReport::OnBrowse() {
    const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Save Report"), m_file->text(),
                                                      QStringLiteral("PDF files (*.pdf)"));
    // The file dialog returns an empty string when cancelled, and the text typed before is then
    // kept.
    if (!file.isEmpty()) m_file->setText(file);
}

// The checks run in this order. The first one that fails shows its message and leaves the dialog
// open.
void CDlgReport::OnOK() {
    if (Chosen().empty()) {
        ShowMessage(std::string("Please choose at least one sensor."));
        return;
    }
    // A start equal to the end passes this check.
    if (m_to->dateTime() < m_from->dateTime()) {
        ShowMessage(std::string("The end time is before the start time."));
        return;
    }
    if (m_file->text().trimmed().isEmpty()) {
        ShowMessage(std::string("Please choose a file for the report."));
        return;
    }
    accept();
}

std::vector<std::size_t> CDlgReport::Chosen() const {
    std::vector<std::size_t> chosen;
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->checkState() == Qt::Checked) chosen.push_back(static_cast<std::size_t>(i));
    return chosen;
}

ReportRequest CDlgReport::Request() const {
    ReportRequest r;
    for (std::size_t i : Chosen())
        r.sensors.push_back(m_sensors[i]);
    r.from = ToSystemTime(m_from->dateTime());
    r.to = ToSystemTime(m_to->dateTime());
    r.pageSize = m_pageSize->currentIndex() == 1 ? ReportPageSize::Letter : ReportPageSize::A4;
    return r;
}

QString CDlgReport::File() const {
    QString file = m_file->text().trimmed();
    // "report" becomes "report.pdf", while "Report.PDF" is kept as it is.
    if (!file.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) file += QStringLiteral(".pdf");
    return file;
}

bool WriteReportWithProgress(const ReportRequest& request, const QString& file, QWidget* parent) {
    // Each sensor gets 1000 steps of the bar. With no sensors the maximum is still 1000, so the
    // range is never empty.
    constexpr int kSteps = 1000; // per sensor
    const int sensors = static_cast<int>(request.sensors.size());
    QProgressDialog progress(QStringLiteral("Writing the report..."), QStringLiteral("Cancel"), 0,
                             std::max(1, sensors) * kSteps, parent);
    progress.setWindowTitle(QStringLiteral("Report"));
    progress.setWindowModality(Qt::WindowModal);
    // A minimum duration of 0 shows the dialog at once, not after Qt's default delay.
    progress.setMinimumDuration(0);
    progress.setValue(0);
    QString error;
    const bool ok = WriteReportPdf(request, file, &error, [&](std::size_t s, double fraction) {
        if (s < request.sensors.size())
            progress.setLabelText(QStringLiteral("Reading %1 (%2 of %3)...")
                                      .arg(request.sensors[s].name)
                                      .arg(s + 1)
                                      .arg(sensors));
        // The value is sensor index × 1000 plus the fraction scaled to 999. For example, the
        // second of three sensors at half done gives 1000 + 499 = 1499 of 3000. The cap at maximum
        // − 1 keeps the dialog's automatic reset from firing, including on the final call with s
        // equal to the sensor count.
        progress.setValue(std::min(progress.maximum() - 1,
                                   static_cast<int>(s) * kSteps + static_cast<int>(fraction * (kSteps - 1))));
        // Handling events here lets a click on Cancel register. Returning false asks the writer to
        // stop.
        QCoreApplication::processEvents();
        return !progress.wasCanceled();
    });
    progress.reset();
    // On cancel WriteReportPdf clears the error, so no message follows a cancel.
    if (!ok && !error.isEmpty())
        ShowMessage(std::string("The report was not written.\n") + error.toStdString());
    return ok;
}

void RunReport(CAppForNimbo1App& app, QWidget* parent) {
    const std::filesystem::path dataPath = app.Settings().GetDataPath();
    std::vector<ReportSensor> sensors;
    std::vector<int> indexes;
    ReadUnderLock(app.DatabaseLock(), "report sensors", [&] {
        CWiFiSensorDatabase& db = app.Database();
        // i is the database slot. `indexes` keeps it, because the dialog's list knows only
        // positions.
        for (int i = 0; i < InUseSensorCount(db); ++i) {
            ReportSensor s;
            s.name = Utf8(GetSensorName(db, i));
            s.number = GetSensorNumber(db, i);
            s.folder = dataPath / GetSensorFolder(db, i);
            const SensorColour c = GetSensorColour(db, i);
            s.colour = QColor(c.r, c.g, c.b);
            const SensorLimits l = GetSensorLimits(db, i);
            // This is aggregate initialisation in the order hMax, hMin, tMax, tMin, which must
            // match the order in which the report's limits type declares its fields.
            s.limits = {l.hMax, l.hMin, l.tMax, l.tMin};
            sensors.push_back(std::move(s));
            indexes.push_back(i);
        }
    });
    if (sensors.empty()) {
        ShowMessage(std::string("There is no sensor to report on."));
        return;
    }
    // `sensors` is an lvalue, so the dialog gets its own copy of it.
    CDlgReport dialog(sensors, parent);
    if (dialog.exec() != QDialog::Accepted) return;
    ReportRequest request = dialog.Request();
    // The temperature unit comes from the settings at this point; the dialog does not ask for it.
    request.unit = app.Settings().GetTemperatureUnit();
    const std::vector<std::size_t> chosen = dialog.Chosen();
    // Under the lock an append (or the shift of a full file) is never half-seen.
    ReadUnderLock(app.DatabaseLock(), "report alarms", [&] {
        CWiFiSensorDatabase& db = app.Database();
        for (std::size_t k = 0; k < chosen.size(); ++k)
            request.sensors[k].alarms = ReadAlarmRecords(AlarmFilePath(db, dataPath, indexes[chosen[k]]));
    });
    // The result is not used, because any failure message has already been shown inside.
    WriteReportWithProgress(request, dialog.File(), parent);
}

} // namespace hygro::ui

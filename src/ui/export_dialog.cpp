/*
 * Collects the export choices in a dialog and then runs the CSV export off the GUI thread.
 * ExportData shows ExportDialog modally, and once accept has passed its checks, the chosen
 * sensors, span and file go to RunExport. RunExport starts a worker that calls ExportCsvFile while
 * a nested event loop keeps a progress dialog painting. A timer passes Cancel to the worker
 * through an atomic and copies the worker's progress fraction into the bar. The outcome is shown
 * in a message box and also returned.
 */
#include "ui/export_dialog.h"

#include "ui/dialog_parts.h"
#include "util/message_box.h"
#include "util/text.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <thread>

namespace hygro::ui {

namespace {

// Converts through a UTF-8 std::string into the UTF-16 text that ShowMessage takes.
void Tell(const QString& text) {
    ShowMessage(ToUtf16(text.toStdString()));
}

} // namespace

ExportDialog::ExportDialog(const std::vector<ExportSensor>& sensors, const SystemTime& from,
                           const SystemTime& to, QWidget* parent)
    : QDialog(parent), m_sensors(sensors) {
    setWindowTitle(QStringLiteral("Export Data"));
    setMinimumWidth(460);
    m_list = new QListWidget(this);
    // Items are added in the order of m_sensors, so Chosen can map row i back to m_sensors[i];
    // every sensor starts checked.
    for (const ExportSensor& s : m_sensors) {
        auto* item = new QListWidgetItem(QString::number(s.number) + QStringLiteral("  ") +
                                         QString::fromStdString(s.name));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        m_list->addItem(item);
    }
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    m_from = new QDateTimeEdit(ToQDateTime(from), this);
    m_to = new QDateTimeEdit(ToQDateTime(to), this);
    for (QDateTimeEdit* e : {m_from, m_to}) {
        e->setDisplayFormat(format);
        e->setCalendarPopup(true);
    }
    m_file = new QLineEdit(this);
    auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getSaveFileName(
            this, QStringLiteral("Export Data"), m_file->text(), QStringLiteral("CSV files (*.csv)"));
        if (!chosen.isEmpty()) m_file->setText(chosen);
    });
    // The default target is hygrolog- plus the end of the span as yyyy-MM-dd, with .csv, in the
    // home directory; Browse starts from whatever the field holds.
    SetFile(
        QDir::home().filePath(QStringLiteral("hygrolog-%1.csv").arg(ToQDateTime(to).toString("yyyy-MM-dd"))));

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(browse);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("From"), m_from);
    form->addRow(QStringLiteral("To"), m_to);
    form->addRow(QStringLiteral("File"), fileRow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

std::vector<ExportSensor> ExportDialog::Chosen() const {
    std::vector<ExportSensor> chosen;
    // Bounded by both counts, so a list row with no matching sensor is skipped instead of being
    // used as an index.
    for (int i = 0; i < m_list->count() && i < static_cast<int>(m_sensors.size()); ++i)
        if (m_list->item(i)->checkState() == Qt::Checked)
            chosen.push_back(m_sensors[static_cast<std::size_t>(i)]);
    return chosen;
}

SystemTime ExportDialog::From() const {
    return ToSystemTime(m_from->dateTime());
}

SystemTime ExportDialog::To() const {
    return ToSystemTime(m_to->dateTime());
}

std::filesystem::path ExportDialog::File() const {
    return std::filesystem::path(m_file->text().toStdString());
}

void ExportDialog::SetFile(const QString& file) {
    m_file->setText(file);
}

void ExportDialog::accept() {
    // The checks run in this order and only the first failure is shown; the dialog then stays open
    // for the operator to correct it.
    if (Chosen().empty()) {
        Tell(QStringLiteral("Choose at least one sensor."));
        return;
    }
    // An equal start and end pass; only a start strictly later than the end is refused.
    if (m_from->dateTime() > m_to->dateTime()) {
        Tell(QStringLiteral("The start is after the end."));
        return;
    }
    // A name of only spaces counts as empty; the path itself is not checked here.
    if (m_file->text().trimmed().isEmpty()) {
        Tell(QStringLiteral("Choose a file to export to."));
        return;
    }
    QDialog::accept();
}

ExportResult RunExport(QWidget* parent, const std::vector<ExportSensor>& sensors, const SystemTime& from,
                       const SystemTime& to, const std::filesystem::path& file) {
    // cancel and progress are the only state shared by the GUI thread and the worker, hence
    // atomics.
    std::atomic<bool> cancel{false};
    std::atomic<double> progress{0.0};
    ExportResult result;
    QProgressDialog dialog(QStringLiteral("Exporting..."), QStringLiteral("Cancel"), 0, 1000, parent);
    dialog.setWindowTitle(QStringLiteral("Export Data"));
    dialog.setWindowModality(Qt::WindowModal);
    // The dialog is kept hidden for its first 300 ms, so a quick export may finish without it
    // appearing.
    dialog.setMinimumDuration(300);
    dialog.setValue(0);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    {
        // The reading and writing run on the worker; this thread keeps the window painting
        // and answering Cancel until the worker says it is done.
        QEventLoop loop;
        QTimer tick;
        // Runs on the GUI thread every 100 ms: it polls Cancel into the atomic the worker reads
        // and shows the worker's progress.
        QObject::connect(&tick, &QTimer::timeout, &dialog, [&] {
            if (dialog.wasCanceled()) cancel.store(true);
            // Scaled to 999, not 1000, so the bar stays below its maximum until the worker has
            // returned; for example, a fraction of 0.5 shows as 499.
            dialog.setValue(static_cast<int>(progress.load() * 999));
        });
        tick.start(100);
        // Declared after loop and tick, so it is destroyed first: its join at the end of the block
        // finishes before the loop and timer it refers to go, and result is complete when it is
        // read below.
        std::jthread worker([&] {
            ReadControl control;
            control.cancelled = [&] { return cancel.load(); };
            control.progress = [&](double f) { progress.store(f); };
            result = ExportCsvFile(file, sensors, from, to, control);
            // Queued, so quit runs on the GUI thread inside loop.exec; a quit posted before exec
            // has started still ends the loop once the loop processes it.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
    }
    // The bar reaches its maximum only now that the worker has returned.
    dialog.setValue(1000);
    QApplication::restoreOverrideCursor();
    const QString path = QString::fromStdString(file.string());
    switch (result.status) {
    case ExportStatus::Done:
        Tell(QStringLiteral("Exported %1 readings to %2").arg(result.rows).arg(path));
        break;
    case ExportStatus::Cancelled:
        Tell(QStringLiteral("Export cancelled; no file was written."));
        break;
    case ExportStatus::Failed:
        Tell(QStringLiteral("Export failed: %1").arg(QString::fromStdString(result.error)));
        break;
    }
    return result;
}

void ExportData(QWidget* parent, const std::vector<ExportSensor>& sensors, const SystemTime& from,
                const SystemTime& to) {
    ExportDialog dialog(sensors, from, to, parent);
    // Cancelling or closing the dialog ends here with nothing exported; RunExport's result is not
    // used, because it has already told the operator.
    if (dialog.exec() != QDialog::Accepted) return;
    RunExport(parent, dialog.Chosen(), dialog.From(), dialog.To(), dialog.File());
}

} // namespace hygro::ui

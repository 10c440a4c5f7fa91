/*
 * Builds the alarm list of one sensor and the limits dialog it opens. AlarmRecordModel holds one
 * sensor's records and name for a QTableView. CDlgAllErrorData fills it in SetInfo while holding
 * the database lock, and shows the current limits in labels. "Clear Alarm" only empties the model
 * and sets a flag, which the caller reads through GetIsClear or Outcome after the dialog closes.
 * "Set Limit" runs CDlgSetSensorLimit modally, and on OK passes its checked limits to ApplyLimits,
 * which stores them at once.
 */
#include "ui/alarm_dialogs.h"

#include "app/app_core.h"
#include "db/wifi_sensor_db.h"
#include "ui/db_access.h"
#include "ui/dialog_parts.h"
#include "ui/sensor_views.h"
#include "ui/value_text.h"
#include "util/kx_log.h"
#include "util/message_box.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <cstdio>
#include <string>

namespace hygro::ui {
namespace {

enum AlarmColumn : int { kColName, kColTime, kColHumidity, kColTemperature, kAlarmColumns };
constexpr const char* kAlarmColumnTitle[kAlarmColumns] = {"Name", "Time", "Humidity", "Temperature"};

// The fields are printed zero-padded as "YYYY-MM-DD hh:mm:ss". The text is digits and separators
// only, so Latin-1 decoding is enough. snprintf cuts the text off at the buffer size rather than
// overrunning it.
QString TimeText(const SystemTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond);
    return QString::fromLatin1(buf);
}

void NoHelpButton(QDialog* d) {
    d->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

} // namespace

// ---- list model ----

void AlarmRecordModel::SetRecords(QString name, std::vector<AlarmRecord> records) {
    // The reset bracket makes attached views drop their cached rows and columns, so the row count
    // can change freely between calls.
    beginResetModel();
    m_name = std::move(name);
    m_records = std::move(records);
    endResetModel();
}

void AlarmRecordModel::Clear() {
    // Keeps the current name and swaps in an empty record list.
    SetRecords(m_name, {});
}

int AlarmRecordModel::rowCount(const QModelIndex& parent) const {
    // Flat table: only the invisible root has children, so any valid parent gives no rows.
    return parent.isValid() ? 0 : static_cast<int>(m_records.size());
}

int AlarmRecordModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kAlarmColumns;
}

QVariant AlarmRecordModel::data(const QModelIndex& index, int role) const {
    // Rejects rows outside the current records, which a view may still ask for right after a
    // reset.
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= m_records.size())
        return {};
    // Alignment is answered before the display-role filter, because it is a role of its own. The
    // name column is left-aligned and every other column is centred.
    if (role == Qt::TextAlignmentRole)
        return index.column() == kColName ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                          : QVariant(Qt::AlignCenter);
    if (role != Qt::DisplayRole) return {};
    const AlarmRecord& r = m_records[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
    case kColName:
        // Every row shows the same sensor name, because a model holds the records of one sensor
        // only.
        return m_name;
    case kColTime:
        return TimeText(r.time);
    case kColHumidity:
        return PercentText(r.humidity);
    case kColTemperature:
        // Temperatures are formatted in the unit last given by SetTemperatureUnit, Celsius until
        // then.
        return TemperatureText(r.temperature, m_unit);
    default:
        return {};
    }
}

QVariant AlarmRecordModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal headers have text; the list hides its vertical header.
    if (orientation != Qt::Horizontal || section < 0 || section >= kAlarmColumns) return {};
    if (role == Qt::DisplayRole) return QString::fromLatin1(kAlarmColumnTitle[section]);
    if (role == Qt::TextAlignmentRole)
        return section == kColName ? QVariant(Qt::AlignLeft | Qt::AlignVCenter) : QVariant(Qt::AlignCenter);
    return {};
}

// ---- limits dialog ----

CDlgSetSensorLimit::CDlgSetSensorLimit(QWidget* parent, TemperatureUnit unit)
    : QDialog(parent), m_unit(unit) {
    setWindowTitle(QStringLiteral("Limit"));
    NoHelpButton(this);
    setFont(SymbolFont(font()));
    auto* layout = new QVBoxLayout(this);
    // Builds one group box with a high and a low field and a unit label after each. It appends the
    // box to the dialog's layout and stores the field pointers through the reference parameters.
    auto group = [&](const char* title, const char* highId, const char* lowId, QLineEdit*& high,
                     QLineEdit*& low, const QString& unit) {
        auto* box = new QGroupBox(QString::fromLatin1(title), this);
        auto* grid = new QGridLayout(box);
        high = Named(new QLineEdit(box), highId);
        low = Named(new QLineEdit(box), lowId);
        grid->addWidget(new QLabel(QStringLiteral("High Limit:"), box), 0, 0);
        grid->addWidget(high, 0, 1);
        grid->addWidget(new QLabel(unit, box), 0, 2);
        grid->addWidget(new QLabel(QStringLiteral("Low Limit:"), box), 1, 0);
        grid->addWidget(low, 1, 1);
        grid->addWidget(new QLabel(unit, box), 1, 2);
        layout->addWidget(box);
    };
    group("Humidity Alarm Limit", "1051", "1052", m_hMax, m_hMin, QStringLiteral("%"));
    // Temperature fields are labelled with the dialog's unit, so the user types in that unit.
    group("Temperature Alarm Limit", "1045", "1046", m_tMax, m_tMin, QString(UnitChar(unit)));
    auto* count = new QHBoxLayout;
    m_alarmAfter = Named(new QLineEdit(this), "1150");
    count->addWidget(new QLabel(QStringLiteral("Alarm after:"), this));
    count->addWidget(m_alarmAfter);
    count->addWidget(new QLabel(QStringLiteral("readings"), this));
    layout->addLayout(count);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* ok = Button("OK", "1008", this);
    QPushButton* cancel = Button("Cancel", "1117", this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // OK goes through OnOK and not straight to accept, so the dialog closes only when the fields
    // pass their checks.
    connect(ok, &QPushButton::clicked, this, &CDlgSetSensorLimit::OnOK);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CDlgSetSensorLimit::SetInfo(const QString& hMax, const QString& hMin, const QString& tMax,
                                 const QString& tMin, int alarmAfter) {
    // Only the field texts change; the accepted limits stay as they are until OnOK succeeds.
    m_hMax->setText(hMax);
    m_hMin->setText(hMin);
    m_tMax->setText(tMax);
    m_tMin->setText(tMin);
    m_alarmAfter->setText(QString::number(alarmAfter));
}

void CDlgSetSensorLimit::GetLimit(double& hMax, double& hMin, double& tMax, double& tMin) const {
    // Reports the limits last accepted with OK. Before any successful OK these are the
    // default-constructed SensorLimits.
    hMax = m_limits.hMax;
    hMin = m_limits.hMin;
    tMax = m_limits.tMax;
    tMin = m_limits.tMin;
}

void CDlgSetSensorLimit::OnOK() {
    auto value = [](const QLineEdit* e) { return ReadLimitText(e->text().toStdString()); };
    // The order is high humidity, low humidity, high temperature, low temperature, as SensorLimits
    // is built here.
    SensorLimits limits{value(m_hMax), value(m_hMin), value(m_tMax), value(m_tMin)};
    // StoredLimits gives an error text for the first field that fails, or null when all pass. The
    // message is shown and the dialog stays open with its previous accepted values.
    if (const char* error = StoredLimits(limits, m_unit)) {
        ShowMessage(std::string(error));
        return;
    }
    // Starts from the default, so ReadAlarmAfter only has to write the value when the text parses.
    int alarmAfter = kAlarmAfterDefault;
    if (const char* error = ReadAlarmAfter(m_alarmAfter->text().toStdString(), alarmAfter)) {
        ShowMessage(std::string(error));
        return;
    }
    // Members are written only after both checks pass, so a rejected OK never leaves half-updated
    // values.
    m_limits = limits;
    m_alarmAfterValue = alarmAfter;
    accept();
}

void CDlgSetSensorLimit::keyPressEvent(QKeyEvent* event) {
    // Keys that SwallowedKey picks are accepted here and never reach QDialog's own key handling.
    if (SwallowedKey(event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// ---- alarm list ----

CDlgAllErrorData::CDlgAllErrorData(CAppForNimbo1App& app, QWidget* parent) : QDialog(parent), m_app(app) {
    setWindowTitle(QStringLiteral("Alarm Data"));
    NoHelpButton(this);
    setFont(SymbolFont(font()));
    // The table's columns follow its width through UpdateColumnWidths, so the initial size also
    // fixes the initial column widths.
    resize(640, 440);
    auto* layout = new QVBoxLayout(this);

    m_list = Named(new QTableView(this), "1042");
    // The view reads the model member of this dialog; SetRecords and Clear on m_model refresh it.
    m_list->setModel(&m_model);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setShowGrid(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->verticalHeader()->hide();
    QHeaderView* header = m_list->horizontalHeader();
    // Widths are fixed and set in code; the user can neither resize, sort by clicking nor reorder
    // columns.
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    layout->addWidget(m_list, 1);

    auto* bottom = new QHBoxLayout;
    // Same shape as the limits dialog's groups, but with read-only labels that ShowLimits fills.
    auto group = [&](const char* title, const char* highId, const char* lowId, QLabel*& high, QLabel*& low) {
        auto* box = new QGroupBox(QString::fromLatin1(title), this);
        auto* grid = new QGridLayout(box);
        high = Named(new QLabel(box), highId);
        low = Named(new QLabel(box), lowId);
        grid->addWidget(new QLabel(QStringLiteral("High Limit:"), box), 0, 0);
        grid->addWidget(high, 0, 1);
        grid->addWidget(new QLabel(QStringLiteral("Low  Limit:"), box), 1, 0);
        grid->addWidget(low, 1, 1);
        grid->setColumnStretch(1, 1);
        bottom->addWidget(box, 1);
    };
    group("Humidity", "1066", "1067", m_hMax, m_hMin);
    group("Temperature", "1068", "1069", m_tMax, m_tMin);
    auto* buttons = new QVBoxLayout;
    QPushButton* clear = Button("Clear Alarm", "1064", this);
    QPushButton* setLimit = Button("Set Limit", "1065", this);
    // Closing the list acknowledges what it listed; the button says so and closes it.
    QPushButton* acknowledge = Button("Acknowledge", "1070", this);
    buttons->addWidget(clear);
    buttons->addWidget(setLimit);
    buttons->addWidget(acknowledge);
    buttons->addStretch(1);
    bottom->addLayout(buttons);
    layout->addLayout(bottom);
    connect(clear, &QPushButton::clicked, this, &CDlgAllErrorData::OnClearAlarm);
    connect(setLimit, &QPushButton::clicked, this, &CDlgAllErrorData::OnSetLimit);
    // Acknowledging is simply accepting; the caller then reads the outcome.
    connect(acknowledge, &QPushButton::clicked, this, &QDialog::accept);
    // Shows the default limits until SetInfo loads a sensor's.
    ShowLimits();
    UpdateColumnWidths();
}

std::array<int, 4> CDlgAllErrorData::ColumnWidths(int listWidth) {
    // Each column is a share of w, one sixth of the width less 20. For listWidth 620, w = 100 and
    // the widths are 200, 200, 100 and 620 − 5·104 = 100. The last column takes what remains after
    // five shares of w plus 4 each.
    const int w = (listWidth - 20) / 6;
    return {2 * w, 2 * w, w, listWidth - 5 * (w + 4)};
}

void CDlgAllErrorData::UpdateColumnWidths() {
    const auto widths = ColumnWidths(m_list->width());
    for (int c = 0; c < kAlarmColumns; ++c)
        m_list->setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
}

void CDlgAllErrorData::resizeEvent(QResizeEvent* event) {
    // The base handler runs first, so m_list already has its new geometry when the widths are
    // recomputed.
    QDialog::resizeEvent(event);
    UpdateColumnWidths();
}

void CDlgAllErrorData::SetInfo(int nIndex) {
    // The time and the clear flag are reset, so a dialog loaded again does not report the previous
    // sensor's outcome.
    m_index = nIndex;
    m_alarmTime = {};
    m_isClear = false;
    QString name;
    std::vector<AlarmRecord> records;
    // Under the lock an append (or the shift of a full file) is never half-seen.
    ReadUnderLock(m_app.DatabaseLock(), "alarm list", [&] {
        CWiFiSensorDatabase& db = m_app.Database();
        // Out-of-range indexes leave the name empty, the records empty and m_limits unchanged.
        if (nIndex < 0 || nIndex >= db.GetDevDB()->GetRowCount()) return;
        name = Utf8(GetSensorName(db, nIndex));
        m_limits = GetSensorLimits(db, nIndex);
        records = ReadAlarmRecords(AlarmFilePath(db, m_app.Settings().GetDataPath(), nIndex));
    });
    // The last record read is the one GetAlarmTime reports as the newest; with no records the time
    // stays all zero.
    if (!records.empty()) m_alarmTime = records.back().time;
    // The unit is set before the reset, so the refilled view formats temperatures in the current
    // unit.
    m_model.SetTemperatureUnit(m_app.Settings().GetTemperatureUnit());
    m_model.SetRecords(name, std::move(records));
    ShowLimits();
    UpdateColumnWidths();
}

void CDlgAllErrorData::GetAlarmTime(std::uint16_t& wYear, std::uint16_t& wMonth, std::uint16_t& wDay,
                                    std::uint16_t& wHour, std::uint16_t& wMinute,
                                    std::uint16_t& wSecond) const {
    // Copies the time kept by SetInfo field by field; OnClearAlarm does not reset it.
    wYear = m_alarmTime.wYear;
    wMonth = m_alarmTime.wMonth;
    wDay = m_alarmTime.wDay;
    wHour = m_alarmTime.wHour;
    wMinute = m_alarmTime.wMinute;
    wSecond = m_alarmTime.wSecond;
}

void CDlgAllErrorData::OnClearAlarm() {
    // Only the shown list and the flag change here; the caller acts on GetIsClear after the dialog
    // has closed.
    m_model.Clear();
    m_isClear = true;
}

void CDlgAllErrorData::OnSetLimit() {
    // No sensor has been loaded by SetInfo yet.
    if (m_index < 0) return;
    // Shown as stored: a default shown in its place would be stored with OK.
    int alarmAfter = kAlarmAfterDefault;
    if (!WithDatabaseLock(m_app.DatabaseLock(), "alarm after",
                          [&] { alarmAfter = GetAlarmAfter(m_app.Database(), m_index); })) {
        ShowMessage(std::string("The limits were not changed: the station is busy. Please try again."));
        return;
    }
    // The unit is read once and used both to fill the fields and to build the dialog, so the
    // fields and the typed text agree.
    const TemperatureUnit unit = m_app.Settings().GetTemperatureUnit();
    CDlgSetSensorLimit dlg(this, unit);
    dlg.SetInfo(Fixed1(m_limits.hMax), Fixed1(m_limits.hMin), TemperatureField(m_limits.tMax, unit),
                TemperatureField(m_limits.tMin, unit), alarmAfter);
    // Cancel leaves everything unchanged.
    if (dlg.exec() != QDialog::Accepted) return;
    const SensorLimits limits = dlg.Limits();
    const ChangeReport stored =
        ApplyLimits({m_app.Database(), m_app.DatabaseLock()}, {m_app.DeviceList(), m_app.Settings()}, m_index,
                    limits, dlg.GetAlarmAfter(), WaitCursor());
    // When the store could not take the lock, its message is shown and the shown limits keep their
    // old values.
    if (stored.busy) {
        ShowMessage(stored.message);
        return;
    }
    // The labels change only after the limits have been stored.
    m_limits = limits;
    ShowLimits();
}

void CDlgAllErrorData::ShowLimits() {
    m_hMax->setText(PercentText(m_limits.hMax));
    m_hMin->setText(PercentText(m_limits.hMin));
    // The unit is read on each call, so a changed unit setting shows on the next refresh.
    const TemperatureUnit unit = m_app.Settings().GetTemperatureUnit();
    m_tMax->setText(TemperatureText(m_limits.tMax, unit));
    m_tMin->setText(TemperatureText(m_limits.tMin, unit));
}

void CDlgAllErrorData::keyPressEvent(QKeyEvent* event) {
    if (SwallowedKey(event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace hygro::ui

/*
 * Builds the "Show Mode" dialog and the five-minute chart of one sensor. CDlgShowMode is seeded by
 * SetInfo, tracks the radio choice in m_mode while the operator clicks, and only OnOK turns the
 * controls into the final mode and period that GetInfo hands back. CDlgShowLumoGraphForTable
 * builds two fixed-size panes with one curve each in its constructor. SetInfo then sets both x
 * axes to one five-minute span, reloads both curves and keeps the span's start for "Export...",
 * which stays disabled until SetExportSensor supplies a sensor. Both dialogs drop Enter, Escape
 * and Alt+F4.
 */
#include "ui/chart_dialogs.h"

#include "charts/chart_data.h"
#include "charts/lumo_charts.h"
#include "ui/dialog_parts.h"
#include "ui/export_dialog.h"
#include "ui/sensor_views.h"
#include "util/message_box.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace hygro::ui {
namespace {

// List index i is history mode i + 1: "1 day" at index 1 is mode 2, and index -1 (nothing chosen)
// gives 0.
constexpr int kModeCount = 5; // history modes 1..5, one list item each
constexpr const char* kScaleItems[kModeCount] = {"1 hour", "1 day", "1 month", "1 year", "10 years"};

// Size of one pane of the history window.
constexpr int kPaneWidth = 720;
constexpr int kPaneHeight = 300;

} // namespace

// ---- show mode ----

CDlgShowMode::CDlgShowMode(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Show Mode"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFont(SymbolFont(font()));

    m_realTime = Named(new QRadioButton(QStringLiteral("Real Time"), this), "1019");
    m_history = Named(new QRadioButton(QStringLiteral("History Data"), this), "1020");
    m_scale = Named(new QComboBox(this), "1021");
    for (const char* item : kScaleItems)
        m_scale->addItem(QString::fromLatin1(item));
    m_date = Named(new QDateEdit(this), "1022");
    m_date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_date->setCalendarPopup(true);
    m_time = Named(new QTimeEdit(this), "1023");
    m_time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    QPushButton* ok = Button("OK", "1008", this);

    auto* grid = new QGridLayout;
    grid->addWidget(m_realTime, 0, 0, 1, 3);
    grid->addWidget(m_history, 1, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Scale Type:"), this), 2, 0);
    grid->addWidget(m_scale, 2, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Start Time:"), this), 3, 0);
    grid->addWidget(m_date, 3, 1);
    grid->addWidget(m_time, 3, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    // With a fixed size constraint the dialog takes the layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_realTime, &QRadioButton::clicked, this, &CDlgShowMode::OnRealTime);
    connect(m_history, &QRadioButton::clicked, this, &CDlgShowMode::OnHistory);
    connect(ok, &QPushButton::clicked, this, &CDlgShowMode::OnOK);
    // Starts as real time (mode 0 per SetInfo's contract) with both pickers at the current clock,
    // so the controls agree before any caller seeds them.
    SetInfo(0, {});
}

void CDlgShowMode::SetInfo(int mode, const SystemTime& period) {
    m_period = period;
    const bool history = mode != kShowModeRealTime;
    // An out-of-range history mode falls back to kShowModeHour: mode 9 becomes the hour scale,
    // mode 3 is kept. The period is stored as given, even in real time.
    m_mode = history && (mode < 1 || mode > kModeCount) ? kShowModeHour : mode;
    m_realTime->setChecked(!history);
    m_history->setChecked(history);
    // In real time the scale shows no item, so switching to history without picking one makes OnOK
    // ask for a kind.
    m_scale->setCurrentIndex(history ? m_mode - 1 : -1);
    EnableHistoryControls(history);

    const QDateTime now = QDateTime::currentDateTime();
    QDate date = now.date();
    // Milliseconds are dropped so the time picker starts on a whole second.
    QTime time(now.time().hour(), now.time().minute(), now.time().second());
    // A zero year means no stored period, so both pickers stay at the current date and time.
    if (period.wYear != 0) {
        // A stored field the pickers cannot show leaves that picker at the clock.
        if (const QDate d(period.wYear, period.wMonth, period.wDay); d.isValid()) date = d;
        if (const QTime t(period.wHour, period.wMinute, period.wSecond); t.isValid()) time = t;
    }
    m_date->setDate(date);
    m_time->setTime(time);
}

void CDlgShowMode::GetInfo(int& mode, SystemTime& period) const {
    mode = m_mode;
    period = m_period;
}

void CDlgShowMode::EnableHistoryControls(bool on) {
    m_scale->setEnabled(on);
    m_date->setEnabled(on);
    m_time->setEnabled(on);
}

void CDlgShowMode::OnRealTime() {
    EnableHistoryControls(false);
    m_mode = kShowModeRealTime;
}

void CDlgShowMode::OnHistory() {
    EnableHistoryControls(true);
    // With no scale item chosen this sets 0 until OnOK re-reads the list.
    m_mode = m_scale->currentIndex() + 1;
}

// Only this method writes the final period; the radio handlers change m_mode alone.
void CDlgShowMode::OnOK() {
    if (m_realTime->isChecked()) {
        m_mode = kShowModeRealTime;
        m_period = {};
        accept();
        return;
    }
    // Reached only if neither radio is checked.
    if (!m_history->isChecked()) {
        ShowMessage(std::string("Please chose mode!"));
        return;
    }
    const int item = m_scale->currentIndex();
    if (item < 0) {
        ShowMessage(std::string("Please set kind!"));
        return;
    }
    // The scale is read again here, so a choice changed after the History click still counts.
    m_mode = item + 1;
    const QDate d = m_date->date();
    const QTime t = m_time->time();
    SystemTime p;
    p.wYear = static_cast<std::uint16_t>(d.year());
    p.wMonth = static_cast<std::uint16_t>(d.month());
    // Qt numbers Monday 1 to Sunday 7; % 7 keeps Monday to Saturday at 1 to 6.
    p.wDayOfWeek = static_cast<std::uint16_t>(d.dayOfWeek() % 7); // Sunday is 0
    p.wDay = static_cast<std::uint16_t>(d.day());
    p.wHour = static_cast<std::uint16_t>(t.hour());
    p.wMinute = static_cast<std::uint16_t>(t.minute());
    p.wSecond = static_cast<std::uint16_t>(t.second());
    m_period = p;
    accept();
}

// The three keys are consumed here, and every other key gets the normal dialog handling.
void CDlgShowMode::keyPressEvent(QKeyEvent* event) {
    if (SwallowedKey(event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// ---- five-minute history chart ----

CDlgShowLumoGraphForTable::CDlgShowLumoGraphForTable(QWidget* parent, TemperatureUnit unit)
    : QDialog(parent), m_unit(unit) {
    setWindowTitle(QStringLiteral("Show Data"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Together with the fixed-size layout, the window frame offers no resizing.
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
    // Before the panes exist, so that they take a font with "℃" and "：".
    setFont(SymbolFont(font()));

    m_upper = Named(new charts::ChartPane(HumidityAxis(), false, this), "1055");
    m_lower = Named(new charts::ChartPane(TemperatureAxis(unit), false, this), "1056");
    auto* layout = new QVBoxLayout(this);
    // Both panes get the same fixed size, so the layout fixes the dialog at two stacked 720 x 300
    // panes plus the button.
    for (charts::ChartPane* pane : {m_upper, m_lower}) {
        pane->setFixedSize(kPaneWidth, kPaneHeight);
        layout->addWidget(pane);
    }
    // The shown span's readings as CSV.
    m_export = new QPushButton(QStringLiteral("Export..."), this);
    m_export->setEnabled(false);
    m_export->setAutoDefault(false);
    // Exports from m_start to five minutes later, the span SetInfo drew; without a sensor the
    // click does nothing.
    connect(m_export, &QPushButton::clicked, this, [this] {
        if (!m_sensor) return;
        const SystemTime to = AddMinutes(m_start, 5);
        ExportData(this, {*m_sensor}, m_start, to);
    });
    layout->addWidget(m_export, 0, Qt::AlignRight);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Each pane gets exactly one line graph on its own axes, drawn in the pane that owns it.
    const auto curve = [](charts::ChartPane* pane) {
        QCPGraph* g = pane->addGraph(pane->xAxis, pane->yAxis);
        g->setName(QStringLiteral("123"));
        g->setLineStyle(QCPGraph::lsLine);
        return g;
    };
    m_humidity = curve(m_upper);
    m_temperature = curve(m_lower);
}

void CDlgShowLumoGraphForTable::SetInfo(const QString& name, const std::filesystem::path& folder,
                                        const QColor& colour, int year, int month, int day, int hour,
                                        int minute) {
    XAxisSpec x;
    x.dateAxis = true;
    x.title = "Time(unit:Minute)";
    // The axis is in days and uses only the time of day: 13:30 gives 13/24 + 30/1440 = 0.5625, and
    // max adds 5/1440 for 13:35. The tiny subtraction puts a reading at exactly the start minute
    // just inside the range. Major ticks come every minute, minor ticks every 20 seconds.
    x.min = hour / 24.0 + minute / 1440.0 - 0.0000001;
    x.max = x.min + 5.0 / 1440.0;
    x.majorStep = 1.0 / 1440.0;
    x.minorStep = 20.0 / 86400.0;
    m_upper->SetXAxis(x);
    m_lower->SetXAxis(x);

    for (QCPGraph* g : {m_humidity, m_temperature}) {
        charts::ChartPane::StyleCurve(g, colour);
        // Old points are cleared, so calling SetInfo again replaces the chart instead of adding to
        // it.
        g->data()->clear();
    }

    SystemTime start;
    // Values outside 0..65535 become 0 (-1 gives 0, 70000 gives 0). Calendar validity is not
    // checked here.
    const auto field = [](int v) { return static_cast<std::uint16_t>(v < 0 || v > 65535 ? 0 : v); };
    start.wYear = field(year);
    start.wMonth = field(month);
    start.wDay = field(day);
    start.wHour = field(hour);
    start.wMinute = field(minute);
    // Kept for the export button, which reads the same start.
    m_start = start;
    const SensorPoints points = LoadFiveMinuteWindow(folder, start);
    charts::ChartPane::AppendPoints(m_humidity, points.humidity);
    // Only temperatures are converted to the dialog's unit; humidity is drawn as loaded.
    charts::ChartPane::AppendPoints(m_temperature, InUnit(points.temperature, m_unit));
    m_upper->replot();
    m_lower->replot();
    setWindowTitle(QStringLiteral("Show Data - ") + name);
}

void CDlgShowLumoGraphForTable::SetExportSensor(const ExportSensor& sensor) {
    m_sensor = sensor;
    // The button is enabled only here and is never disabled again.
    m_export->setEnabled(true);
}

void CDlgShowLumoGraphForTable::keyPressEvent(QKeyEvent* event) {
    if (SwallowedKey(event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace hygro::ui

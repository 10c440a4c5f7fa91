/*
 * The station's main window: it builds the menus, the status bar with its RX and TX lights, and
 * the map, chart, tree and table views, and it owns the acquisition, alarm-mail, MQTT and
 * pending-sensor objects. The acquisition object reports back through this window's
 * AcquisitionEvents overrides, which run on its threads. Those overrides pass screen work to the
 * GUI thread with QMetaObject::invokeMethod and read the sensor database only under the database
 * lock. The constructor builds only menus, timers and the status bar. InitDialog then creates the
 * views, starts the acquisition threads and the timers, and attaches the alarm mail. The
 * first-show timer restores the saved geometry and starts the mail sender. StopWork and closeEvent
 * stop all of it and save the settings.
 */
#include "ui/main_window.h"

#include "acq/sensor_editing.h"
#include "actions/actions.h"
#include "actions/alarm_mail_lines.h"
#include "actions/station_alarm_mail.h"
#include "actions/station_mqtt.h"
#include "app/app_core.h"
#include "charts/lumo_charts.h"
#include "db/db_lock.h"
#include "db/sensor_row.h"
#include "db/wifi_sensor_db.h"
#include "map/map_files.h"
#include "map/map_layout.h"
#include "map/map_widget.h"
#include "ui/alarm_dialogs.h"
#include "ui/aux_windows.h"
#include "ui/chart_dialogs.h"
#include "ui/db_access.h"
#include "ui/discovery_dialogs.h"
#include "ui/export_dialog.h"
#include "ui/mail_dialogs.h"
#include "ui/main_area.h"
#include "ui/map_dialogs.h"
#include "ui/mqtt_dialog.h"
#include "ui/report_dialog.h"
#include "ui/sensor_dialogs.h"
#include "ui/sensor_views.h"
#include "ui/value_text.h"
#include "util/kx_log.h"
#include "util/message_box.h"
#include "util/text.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace hygro::ui {
namespace {

// Draws a 16×16 light: a circle of the given fill with a thin dark outline on a transparent
// ground. It is drawn once for "on" and once for "off", and the same pixmaps are swapped in after
// that.
QPixmap Light(const QColor& fill) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(fill);
    p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    return pm;
}

// The network poll interval from the base settings, cut to int. It sets the spacing of the
// real-time chart axis.
int PollInterval(CAppForNimbo1App& app) {
    return static_cast<int>(app.Settings().GetBaseInfo()->GetTimeForNet());
}

// The sensor's data folder under the data path (database lock held).
std::filesystem::path SensorFolder(CAppForNimbo1App& app, int index) {
    return app.Settings().GetDataPath() / GetSensorFolder(app.Database(), index);
}

// The show-mode period as stored.
SystemTime ShowModePeriod(const CGlobalMember& s) {
    SystemTime period;
    period.wYear = s.GetShowModeHistoryYear();
    period.wMonth = s.GetShowModeHistoryMonth();
    period.wDay = s.GetShowModeHistoryDay();
    period.wHour = s.GetShowModeHistoryHour();
    period.wMinute = s.GetShowModeHistoryMinute();
    period.wSecond = s.GetShowModeHistorySecond();
    return period;
}

} // namespace

// Builds the "humidity  temperature" text for a map box. Either part is left out when its value is
// not finite or is at an error level, so a sensor with no reading gives an empty string.
QString MapValuesText(double humidity, double celsius, TemperatureUnit unit) {
    // As in the table: at or above these a sensor reports an error, and the device list
    // keeps 101 until a first reading.
    QString text;
    // For example, 101, the device list's placeholder, gives no humidity part, while 45.26 gives
    // Fixed1's text followed by " %".
    if (std::isfinite(humidity) && humidity < 99.9) text = Fixed1(humidity) + QStringLiteral(" %");
    // The space is put before the last character of TemperatureText's result, so this relies on
    // that text ending in a one-character unit sign.
    if (std::isfinite(celsius) && celsius < 80.0) {
        QString t = TemperatureText(celsius, unit);
        t.insert(t.size() - 1, u' '); // before the unit sign, as after the percentage
        // The two parts are joined by a space only when there is a humidity part, so a temperature
        // on its own has no leading space.
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + t;
    }
    return text;
}

// The acquisition object gets this window as its AcquisitionEvents, so readings, lights and
// condition changes come back through the overrides below, on its threads. Nothing starts here:
// threads and timers wait for InitDialog.
CAppForNimbo1Dlg::CAppForNimbo1Dlg(CAppForNimbo1App& app, QWidget* parent)
    : QMainWindow(parent), m_app(app),
      m_acquisition(std::make_unique<CAcquisition>(app.Settings(), app.Database(), app.DatabaseLock(),
                                                   app.Net(), app.Protocol(),
                                                   static_cast<AcquisitionEvents*>(this))),
      m_alarmMail(std::make_unique<StationAlarmMail>(app.Settings(), app.Database(), g_MailSender)),
      m_mqtt(std::make_unique<StationMqtt>(app.Database(), app.DatabaseLock(),
                                           app.Settings().GetSettingsFolder())),
      m_pending(std::make_unique<PendingSensors>()) {
    setWindowTitle(QStringLiteral("Hygrolog"));
    resize(1024, 700);
    // Built before the status bar, which takes m_lightOff for both lights.
    m_lightOn = Light(QColor(40, 200, 60));
    m_lightOff = Light(QColor(120, 120, 120));

    m_area = new MainArea(this);
    setCentralWidget(m_area);
    // The wheel does nothing anywhere in the window.
    qApp->installEventFilter(this);
    BuildMenus();
    InitStatusBarCtrl();

    // Ticks once a second after InitDialog starts it. m_closing makes a timeout that is already
    // queued do nothing once StopWork has run.
    m_pollTimer = new QTimer(this);
    connect(m_pollTimer, &QTimer::timeout, this, [this] {
        if (m_closing) return;
        // Before the tick: the sensor list is read while no answers are coming in.
        m_mqtt->Sync();
        m_acquisition->OnTimerTick();
    });
    // Single-shot: when it ends, the RX light goes off and both flags are cleared, so the next
    // FlashLight call may post again.
    m_rxTimer = new QTimer(this);
    m_rxTimer->setSingleShot(true);
    connect(m_rxTimer, &QTimer::timeout, this, [this] {
        m_rxLight->setPixmap(m_lightOff);
        m_rxLit = false;
        m_rxBusy = false;
    });
    m_txTimer = new QTimer(this);
    m_txTimer->setSingleShot(true);
    connect(m_txTimer, &QTimer::timeout, this, [this] {
        m_txLight->setPixmap(m_lightOff);
        m_txLit = false;
        m_txBusy = false;
    });
    // Refreshes the condition counts and warnings every 30 s, between the changes that
    // ConditionChanged reports.
    m_conditionTimer = new QTimer(this);
    connect(m_conditionTimer, &QTimer::timeout, this, [this] {
        if (!m_closing) UpdateConditions();
    });
    // Fires once, 200 ms after InitDialog. m_firstShowDone keeps FirstShowAll from running a
    // second time.
    m_firstShowTimer = new QTimer(this);
    m_firstShowTimer->setSingleShot(true);
    connect(m_firstShowTimer, &QTimer::timeout, this, [this] {
        if (!m_firstShowDone && !m_closing) {
            m_firstShowDone = true;
            FirstShowAll();
        }
    });
}

CAppForNimbo1Dlg::~CAppForNimbo1Dlg() = default;

void CAppForNimbo1Dlg::BuildMenus() {
    QMenu* setting = menuBar()->addMenu(QStringLiteral("Setting"));
    // m_viewActions holds the three items that apply only to the map view (Display Mode, map file
    // Open and Create). ChangeToViewModeTable disables them and ChangeToViewModeMap enables them
    // again.
    m_viewActions[0] = setting->addAction(QStringLiteral("Display Mode"));
    connect(m_viewActions[0], &QAction::triggered, this, [this] { On12(); });
    QMenu* sensor = setting->addMenu(QStringLiteral("Setting Sensor"));
    QAction* getIp = sensor->addAction(QStringLiteral("Get IP && Connection"));
    QAction* add = sensor->addAction(QStringLiteral("Add Sensor"));
    connect(getIp, &QAction::triggered, this, [this] { OnSettingsensorGetipconnection(); });
    connect(add, &QAction::triggered, this, [this] { OnAppendOneSensor(); });
    QMenu* mapFile = setting->addMenu(QStringLiteral("Map File"));
    m_viewActions[1] = mapFile->addAction(QStringLiteral("Open"));
    m_viewActions[2] = mapFile->addAction(QStringLiteral("Create"));
    connect(m_viewActions[1], &QAction::triggered, this, [this] { OnOpenamapfileOpenfile(); });
    connect(m_viewActions[2], &QAction::triggered, this, [this] { OnOpenamapfileCreatefile(); });

    QMenu* view = menuBar()->addMenu(QStringLiteral("View"));
    QMenu* mode = view->addMenu(QStringLiteral("Mode"));
    m_mapAction = mode->addAction(QStringLiteral("Map"));
    m_tableAction = mode->addAction(QStringLiteral("Table"));
    // The two mode items are checkable but not in an action group. Both call the same toggle, and
    // ChangeToViewModeMap and ChangeToViewModeTable set their check marks afterwards.
    m_mapAction->setCheckable(true);
    m_tableAction->setCheckable(true);
    connect(m_mapAction, &QAction::triggered, this, [this] { OnSettingMap(); });
    connect(m_tableAction, &QAction::triggered, this, [this] { OnSettingTable(); });
    m_dewPointAction = view->addAction(QStringLiteral("Dew Point"));
    m_dewPointAction->setCheckable(true);
    // The initial check is set before connect, so starting up does not fire the toggled handler or
    // save anything.
    m_dewPointAction->setChecked(m_app.Settings().GetShowDewPoint());
    connect(m_dewPointAction, &QAction::toggled, this, [this](bool shown) {
        m_app.Settings().SetShowDewPoint(shown);
        m_app.Settings().SaveViewMode();
        // Before InitDialog the table is null, so a toggle then only stores the setting.
        if (m_table) m_table->SetDewPointShown(shown);
    });
    m_mapValuesAction = view->addAction(QStringLiteral("Values on Map"));
    m_mapValuesAction->setCheckable(true);
    m_mapValuesAction->setChecked(m_app.Settings().GetShowMapValues());
    connect(m_mapValuesAction, &QAction::toggled, this, [this](bool shown) {
        m_app.Settings().SetShowMapValues(shown);
        m_app.Settings().SaveViewMode();
        if (m_map) m_map->SetValuesShown(shown);
    });
    m_legendAction = view->addAction(QStringLiteral("Legend"));
    m_legendAction->setCheckable(true);
    m_legendAction->setChecked(m_app.Settings().GetShowLegend());
    connect(m_legendAction, &QAction::toggled, this, [this](bool shown) {
        m_app.Settings().SetShowLegend(shown);
        m_app.Settings().SaveViewMode();
        if (m_charts) m_charts->SetLegendShown(shown);
    });
    QMenu* unitMenu = view->addMenu(QStringLiteral("Temperature Unit"));
    // The group keeps the two unit items exclusive. m_unitActions[0] is °C and [1] is °F.
    auto* units = new QActionGroup(unitMenu);
    for (TemperatureUnit unit : {TemperatureUnit::Celsius, TemperatureUnit::Fahrenheit}) {
        QAction* a = unitMenu->addAction(unit == TemperatureUnit::Celsius ? QStringLiteral("\u00B0C")
                                                                          : QStringLiteral("\u00B0F"));
        a->setCheckable(true);
        a->setActionGroup(units);
        a->setChecked(m_app.Settings().GetTemperatureUnit() == unit);
        m_unitActions[unit == TemperatureUnit::Celsius ? 0 : 1] = a;
        // triggered, not toggled: only a user choice saves the unit, never the setChecked calls.
        connect(a, &QAction::triggered, this, [this, unit] { SetTemperatureUnit(unit); });
    }

    QMenu* tool = menuBar()->addMenu(QStringLiteral("Tool"));
    QAction* alarmMail = tool->addAction(QStringLiteral("Alarm Mail"));
    connect(alarmMail, &QAction::triggered, this, [this] { OnToolAlarmMail(); });
    QAction* mqtt = tool->addAction(QStringLiteral("MQTT..."));
    connect(mqtt, &QAction::triggered, this, [this] { OnToolMqtt(); });
    QAction* exportData = tool->addAction(QStringLiteral("Export Data..."));
    connect(exportData, &QAction::triggered, this, [this] { OnToolExportData(); });
    QAction* report = tool->addAction(QStringLiteral("Report..."));
    connect(report, &QAction::triggered, this, [this] { RunReport(m_app, this); });

    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    QAction* clear = help->addAction(QStringLiteral("Clear History Data"));
    connect(clear, &QAction::triggered, this, [this] {
        // ClearHistoryData gets two callbacks. endWindow closes the window, so the settings are
        // saved through closeEvent, which runs StopWork once more.
        ClearHistoryHooks hooks;
        // Nothing may write history while the folders are being deleted.
        hooks.stopWork = [this] { StopWork(); };
        hooks.endWindow = [this] { close(); };
        ClearHistoryData(m_app, this, hooks);
    });
    QAction* about = help->addAction(QStringLiteral("About Version"));
    connect(about, &QAction::triggered, this, [this] {
        AboutDialog dlg(this);
        dlg.exec();
    });
}

// Stores and saves the unit, then moves the check mark to the matching menu item. It pushes the
// unit to the table and charts and re-reads the map texts from the database in the new unit.
void CAppForNimbo1Dlg::SetTemperatureUnit(TemperatureUnit unit) {
    m_app.Settings().SetTemperatureUnit(unit);
    m_app.Settings().SaveViewMode();
    if (QAction* a = TemperatureUnitAction(unit)) a->setChecked(true);
    if (m_table) m_table->SetTemperatureUnit(unit);
    if (m_charts) m_charts->SetTemperatureUnit(unit);
    RefreshMapValues();
}

// Does nothing before InitDialog has created the map.
void CAppForNimbo1Dlg::SetMapBoxState(int index, map::BoxState state) {
    if (!m_map) return;
    m_map->Boxes().SetState(index, state);
    m_map->update();
}

namespace {
// Only hour and minute, zero-padded: a failure since 9:05 gives "sensor error since 09:05". The
// date is not shown.
QString FailingText(const SystemTime& since) {
    return QStringLiteral("sensor error since %1:%2")
        .arg(since.wHour, 2, 10, QChar('0'))
        .arg(since.wMinute, 2, 10, QChar('0'));
}

// A failing sensor looks like a silent one: neither gives readings to trust.
map::BoxState BoxStateOf(SensorCondition c) {
    // Normal, and any value not listed, fall through to the normal box state.
    switch (c) {
    case SensorCondition::Alarm:
        return map::BoxState::Alarm;
    case SensorCondition::Failing:
    case SensorCondition::Silent:
        return map::BoxState::Silent;
    case SensorCondition::Normal:
        break;
    }
    return map::BoxState::Normal;
}
} // namespace

// Uses the row values (rowH, rowT), the ones the table shows, so the map box and the table row
// agree. It runs on the GUI thread, posted by ReadingStored.
void CAppForNimbo1Dlg::ShowReadingOnMap(const StoredReading& r) {
    if (!m_map) return;
    m_map->Boxes().SetValuesText(
        r.index, MapValuesText(r.rowH, r.rowT, m_app.Settings().GetTemperatureUnit()).toStdString());
    m_map->Boxes().SetState(r.index, BoxStateOf(r.verdict.condition));
    m_map->update();
}

// Re-reads every box's current reading under the database lock. The count is the smaller of the
// box count and the in-use sensor count, so neither boxes nor sensors without a partner are
// touched.
void CAppForNimbo1Dlg::RefreshMapValues() {
    if (!m_map) return;
    MapBoxes& boxes = m_map->Boxes();
    const TemperatureUnit unit = m_app.Settings().GetTemperatureUnit();
    ReadUnderLock(m_app.DatabaseLock(), "map values", [&] {
        const CWiFiSensorDatabase& db = m_app.Database();
        const int count = std::min(static_cast<int>(boxes.Boxes().size()), InUseSensorCount(db));
        for (int i = 0; i < count; ++i)
            boxes.SetValuesText(
                i, MapValuesText(GetReadingHumidity(db, i, NAN), GetReadingTemperature(db, i, NAN), unit)
                       .toStdString());
    });
    // Repainted after the lock is released.
    m_map->update();
}

// From left to right: the RX and TX lights (50 px each), the mail failure label, which takes the
// spare width, and the condition counts as a permanent widget on the right. The tray icon is made
// only when a system tray exists; otherwise m_tray stays null and ConditionChanged checks for
// that.
void CAppForNimbo1Dlg::InitStatusBarCtrl() {
    QStatusBar* bar = statusBar();
    bar->setFixedHeight(kStatusBarHeight);
    bar->setSizeGripEnabled(false);
    // The icon label is written through the reference into m_rxLight or m_txLight, which
    // FlashLight and the light timers use later.
    auto makeLight = [&](const QString& text, QLabel*& icon) {
        auto* box = new QWidget(bar);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(4, 0, 4, 0);
        row->setSpacing(4);
        icon = new QLabel(box);
        icon->setPixmap(m_lightOff);
        row->addWidget(icon);
        row->addWidget(new QLabel(text, box));
        box->setFixedWidth(50);
        bar->addWidget(box);
    };
    makeLight(QStringLiteral("RX"), m_rxLight);
    makeLight(QStringLiteral("TX"), m_txLight);
    // The last alarm mail's failure stays in sight until a mail goes out again.
    auto* mailStatus = new QLabel(bar);
    mailStatus->setObjectName(QStringLiteral("mailStatus"));
    // Shown only while alarms are not going out: it must catch the eye.
    mailStatus->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold;"));
    bar->addWidget(mailStatus, 1);
    m_conditionStatus = new QLabel(bar);
    m_conditionStatus->setObjectName(QStringLiteral("conditionStatus"));
    bar->addPermanentWidget(m_conditionStatus);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(windowIcon(), this);
        m_tray->setToolTip(QStringLiteral("Hygrolog"));
        m_tray->show();
    }
    // An empty error clears the label. The QPointer makes a queued update do nothing if the label
    // is gone by the time it runs.
    g_MailSender.SetResultHook([label = QPointer<QLabel>(mailStatus)](const std::string& error) {
        const QString text =
            error.empty() ? QString() : QStringLiteral("Alarm mail failed: ") + QString::fromStdString(error);
        // With qApp as context, the functor runs on the GUI thread, whatever thread reports the
        // mail result.
        QMetaObject::invokeMethod(qApp, [label, text] {
            if (label) label->setText(text);
        });
    });
}

// Creates all the views and reads the table and tree from the database. It then starts the
// acquisition threads and the timers, and attaches the alarm mail last. The views and m_realTime
// are built before the threads start, so the first readings already have somewhere to land.
void CAppForNimbo1Dlg::InitDialog() {
    CGlobalMember& settings = m_app.Settings();
    m_map = new map::CPicCtrl_WiFiSensor(m_area);
    m_map->setObjectName(QStringLiteral("map"));
    m_map->setFont(SymbolFont(m_map->font()));
    m_map->SetValuesShown(settings.GetShowMapValues());
    QWidget* map = m_map;
    connect(m_map, &map::CPicCtrl_WiFiSensor::released, this,
            [this](int result, double fx, double fy, QPoint pos) { OnMapReleased(result, fx, fy, pos); });
    // The history window stays hidden until a map file is opened.
    m_historyMap = new CDlgShowSdz(this);
    m_historyMap->hide();
    // Needs m_map, so it comes after the map is created.
    CreateBMPMem();
    auto* upper = new charts::ChartPane(HumidityAxis(), true, m_area);
    auto* lower = new charts::ChartPane(TemperatureAxis(settings.GetTemperatureUnit()), true, m_area);
    upper->setObjectName(QStringLiteral("humidityChart"));
    lower->setObjectName(QStringLiteral("temperatureChart"));
    // Titles carry "℃" and the full-width colon.
    upper->setFont(SymbolFont(upper->font()));
    lower->setFont(SymbolFont(lower->font()));
    // The charts only show; they take no input.
    upper->setEnabled(false);
    lower->setEnabled(false);
    m_charts = new charts::LumoCharts(upper, lower, this);
    m_charts->SetTemperatureUnit(settings.GetTemperatureUnit());
    m_charts->SetLegendShown(settings.GetShowLegend());
    // The real-time axis starts now and is spaced by the poll interval. InitLumoGraphShowMode and
    // ShowDevLineToLumo read it.
    m_realTime = std::make_unique<RealTimeAxis>(PollInterval(m_app), GetLocalTime());
    m_tree = new SensorTree(m_area);
    m_table = new SensorTable(m_area);
    m_tree->setObjectName(QStringLiteral("sensorTree"));
    m_table->setObjectName(QStringLiteral("sensorTable"));
    m_table->SetDewPointShown(m_app.Settings().GetShowDewPoint());
    m_table->SetTemperatureUnit(settings.GetTemperatureUnit());
    {
        CDatabaseLock::Guard guard(m_app.DatabaseLock());
        m_table->TableUpDate(m_app.Database());
        m_tree->TreeUpDate(m_app.Database());
    }
    connect(m_table, &SensorTable::alarmCellActivated, this, [this](int row) { OnNMDblclkList1(row); });
    connect(m_tree, &SensorTree::sensorContextMenuRequested, this,
            [this](int index, QPoint pos) { ShowSensorMenu(index, pos); });
    // Kept as plain widgets so that ChangeToViewModeMap can hand them to the main area.
    m_mapPane = map;
    m_upperPane = upper;
    m_lowerPane = lower;
    // The axis needs m_realTime and m_charts. InitLumoLine registers the curves, and
    // ShowAllDevLines loops over them through m_charts->Count().
    InitLumoGraphShowMode();
    InitLumoLine();
    m_area->SetSplitterLeft(settings.GetPictureWidth());
    m_area->onSplitterReleased = [this](int x) {
        m_app.Settings().SetPictureWidth(x);
        m_app.Settings().SavePictureWidth();
    };
    ApplyViewMode();
    // History curves are loaded only in the map view, the only view that shows the charts.
    if (ViewMode() == 0) ShowAllDevLines();

    m_acquisition->StartTimerWorkThread();
    connect(m_table, &SensorTable::historyButtonClicked, this, [this](int row) { OnKXTableBtnCLick(row); });
    // Poll every 1 s, conditions every 30 s, first show after 200 ms.
    m_pollTimer->start(1000);
    m_conditionTimer->start(30000);
    m_firstShowTimer->start(200);
    // MQTT gets its settings before the receive-check thread starts delivering readings to it.
    ApplyMqtt();
    m_acquisition->StartCheckReceiveDataThread();
    // Detached in StopWork, and at the latest before the tracker goes.
    m_alarmMail->Attach(m_acquisition->Alarms());
}

// Restores the saved outer rectangle once the window has a frame. An all-zero rectangle means
// nothing was saved. For example, saved 1040×740 with a frame adding 16×40 gives a 1024×700
// client, which is accepted because it is over 200×150; a smaller result keeps the constructor's
// size.
void CAppForNimbo1Dlg::FirstShowAll() {
    const CGlobalMember& s = m_app.Settings();
    if (s.GetLeft() != 0 || s.GetTop() != 0 || s.GetWidth() != 0 || s.GetHeight() != 0) {
        // The saved rectangle is the outer one (frame included).
        const QSize frameExtra = frameGeometry().size() - size();
        const QSize client(s.GetWidth() - frameExtra.width(), s.GetHeight() - frameExtra.height());
        if (client.width() > 200 && client.height() > 150) {
            move(s.GetLeft(), s.GetTop());
            resize(client);
        }
    }
    // The view is laid out again once the window has its restored size.
    ApplyViewMode();
    UpdateMapBoxes();
    // The mail sender starts here with the stored alarm-mail settings, not at construction.
    g_MailSender.SetSettings(m_app.Settings().GetAlarmMailInfo());
    g_MailSender.Start();
    CheckAllDevFolder();
}

// m_mapPicture is cleared first, so it holds bytes only after a successful unpack. With no picture
// path, the built-in plan is used. Otherwise the packed copy in the data folder is read, and a
// missing file or a failed unpack leaves an empty picture.
void CAppForNimbo1Dlg::CreateBMPMem() {
    m_mapPicture.clear();
    if (m_app.Settings().GetPicturePath().empty()) {
        m_map->LoadBuiltIn();
        return;
    }
    const std::filesystem::path packed = m_app.Settings().GetDataPath() / kPackedPictureName;
    if (!std::filesystem::exists(packed) || UncompressFileToBmp(packed) != 1) m_map->SetPicture({});
}

// Returns 1 when the map takes the unpacked picture, 0 when there are no bytes, and -1 when the
// map rejects them. The wait cursor is restored before any message box appears.
int CAppForNimbo1Dlg::UncompressFileToBmp(const std::filesystem::path& packed) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    UnpackResult unpacked = UnpackFile(packed);
    QApplication::restoreOverrideCursor();
    // The unpack's own message is shown whenever it reports failure, even if some bytes came back.
    if (!unpacked) ShowMessage(unpacked.message);
    if (unpacked.bytes.empty()) return 0;
    if (m_map->AttachBmpFile(unpacked.bytes) == 0) return -1;
    // The bytes are kept so that OnOpenamapfileCreatefile can bundle the same picture into a map
    // file.
    m_mapPicture = std::move(unpacked.bytes);
    return 1;
}

// Returns 0 for an empty or missing path, or when packing fails (its message is shown). Otherwise
// it returns UncompressFileToBmp's 1 or -1 for the packed copy.
int CAppForNimbo1Dlg::CreateBMPMemForOpenBMP(const std::filesystem::path& picture) {
    // The chosen picture is kept packed beside the settings, so the map survives the
    // original being moved or deleted.
    const std::filesystem::path packed = m_app.Settings().GetDataPath() / kPackedPictureName;
    if (picture.empty() || !std::filesystem::exists(picture)) return 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const CheckResult packing = PmqFile(picture, packed);
    QApplication::restoreOverrideCursor();
    if (!packing) {
        ShowMessage(packing.message);
        return 0;
    }
    return UncompressFileToBmp(packed);
}

// Clears the stored picture path as well, so a later CreateBMPMem falls back to the built-in plan.
void CAppForNimbo1Dlg::ClearBmpInMem() {
    m_mapPicture.clear();
    m_map->SetPicture({});
    m_app.Settings().SetPicturePath({});
}

// Adds boxes only for sensors beyond the current box count, so existing boxes keep their place.
// The count is also limited by the picture table's rows. For example, 3 boxes with 5 sensors and 5
// rows adds boxes 3 and 4.
void CAppForNimbo1Dlg::UpdateMapBoxes() {
    if (!m_map) return;
    MapBoxes& boxes = m_map->Boxes();
    ReadUnderLock(m_app.DatabaseLock(), "map boxes", [&] {
        CWiFiSensorDatabase& db = m_app.Database();
        CTable_WiFiSensorDB* pic = db.GetPicDB();
        const int count = std::min(InUseSensorCount(db), pic->GetRowCount());
        for (int i = static_cast<int>(boxes.Boxes().size()); i < count; ++i) {
            // CurveInfo reads the database, which is why it runs inside the locked section.
            const charts::SensorCurveInfo info = CurveInfo(i);
            const MapPosition at = GetSensorPosition(db, i);
            boxes.AddDev(i, info.name.toStdString(), at.x, at.y, info.colour.red(), info.colour.green(),
                         info.colour.blue());
        }
    });
    RefreshMapValues();
}

// Width = area height × ratio, at least 1. For example, a height of 470 with 227.0 / 470.0 gives
// 227. The width is saved and set as the splitter position, and picture mode 2 is stored with it.
void CAppForNimbo1Dlg::FitMapWidth(double widthPerHeight) {
    const int mapHeight = std::max(1, m_area->height());
    const int width = std::max(1, static_cast<int>(mapHeight * widthPerHeight));
    m_app.Settings().SetPictureWidth(width);
    m_app.Settings().SavePictureWidth();
    m_area->SetSplitterLeft(width);
    m_app.Settings().SetReadPictureMode(2);
    m_app.Settings().SavePictureInfo();
    m_area->DockPane();
}

// Three cases. An empty path means the built-in plan. A map-file path opens in the history window
// and leaves the live map alone. Any other path is packed and loaded as the map picture. Cancel
// only repaints.
void CAppForNimbo1Dlg::OnOpenamapfileOpenfile() {
    CDlgSetPicturePath dlg(this);
    if (dlg.exec() != QDialog::Accepted) {
        update();
        return;
    }
    const QString path = dlg.GetPath();
    CGlobalMember& s = m_app.Settings();
    if (path.isEmpty()) {
        ClearBmpInMem();
        CreateBMPMem();
        FitMapWidth(227.0 / 470.0);
    } else if (IsMapFilePath(path)) {
        if (m_historyMap->SetInfo(path)) {
            m_historyMap->show();
            m_historyMap->raise();
            m_historyMap->update();
        }
    } else {
        // ClearBmpInMem also empties the stored path, so on failure below, CreateBMPMem loads the
        // built-in plan.
        ClearBmpInMem();
        if (const int loaded = CreateBMPMemForOpenBMP(path.toStdString()); loaded != 1) {
            // Packing and unpacking say what failed; a picture nobody can decode does not.
            if (loaded < 0) ShowMessage(std::string("File is error!"));
            CreateBMPMem(); // back to the built-in plan rather than an empty map
            update();
            return;
        }
        // The path is stored only once the picture has loaded.
        s.SetPicturePath(path.toStdU16String());
        // The splitter is fitted to the loaded picture's width-to-height ratio.
        FitMapWidth(m_map->GetXDividedYValue());
    }
    update();
}

// Saves the settings and the window rectangle first, then writes all sensors and the checksum
// under the lock. Only after that does it ask where to save. CreateMapFile bundles the settings
// with m_mapPicture, which is empty when the built-in plan is in use.
void CAppForNimbo1Dlg::OnOpenamapfileCreatefile() {
    CGlobalMember& s = m_app.Settings();
    // The map file bundles the settings as they are now.
    s.SetLocalIp(m_app.Net().GetLocalIP());
    s.SaveDataPath();
    const QRect r = frameGeometry();
    s.SaveWmdPos(r.left(), r.top(), r.width(), r.height());
    s.SaveOtherInfo();
    // The map file must bundle the sensors as they are, not as last saved.
    const bool saved = WithDatabaseLock(m_app.DatabaseLock(), "map file", [&] {
        m_app.SaveAllDev();
        m_app.SaveMd5();
    });
    // Any false result from WithDatabaseLock stops here, before the file dialog.
    if (!saved) {
        ShowMessage(std::string("Failed!"));
        update();
        return;
    }
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Save map"), QString(),
                                                        QStringLiteral("sdz(*.sdz)"));
    if (chosen.isEmpty()) {
        update();
        return;
    }
    const std::filesystem::path target = MapFileTarget(chosen.toStdString());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const CheckResult created = CreateMapFile(s.GetSettingsPath(), m_mapPicture, target);
    QApplication::restoreOverrideCursor();
    ShowMessage(created ? std::string("Success to create filie!") : created.message);
    update();
}

// The dialog starts from the current settings. ApplyMailSettings stores them under the database
// lock, and a message is shown only when its report says busy.
void CAppForNimbo1Dlg::OnToolAlarmMail() {
    CGlobalMember& s = m_app.Settings();
    const CAlarmMailInfo current = s.GetAlarmMailInfo(); // only this thread writes it
    CDlgAlarmMail dlg(this);
    dlg.SetInfo(current);
    if (dlg.exec() != QDialog::Accepted) return;
    const ChangeReport stored = ApplyMailSettings(m_app.DatabaseLock(), s, g_MailSender, dlg.Info(), Hooks());
    if (stored.busy) ShowMessage(stored.message);
}

// After a successful store, ApplyMqtt hands the new settings to the MQTT side. A busy report
// leaves it on the old ones.
void CAppForNimbo1Dlg::OnToolMqtt() {
    CGlobalMember& s = m_app.Settings();
    CDlgMqtt dlg(this);
    dlg.SetInfo(s.GetMqttSettings()); // only this thread writes it
    if (dlg.exec() != QDialog::Accepted) return;
    const ChangeReport stored = ApplyMqttSettings(m_app.DatabaseLock(), s, dlg.Info(), Hooks());
    if (stored.busy) {
        ShowMessage(stored.message);
        return;
    }
    ApplyMqtt();
}

// 0 is the map view and 1 the table view. ApplyViewMode treats any nonzero value as the table.
int CAppForNimbo1Dlg::ViewMode() const {
    return m_app.Settings().GetViewMode();
}

void CAppForNimbo1Dlg::ApplyViewMode() {
    if (ViewMode() == 0)
        ChangeToViewModeMap();
    else
        ChangeToViewModeTable();
}

// The map and the charts are shown only when all three panes exist, which is not the case before
// InitDialog.
void CAppForNimbo1Dlg::ChangeToViewModeMap() {
    QWidget* map = m_mapPane;
    QWidget* upper = m_upperPane;
    QWidget* lower = m_lowerPane;
    for (QAction* a : m_viewActions)
        a->setEnabled(true);
    m_mapAction->setChecked(true);
    m_tableAction->setChecked(false);
    if (m_tree) m_tree->hide();
    if (m_table) m_table->hide();
    m_area->SetMapView(true);
    if (map && upper && lower) {
        map->show();
        upper->show();
        lower->show();
        m_area->SetViews(map, upper, lower);
    }
    m_area->update();
}

// Column widths are updated after the table has been shown and placed.
void CAppForNimbo1Dlg::ChangeToViewModeTable() {
    QWidget* map = m_mapPane;
    QWidget* upper = m_upperPane;
    QWidget* lower = m_lowerPane;
    for (QAction* a : m_viewActions)
        a->setEnabled(false);
    m_mapAction->setChecked(false);
    m_tableAction->setChecked(true);
    if (map) map->hide();
    if (upper) upper->hide();
    if (lower) lower->hide();
    m_area->SetMapView(false);
    if (m_tree && m_table) {
        m_tree->show();
        m_table->show();
        m_area->SetViews(m_tree, m_table, nullptr);
        m_table->UpdateColumnWidths();
    }
    m_area->update();
}

// Flips the stored mode between 0 and 1, then lays out the widgets for it. Entering the map view
// reloads the charts. Leaving it clears them and resets m_hiddenDay, so AddChartPoint tracks the
// day from scratch behind the table.
void CAppForNimbo1Dlg::OnSettingMap() {
    // Both items toggle: the check mark only shows the current mode. The receive check
    // reads the mode under the database lock.
    hygro::ApplyViewMode(m_app.DatabaseLock(), m_app.Settings(), ViewMode() == 0 ? 1 : 0, Hooks());
    ApplyViewMode();
    if (m_charts) {
        if (ViewMode() == 0) {
            EnterMapViewCharts();
        } else {
            m_charts->ClearAll();
            m_hiddenDay.Reset();
            m_charts->LumoGraphInvalidate();
        }
    }
    // The mode is saved after the charts have been set up for it.
    SaveViewMode(m_app.Settings());
}

// The Table item runs the same toggle as the Map item.
void CAppForNimbo1Dlg::OnSettingTable() {
    OnSettingMap();
}

// The index is kept in m_menuSelectIndex because the Edit, Delete and Move handlers take no
// argument. Moving is offered only in the map view. exec blocks until the menu closes.
void CAppForNimbo1Dlg::ShowSensorMenu(int index, const QPoint& globalPos) {
    m_menuSelectIndex = index;
    QMenu menu(this);
    QAction* edit = menu.addAction(QStringLiteral("Edit"));
    QAction* del = menu.addAction(QStringLiteral("Delete"));
    connect(edit, &QAction::triggered, this, [this] { OnRbtninpicEdit(); });
    connect(del, &QAction::triggered, this, [this] { OnRbtninpicDelete(); });
    QAction* move = menu.addAction(QStringLiteral("Move"));
    move->setEnabled(ViewMode() == 0);
    connect(move, &QAction::triggered, this, [this] { StartMoveSensor(m_menuSelectIndex); });
    menu.exec(globalPos);
}

void CAppForNimbo1Dlg::StartRxLed(int index) {
    FlashLight(true, index);
}

void CAppForNimbo1Dlg::StartTxLed(int index) {
    FlashLight(false, index);
}

// Called from worker threads. exchange(true) returns the earlier value, so while a flash is
// pending or lit, further calls post nothing and the GUI queue is not flooded. For example, a
// packet at 0 ms posts, one at 100 ms is dropped, and the timer clears busy at 500 ms. While the
// discovery dialog is open, calls for a sensor index always post, so its per-sensor indicator
// keeps up.
void CAppForNimbo1Dlg::FlashLight(bool rx, int index) {
    std::atomic<bool>& busy = rx ? m_rxBusy : m_txBusy;
    if (!(index >= 0 && m_discoveryOpen.load()) && busy.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this, rx, index] {
        if (index >= 0 && m_discovery) {
            if (rx)
                m_discovery->StartRx(index);
            else
                m_discovery->StartTx(index);
        }
        bool& lit = rx ? m_rxLit : m_txLit;
        if (lit) return; // a lit light is not re-armed: off 500 ms after it went on
        lit = true;
        (rx ? m_rxLight : m_txLight)->setPixmap(m_lightOn);
        (rx ? m_rxTimer : m_txTimer)->start(kLightMs);
    });
}

// Negative indexes are dropped. The value is posted to the GUI thread and shown only if the
// discovery dialog exists there.
void CAppForNimbo1Dlg::SetConnectLed(int index, int connected) {
    // Shown only by the discovery dialog while it is open.
    if (index < 0) return;
    QMetaObject::invokeMethod(this, [this, index, connected] {
        if (m_discovery) m_discovery->SetDevConnectValue(index, connected);
    });
}

void CAppForNimbo1Dlg::RefreshDiscoverySerial(int index, int serial) {
    QMetaObject::invokeMethod(this, [this, index, serial] {
        if (m_discovery) m_discovery->SetSerial(index, serial);
    });
}

void CAppForNimbo1Dlg::SetTimerFlags(int enabled) {
    m_acquisition->SetTimerFlags(enabled);
}

void CAppForNimbo1Dlg::SetDevConnectValue(int index, int connected) {
    SetConnectLed(index, connected);
}

// Called on the acquisition side. MQTT gets the reading on that thread, and the rest is posted
// with a copy of r. Scrolling comes before the new point, so the axis has already moved to the new
// poll.
void CAppForNimbo1Dlg::ReadingStored(const StoredReading& r) {
    m_mqtt->ReadingStored(r);
    QMetaObject::invokeMethod(this, [this, r] {
        // Each stored reading marks that sensor as connected in the discovery dialog.
        if (m_discovery) m_discovery->SetDevConnectValue(r.index, 1);
        if (r.scroll) ScrollCharts(r.poll);
        if (r.livePoint) AddChartPoint(r.index, r.poll, r.h, r.t);
        if (m_table) {
            m_table->SetReadingCells(r.index, QString::fromStdString(r.timeText), r.rowH, r.rowT, r.alarm);
            // Error values keep coming from a failing sensor: its warning stays.
            if (r.verdict.condition == SensorCondition::Failing)
                m_table->SetWarning(r.index, FailingText(r.verdict.failingSince));
        }
        ShowReadingOnMap(r);
    });
}

// Only in the table view and for a row in range. The alarm state and the name are read under the
// lock, and rows with no alarm (state 0 or less) open nothing.
void CAppForNimbo1Dlg::OnNMDblclkList1(int row) {
    if (m_closing || ViewMode() != 1 || !m_table || row < 0 || row >= m_table->rowCount()) return;
    int alarm = 0;
    std::string name;
    ReadUnderLock(m_app.DatabaseLock(), "alarm state", [&] {
        alarm = GetAlarmState(m_app.Database(), row);
        name = GetSensorName(m_app.Database(), row);
    });
    if (alarm <= 0) return;

    CDlgAllErrorData dlg(m_app, this);
    dlg.SetInfo(row);
    dlg.exec();
    AlarmListOutcome outcome = dlg.Outcome();
    // With one mail line per episode, seeing the list acknowledges the episode: the rest
    // of it stays quiet, and what came while the list was open is seen too.
    AlarmTracker& tracker = m_acquisition->Alarms();
    if (m_app.Settings().GetAlarmMailInfo().lines == MailLines::PerEpisode && tracker.Acknowledge(name))
        outcome.wholeEpisode = true;
    // ApplyAlarmOutcome writes the outcome under its hooks. A busy report is shown as a message.
    const ChangeReport applied = ApplyAlarmOutcome(Tables(), Store(), row, outcome, Hooks());
    if (applied.busy) ShowMessage(applied.message);
}

// The alarm mail hears of the change on the caller's thread. The tray balloon and the counts are
// posted to the GUI thread.
void CAppForNimbo1Dlg::ConditionChanged(const ConditionNews& news) {
    m_alarmMail->ConditionChanged(news);
    QMetaObject::invokeMethod(this, [this, news] {
        if (m_closing) return;
        using Kind = ConditionNews::Kind;
        const QString name = QString::fromStdString(news.name);
        // Only the starts of an alarm, a silence or a sensor error raise a balloon, and only an
        // alarm gets the warning icon.
        if (m_tray && (news.kind == Kind::EpisodeStarted || news.kind == Kind::SilenceStarted ||
                       news.kind == Kind::FailingStarted)) {
            const QString what = news.kind == Kind::EpisodeStarted   ? QStringLiteral("alarm")
                                 : news.kind == Kind::SilenceStarted ? QStringLiteral("silent")
                                                                     : QStringLiteral("sensor error");
            m_tray->showMessage(QStringLiteral("Hygrolog"), name + QStringLiteral(": ") + what,
                                news.kind == Kind::EpisodeStarted ? QSystemTrayIcon::Warning
                                                                  : QSystemTrayIcon::Information);
        }
        UpdateConditions();
    });
}

// Empty before the status bar exists.
QString CAppForNimbo1Dlg::ConditionStatus() const {
    return m_conditionStatus ? m_conditionStatus->text() : QString();
}

// Takes a snapshot of the names and last times under the lock, then works without it. The lock is
// tried for at most 50 ms. The counts go to the status label and the window title, the box states
// go to the map by sensor index, and warnings go to the table rows.
void CAppForNimbo1Dlg::UpdateConditions() {
    struct Row {
        std::string name;
        SystemTime last;
    };
    std::vector<Row> rows;
    {
        // A busy table only delays the counts to the next change or tick.
        CDatabaseLock::Guard guard(m_app.DatabaseLock(), std::chrono::milliseconds(50));
        if (!guard.owns()) return;
        CWiFiSensorDatabase& db = m_app.Database();
        for (int i = 0; i < InUseSensorCount(db); ++i)
            rows.push_back({GetSensorName(db, i), GetLastTime(db, i)});
    }
    AlarmTracker& tracker = m_acquisition->Alarms();
    std::vector<std::string> names;
    for (const Row& r : rows)
        names.push_back(r.name);
    const QString status = QString::fromStdString(StatusText(tracker.Counts(names)));
    if (m_conditionStatus) m_conditionStatus->setText(status);
    setWindowTitle(QStringLiteral("Hygrolog \u2014 ") + status);
    if (m_map) {
        for (int i = 0; i < static_cast<int>(names.size()); ++i)
            m_map->Boxes().SetState(i, BoxStateOf(tracker.Condition(names[static_cast<std::size_t>(i)])));
        m_map->update();
    }
    if (!m_table) return;
    const std::time_t now = std::time(nullptr);
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        // Silence takes precedence over failure. Rows in neither condition get no warning from
        // here.
        if (tracker.SilentSince(rows[static_cast<std::size_t>(i)].name)) {
            const SystemTime& last = rows[static_cast<std::size_t>(i)].last;
            // A zero year means no reading time, which gives 0 minutes. Otherwise, for example,
            // last 10:00 and now 10:45 give 45.
            const std::optional<std::time_t> at = last.wYear ? ToTimeT(last) : std::nullopt;
            m_table->SetWarning(i, QString::fromStdString(SilenceText(at ? (now - *at) / 60 : 0)));
        } else if (const auto since = tracker.FailingSince(rows[static_cast<std::size_t>(i)].name)) {
            m_table->SetWarning(i, FailingText(*since));
        }
    }
}

int CAppForNimbo1Dlg::SendAlarmMail(int index, const SystemTime& poll, double h, double t) {
    // Receive-check thread, database lock held: the name is read there.
    return m_alarmMail->AlarmReading(index, poll, h, t);
}

// Reads the database, so the caller must hold the lock, as every caller here does. Colour channels
// are clamped, so 300 becomes 255 and -5 becomes 0. A curve counts as shown only when the stored
// flag is exactly 1.
charts::SensorCurveInfo CAppForNimbo1Dlg::CurveInfo(int index) {
    CWiFiSensorDatabase& db = m_app.Database();
    auto channel = [](int v) { return std::clamp(v, 0, 255); };
    const SensorColour colour = GetSensorColour(db, index);
    charts::SensorCurveInfo info;
    info.name = QString::fromStdString(GetSensorName(db, index));
    info.colour = QColor(channel(colour.r), channel(colour.g), channel(colour.b));
    info.shown = GetSensorShow(db, index) == 1;
    return info;
}

// The curve list is collected under the lock and handed to the charts after it is released.
void CAppForNimbo1Dlg::InitLumoLine() {
    std::vector<charts::SensorCurveInfo> sensors;
    ReadUnderLock(m_app.DatabaseLock(), "chart curves", [&] {
        for (int i = 0; i < InUseSensorCount(m_app.Database()); ++i)
            sensors.push_back(CurveInfo(i));
    });
    m_charts->InitLumoLine(sensors);
}

// The real-time mode uses the live axis. Every other mode gets a fixed axis from the mode, the
// poll interval and the live axis start.
void CAppForNimbo1Dlg::InitLumoGraphShowMode() {
    const CGlobalMember& s = m_app.Settings();
    const int mode = s.GetShowMode();
    m_charts->SetXAxis(mode == kShowModeRealTime
                           ? m_realTime->Axis()
                           : XAxisForShowMode(mode, PollInterval(m_app), m_realTime->Start()));
}

// The lock is held only to read the flag and the folder. The files are loaded after it is
// released. An index out of range leaves show at 0 and returns.
void CAppForNimbo1Dlg::ShowDevLineToLumo(int n) {
    int show = 0;
    std::filesystem::path folder;
    ReadUnderLock(m_app.DatabaseLock(), "chart points", [&] {
        CWiFiSensorDatabase& db = m_app.Database();
        if (n < 0 || n >= InUseSensorCount(db)) return;
        show = GetSensorShow(db, n);
        folder = SensorFolder(m_app, n);
    });
    if (show != 1) return;
    const CGlobalMember& s = m_app.Settings();
    const int mode = s.GetShowMode();
    const SystemTime period = ShowModePeriod(s);
    m_charts->AddPoints(n, mode == kShowModeRealTime ? LoadRealTimePoints(folder, m_realTime->Start())
                                                     : LoadHistoryPoints(folder, mode, period));
}

// The wait cursor is restored before the repaint, once every curve has been loaded.
void CAppForNimbo1Dlg::ShowAllDevLines() {
    QApplication::setOverrideCursor(Qt::WaitCursor); // history files can be many
    for (int n = 0; n < m_charts->Count(); ++n)
        ShowDevLineToLumo(n);
    QApplication::restoreOverrideCursor();
    m_charts->LumoGraphInvalidate();
}

// A fresh real-time axis starting now replaces the one that ran while the charts were hidden.
void CAppForNimbo1Dlg::EnterMapViewCharts() {
    const SystemTime now = GetLocalTime();
    // What the table view gathered on an earlier day is not today's.
    if (m_hiddenDay.NewDay(now)) m_charts->ClearAll();
    m_hiddenDay.Reset();
    m_realTime = std::make_unique<RealTimeAxis>(PollInterval(m_app), now);
    InitLumoGraphShowMode();
    ShowAllDevLines();
}

// The dialog is prefilled with the stored mode and period. After ApplyShowMode, every curve is
// cleared and reloaded on the new axis.
void CAppForNimbo1Dlg::On12() {
    CGlobalMember& s = m_app.Settings();
    CDlgShowMode dlg(this);
    SystemTime period = ShowModePeriod(s);
    dlg.SetInfo(s.GetShowMode(), period);
    if (dlg.exec() != QDialog::Accepted) return;
    int mode = 0;
    dlg.GetInfo(mode, period);
    ApplyShowMode(m_app.DatabaseLock(), s, mode, period, Hooks());
    m_charts->ClearAll();
    InitLumoGraphShowMode();
    ShowAllDevLines();
}

// Opens one sensor's history window. Name, colour and folder are read under the lock, and a row
// out of range opens nothing. The window starts 4 minutes back: 10:02 gives 09:58.
void CAppForNimbo1Dlg::OnKXTableBtnCLick(int row) {
    QString name;
    QColor colour;
    std::filesystem::path folder;
    bool known = false;
    ReadUnderLock(m_app.DatabaseLock(), "history window", [&] {
        CWiFiSensorDatabase& db = m_app.Database();
        if (row < 0 || row >= InUseSensorCount(db)) return;
        const charts::SensorCurveInfo info = CurveInfo(row);
        name = info.name;
        colour = info.colour;
        folder = SensorFolder(m_app, row);
        known = true;
    });
    if (!known) return;
    const SystemTime start = AddMinutes(GetLocalTime(), -4);
    CDlgShowLumoGraphForTable dlg(this, m_app.Settings().GetTemperatureUnit());
    dlg.SetInfo(name, folder, colour, start.wYear, start.wMonth, start.wDay, start.wHour, start.wMinute);
    // InUseExportSensors locks again after the read above has released the lock. The entry
    // matching both folder and name becomes the window's export sensor.
    for (const ExportSensor& s : InUseExportSensors())
        if (s.folder == folder && QString::fromStdString(s.name) == name) dlg.SetExportSensor(s);
    dlg.exec();
}

// One entry per in-use sensor (number, name, folder), all read under a single lock.
std::vector<ExportSensor> CAppForNimbo1Dlg::InUseExportSensors() {
    std::vector<ExportSensor> sensors;
    ReadUnderLock(m_app.DatabaseLock(), "export", [&] {
        CWiFiSensorDatabase& db = m_app.Database();
        for (int i = 0; i < InUseSensorCount(db); ++i)
            sensors.push_back({GetSensorNumber(db, i), GetSensorName(db, i), SensorFolder(m_app, i)});
    });
    return sensors;
}

void CAppForNimbo1Dlg::OnToolExportData() {
    const SystemTime now = GetLocalTime();
    // The export dialog's default range is the last 24 hours.
    ExportData(this, InUseExportSensors(), AddMinutes(now, -24 * 60), now);
}

// With mode 1 and a shown sensor, only the colour changes. Otherwise the curve is cleared and
// recoloured, and it is reloaded only when it is shown and the map view is active.
void CAppForNimbo1Dlg::LumoGraphUpDate(int n, int mode) {
    if (!m_charts || n < 0 || n >= m_charts->Count()) return;
    int show = 0;
    charts::SensorCurveInfo info;
    ReadUnderLock(m_app.DatabaseLock(), "chart update", [&] {
        info = CurveInfo(n);
        show = GetSensorShow(m_app.Database(), n);
    });
    m_charts->SetShown(n, show == 1);
    if (show != 0 && mode == 1) {
        m_charts->SetColour(n, info.colour);
    } else {
        m_charts->ClearDevLumoLine(n);
        m_charts->SetColour(n, info.colour);
        if (show == 1 && ViewMode() == 0) ShowDevLineToLumo(n);
    }
    m_charts->LumoGraphInvalidate();
}

// Acts only in the map view in real-time mode. When OnReading reports a clear, every curve is
// emptied and the axis is set again; an axis change alone only resets the axis.
void CAppForNimbo1Dlg::ScrollCharts(const SystemTime& poll) {
    if (!m_charts || !m_realTime || ViewMode() != 0 || m_app.Settings().GetShowMode() != kShowModeRealTime)
        return;
    const RealTimeAxis::Change change = m_realTime->OnReading(poll);
    if (change.clearAll) m_charts->ClearAll();
    if (change.clearAll || change.axisChanged) m_charts->SetXAxis(m_realTime->Axis());
    m_charts->LumoGraphInvalidate();
}

// Each curve keeps at most kMaxLivePoints live points, so a long session does not grow without
// end.
void CAppForNimbo1Dlg::AddChartPoint(int index, const SystemTime& poll, double h, double t) {
    if (!m_charts || m_app.Settings().GetShowMode() != kShowModeRealTime) return;
    // Behind the table view no real-time axis sees the day change.
    if (ViewMode() != 0 && m_hiddenDay.NewDay(poll)) m_charts->ClearAll();
    m_charts->AddPoints(index, LivePoints(poll, h, t));
    m_charts->KeepLast(index, kMaxLivePoints);
    m_charts->LumoGraphInvalidate();
}

void CAppForNimbo1Dlg::keyPressEvent(QKeyEvent* e) {
    // Enter and Escape never close the station.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QMainWindow::keyPressEvent(e);
}

// Only widgets whose window is this one are affected, so dialogs, which are their own windows,
// keep their wheel.
bool CAppForNimbo1Dlg::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Wheel) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->window() == this) return true;
    }
    // While m_confineToMap is set, mouse clicks on any widget of this window outside the map and
    // its children are swallowed.
    if (m_confineToMap && (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease ||
                           e->type() == QEvent::MouseButtonDblClick)) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->window() == this && m_map && w != m_map && !m_map->isAncestorOf(w)) return true;
    }
    return QMainWindow::eventFilter(watched, e);
}

// m_closing is set first, so timer callbacks and posted updates that check it do nothing from here
// on. The alarm mail is detached before the acquisition's alarm tracker can go.
void CAppForNimbo1Dlg::StopWork() {
    m_closing = true;
    m_pollTimer->stop();
    m_rxTimer->stop();
    m_txTimer->stop();
    m_firstShowTimer->stop();
    m_conditionTimer->stop();
    m_acquisition->Stop();
    m_alarmMail->Detach();
    m_mqtt->Stop();
}

// Ignored after StopWork, so a settings change during shutdown cannot start MQTT again.
void CAppForNimbo1Dlg::ApplyMqtt() {
    if (!m_closing) m_mqtt->Apply(m_app.Settings().GetMqttSettings());
}

// Work is stopped before anything is saved, so no reading is stored during the save. The window
// position and the other settings are saved only when GetSkipSave is 0. The event is always
// accepted.
void CAppForNimbo1Dlg::closeEvent(QCloseEvent* e) {
    StopWork();
    // Sensors still waiting to be placed stay known as found sensors.
    ReturnPendingAtClose(Tables(), m_app.DeviceList(), *m_pending);
    if (ViewMode() == 1 && m_table) m_table->hide();
    CGlobalMember& s = m_app.Settings();
    if (m_app.GetSkipSave() == 0) {
        s.SetLocalIp(m_app.Net().GetLocalIP());
        s.SaveDataPath();
        const QRect r = frameGeometry();
        s.SaveWmdPos(r.left(), r.top(), r.width(), r.height());
        s.SaveOtherInfo();
    }
    e->accept();
}

} // namespace hygro::ui

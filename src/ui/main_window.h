// The station's one top-level window: map view (map, splitter, humidity and temperature
// charts) or table view (tree, splitter, table), the RX/TX status lights, the menus and
// the one-second poll tick. It hosts the acquisition and receives its events.
#pragma once

#include "acq/acquisition.h"
#include "charts/chart_data.h"
#include "map/map_layout.h"
#include "report/csv_export.h"
#include "util/temperature_unit.h"

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QSystemTrayIcon;
class QTimer;

namespace hygro {
class CAppForNimbo1App;
class PendingSensors;
class StationAlarmMail;
class StationMqtt;
struct ActionHooks;
struct ChangeReport;
struct DeviceStore;
struct DeviceTables;
} // namespace hygro

namespace hygro::charts {
class ChartPane;
class LumoCharts;
struct SensorCurveInfo;
} // namespace hygro::charts

namespace hygro::map {
class CPicCtrl_WiFiSensor;
}

namespace hygro::ui {

// A reading as the map shows it under the sensor's name: "45.6 % 23.4 ℃"; a value the
// table shows as an error or as no reading (NaN, humidity from 99.9, temperature from 80)
// is left out.
QString MapValuesText(double humidity, double celsius, TemperatureUnit unit);

class CDlgGetIpAndConnect;
class CDlgShowSdz;
class MainArea;
class SensorTree;
class SensorTable;

class CAppForNimbo1Dlg : public QMainWindow, private AcquisitionEvents {
    Q_OBJECT
  public:
    static constexpr int kStatusBarHeight = 20;
    static constexpr int kSplitterWidth = 4;
    static constexpr int kLightMs = 500;

    explicit CAppForNimbo1Dlg(CAppForNimbo1App& app, QWidget* parent = nullptr);
    ~CAppForNimbo1Dlg() override;

    // Everything that needs the started network and tables: views, timers, receive check.
    void InitDialog();

    // Safe from any thread: the change is made on the window's thread.
    void StartRxLed(int index);
    void StartTxLed(int index);
    void SetConnectLed(int index, int connected);
    void SetTimerFlags(int enabled);
    // Discovery list: a known sensor's serial refreshed by a search reply (any thread).
    void RefreshDiscoverySerial(int index, int serial);

    // View mode: both menu items toggle it.
    void OnSettingTable();
    int ViewMode() const;
    bool RxLit() const { return m_rxLit; }
    bool TxLit() const { return m_txLit; }
    CAcquisition& Acquisition() { return *m_acquisition; }
    QAction* ViewDependentAction(int i) const { return m_viewActions[i]; }
    QAction* MapModeAction() const { return m_mapAction; }
    QAction* TableModeAction() const { return m_tableAction; }
    QAction* DewPointAction() const { return m_dewPointAction; }
    QAction* ValuesOnMapAction() const { return m_mapValuesAction; }
    QAction* LegendAction() const { return m_legendAction; }
    // The look of sensor index's map box; the alarm handling decides it.
    void SetMapBoxState(int index, map::BoxState state);
    // "View" > "Temperature Unit" > "°C" / "°F".
    QAction* TemperatureUnitAction(TemperatureUnit unit) const {
        return m_unitActions[unit == TemperatureUnit::Celsius ? 0 : 1];
    }
    // What the menu item does: the table, the charts and the settings follow.
    void SetTemperatureUnit(TemperatureUnit unit);
    SensorTable* Table() const { return m_table; }
    SensorTree* Tree() const { return m_tree; }
    MainArea* Area() const { return m_area; }
    charts::LumoCharts* Charts() const { return m_charts; }
    map::CPicCtrl_WiFiSensor* Map() const { return m_map; }
    // The status bar's and the title's counts, the silent and failing rows' warnings and the
    // map boxes' states from the alarm tracker, now (also every 30 s and on every change;
    // skipped while the tables stay busy).
    void UpdateConditions();
    QString ConditionStatus() const;
    CDlgShowSdz* HistoryMap() const { return m_historyMap; }

    // The context menu's "Move": sensor index follows the mouse until the next release.
    void StartMoveSensor(int index);
    int PendingCount() const;
    // The context menu's "Edit" and "Delete" for the menu-select index.
    void OnRbtninpicEdit();
    void OnRbtninpicDelete();
    void SetMenuSelectIndex(int index) { m_menuSelectIndex = index; }
    bool CursorConfined() const { return m_confineToMap; }

  protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    // Menu items and clicks.
    void OnSettingMap();
    // Double click on a sensor's alarm cell: the alarm list, then its outcome applied.
    void OnNMDblclkList1(int row);
    // "Tool" > "Alarm Mail": the mail settings, accepted only after a test mail.
    void OnToolAlarmMail();
    // "Tool" > "MQTT...": the broker settings, stored and applied to the running station.
    void OnToolMqtt();
    // "Setting" > "Display Mode": the show-mode dialog, then the charts rebuilt.
    void On12();
    // "Tool" > "Export Data...": the in-use sensors' last day, as chosen, to CSV.
    void OnToolExportData();
    // Number, name and folder of every in-use sensor, read under the lock.
    std::vector<ExportSensor> InUseExportSensors();
    // A table row's "-" button: that sensor's last five minutes.
    void OnKXTableBtnCLick(int row);
    // After sensor n was edited: mode 1 recolours only; otherwise the curves are reloaded.
    void LumoGraphUpDate(int n, int mode);
    // "Map File" > "Open": a picture for the map, or a map file for the history window.
    void OnOpenamapfileOpenfile();
    // "Map File" > "Create": the settings and the map picture bundled into a ".sdz".
    void OnOpenamapfileCreatefile();
    // Applies a release on the map (hit-test result, position as fractions).
    void OnMapReleased(int result, double fx, double fy, const QPoint& globalPos);

    // Sensor editing (sensor_editing_ui.cpp).
    // "Get IP && Connection": the discovery dialog, then the poll interval applied.
    void OnSettingsensorGetipconnection();
    // "Add Sensor": found sensors chosen, then placed on the map one by one.
    void OnAppendOneSensor();
    // A free spot on the map was clicked while sensors wait to be placed.
    void PlaceOneSensor(double fx, double fy);
    // Every sensor still waiting to be placed goes back to the found sensors.
    void EndAddSensor();
    // The edit dialog for every in-use sensor without a data folder (or for one).
    void CheckAllDevFolder();
    void CheckONeDevFolder(int i);

    // AcquisitionEvents, called on the receive-check thread.
    void SetDevConnectValue(int index, int connected) override;
    // One queued call per reading, carrying the row's cells: the GUI thread never takes the
    // tables' lock for it.
    void ReadingStored(const StoredReading& r) override;

  public:
    // The [MQTT] settings as they are now applied: publishing started, changed or stopped.
    void ApplyMqtt();
    StationMqtt& Mqtt() { return *m_mqtt; }

  private:
    int SendAlarmMail(int index, const SystemTime& poll, double h, double t) override;
    // Receive-check or poll thread: one queued call per change.
    void ConditionChanged(const ConditionNews& news) override;
    // GUI thread: a reading's values and state on the sensor's map box.
    void ShowReadingOnMap(const StoredReading& r);
    // Every box's values from the tables (after the boxes were made, a change of unit).
    void RefreshMapValues();
    // GUI thread: what a reading changes in the charts.
    void ScrollCharts(const SystemTime& poll);
    void AddChartPoint(int index, const SystemTime& poll, double h, double t);
    // Any thread: one queued call lights a light (and the discovery list's lamp of index).
    void FlashLight(bool rx, int index);

    // Closing flag, timers off, receive check stopped (logged once).
    void StopWork();
    void BuildMenus();
    void InitStatusBarCtrl();
    void FirstShowAll();
    void ChangeToViewModeMap();
    void ChangeToViewModeTable();
    void ApplyViewMode();
    void ShowSensorMenu(int index, const QPoint& globalPos);
    // Charts: the per-sensor curves, the x axes of the show mode, a sensor's points.
    charts::SensorCurveInfo CurveInfo(int index);
    void InitLumoLine();
    void InitLumoGraphShowMode();
    void ShowDevLineToLumo(int n);
    void ShowAllDevLines();
    // Map view entered: chart start = now, axes rebuilt, shown sensors loaded.
    void EnterMapViewCharts();
    // The live map picture at start: the built-in plan, or the packed copy of the chosen one.
    void CreateBMPMem();
    // The packed copy unpacked and shown as the live picture: 1, 0 when it could not be
    // read (the operator was told), -1 when its picture cannot be decoded.
    int UncompressFileToBmp(const std::filesystem::path& packed);
    // A chosen picture packed into the data folder and shown; results as above.
    int CreateBMPMemForOpenBMP(const std::filesystem::path& picture);
    // The live picture released and the stored picture path emptied.
    void ClearBmpInMem();
    // Boxes for every in-use sensor from the device tables.
    void UpdateMapBoxes();
    // Clicks outside the map are ignored while a sensor is moved or placed.
    void SetCursorMoveRect(bool confine);
    // What every action is handed: polling, the busy cursor, messages, folder checks.
    ActionHooks Hooks();
    DeviceTables Tables();
    DeviceStore Store();
    // What an action changed, shown in the tree, the table, the map boxes and the charts.
    void ApplyChanges(const ChangeReport& report);
    // Map width from the picture's proportions (after a new picture), saved as "PWidth".
    void FitMapWidth(double widthPerHeight);

    CAppForNimbo1App& m_app;
    std::unique_ptr<CAcquisition> m_acquisition;
    // After the acquisition: gone, and detached, before its tracker.
    std::unique_ptr<StationAlarmMail> m_alarmMail;
    // Fed from the receive check; stopped in StopWork, so it goes before the acquisition.
    std::unique_ptr<StationMqtt> m_mqtt;
    MainArea* m_area = nullptr;
    // The map pane (empty until its step lands) and the chart panes; owned by m_area.
    QWidget* m_mapPane = nullptr;
    map::CPicCtrl_WiFiSensor* m_map = nullptr; // the map pane
    CDlgShowSdz* m_historyMap = nullptr;       // hidden until a map file is opened
    std::vector<unsigned char> m_mapPicture;   // the chosen picture's bytes; empty: built-in
    charts::ChartPane* m_upperPane = nullptr;
    charts::ChartPane* m_lowerPane = nullptr;
    charts::LumoCharts* m_charts = nullptr;   // child QObject
    std::unique_ptr<RealTimeAxis> m_realTime; // GUI thread
    LiveDay m_hiddenDay;                      // GUI thread; the live points' day in table view
    SensorTree* m_tree = nullptr;
    SensorTable* m_table = nullptr;
    QLabel* m_rxLight = nullptr;
    QLabel* m_txLight = nullptr;
    QPixmap m_lightOn, m_lightOff;
    bool m_rxLit = false, m_txLit = false;
    // While a light is lit or about to be, further flashes need no call to the GUI thread
    // (unless the discovery list, which has a lamp per sensor, is open).
    std::atomic<bool> m_rxBusy{false}, m_txBusy{false};
    std::atomic<bool> m_discoveryOpen{false};
    QTimer* m_pollTimer = nullptr;
    QTimer* m_rxTimer = nullptr;
    QTimer* m_txTimer = nullptr;
    QTimer* m_firstShowTimer = nullptr;
    QTimer* m_conditionTimer = nullptr; // the ages of silences grow
    QLabel* m_conditionStatus = nullptr;
    QSystemTrayIcon* m_tray = nullptr; // null where no tray exists
    bool m_firstShowDone = false;
    std::atomic<bool> m_closing{false};
    int m_menuSelectIndex = -1;
    QPointer<CDlgGetIpAndConnect> m_discovery; // set while the discovery dialog runs
    std::unique_ptr<PendingSensors> m_pending;
    bool m_confineToMap = false;
    QAction* m_viewActions[3] = {};
    QAction* m_mapAction = nullptr;
    QAction* m_tableAction = nullptr;
    QAction* m_dewPointAction = nullptr;
    QAction* m_mapValuesAction = nullptr;
    QAction* m_legendAction = nullptr;
    std::array<QAction*, 2> m_unitActions{};
};

} // namespace hygro::ui

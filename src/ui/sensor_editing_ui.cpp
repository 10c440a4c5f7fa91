// The window's sensor editing: the dialogs that add, place, edit, move and delete
// sensors. The tables change only through the actions; ApplyChanges shows the result.
#include "acq/sensor_checks.h"
#include "actions/actions.h"
#include "app/app_core.h"
#include "charts/lumo_charts.h"
#include "db/sensor_row.h"
#include "db/wifi_sensor_db.h"
#include "map/map_layout.h"
#include "map/map_widget.h"
#include "ui/db_access.h"
#include "ui/discovery_dialogs.h"
#include "ui/main_window.h"
#include "ui/sensor_dialogs.h"
#include "util/kx_log.h"
#include "util/message_box.h"
#include "util/text.h"

#include <QApplication>
#include <algorithm>

namespace hygro::ui {
namespace {

// Compared before and after discovery to tell whether the charts' time axis must be rebuilt.
int PollInterval(CAppForNimbo1App& app) {
    return static_cast<int>(app.Settings().GetBaseInfo()->GetTimeForNet());
}

// Reads name, folder and number for rows 0 up to the in-use count; every caller runs it inside a
// database lock.
std::vector<SensorRef> InUseRefs(CWiFiSensorDatabase& db) {
    std::vector<SensorRef> refs;
    for (int i = 0; i < InUseSensorCount(db); ++i)
        refs.push_back({GetSensorName(db, i), GetSensorFolder(db, i), GetSensorNumber(db, i)});
    return refs;
}

// Packs one side of an edit, splitting the colour into r, g and b; used for the values both before
// and after the dialog.
SensorEditValues EditValues(const std::string& name, const std::string& folder, const QColor& colour,
                            int show, const SensorLimits& limits, int alarmAfter, int silentAfter) {
    SensorEditValues v;
    v.alarmAfter = alarmAfter;
    v.silentAfter = silentAfter;
    v.name = name;
    v.folder = folder;
    v.r = colour.red();
    v.g = colour.green();
    v.b = colour.blue();
    v.show = show;
    v.limits = limits;
    return v;
}

} // namespace

// Starts from WaitCursor's hooks and adds the window's callbacks; changed routes each action's
// report to ApplyChanges, which is how the window shows a change.
ActionHooks CAppForNimbo1Dlg::Hooks() {
    ActionHooks hooks = WaitCursor();
    hooks.setTimerFlags = [this](int on) { SetTimerFlags(on); };
    hooks.tell = [](const std::string& message) { ShowMessage(message); };
    hooks.folderCheck = [this](int i) { CheckONeDevFolder(i); };
    hooks.changed = [this](const ChangeReport& report) { ApplyChanges(report); };
    return hooks;
}

DeviceTables CAppForNimbo1Dlg::Tables() {
    return {m_app.Database(), m_app.DatabaseLock()};
}

DeviceStore CAppForNimbo1Dlg::Store() {
    return {m_app.DeviceList(), m_app.Settings()};
}

void CAppForNimbo1Dlg::SetCursorMoveRect(bool confine) {
    m_confineToMap = confine;
}

int CAppForNimbo1Dlg::PendingCount() const {
    return m_pending->Count();
}

void CAppForNimbo1Dlg::OnSettingsensorGetipconnection() {
    CGlobalMember& s = m_app.Settings();
    // Kept to see whether the dialog changed the poll interval.
    const int before = PollInterval(m_app);
    s.SetLocalIp(m_app.Net().GetLocalIP());
    s.SavePortInfo();
    DiscoveryHost host;
    host.setTimerFlags = [this](int on) { SetTimerFlags(on); };
    host.deleteDevice2 = [this](int index) { DeleteFound(Tables(), m_app.Protocol(), index); };
    int result = QDialog::Rejected;
    {
        // The pointer and flag are set only while the dialog runs and are cleared inside the
        // block, before the dialog is destroyed.
        CDlgGetIpAndConnect dlg(m_app, host, this);
        m_discovery = &dlg;
        m_discoveryOpen = true;
        result = dlg.exec();
        m_discoveryOpen = false;
        m_discovery = nullptr;
    }
    if (result == QDialog::Accepted) {
        // A changed interval makes the old axis wrong: a new one starts at the current minute,
        // 10:15:37 becoming 10:15:00, and the charts are cleared.
        if (PollInterval(m_app) != before && m_charts) {
            SystemTime now = GetLocalTime();
            now.wSecond = 0;
            m_realTime = std::make_unique<RealTimeAxis>(PollInterval(m_app), now);
            InitLumoGraphShowMode();
            m_charts->ClearAll();
            m_charts->LumoGraphInvalidate();
        }
        // An accepted discovery asks for a poll soon instead of waiting a full interval.
        m_acquisition->PollSoon();
    }
    // Local IP and port info are saved again whatever the dialog's result.
    s.SetLocalIp(m_app.Net().GetLocalIP());
    s.SavePortInfo();
    m_app.SaveMd5();
}

void CAppForNimbo1Dlg::OnAppendOneSensor() {
    // Only one batch at a time: while chosen sensors still wait for a place, the command does
    // nothing.
    if (!m_pending->Empty()) return; // still placing the last choice
    std::vector<FoundSensor> found;
    int inUse = 0;
    const bool read = WithDatabaseLock(m_app.DatabaseLock(), "found sensors", [&] {
        CWiFiSensorDatabase& db = m_app.Database();
        inUse = InUseSensorCount(db);
        // Found sensors are the rows after the in-use ones; the end is the smallest of the total
        // and the two tables' row counts.
        const int total =
            std::min({db.TotalCount(), db.GetDevDB()->GetRowCount(), db.GetNetDB()->GetRowCount()});
        for (int i = inUse; i < total; ++i)
            found.push_back({i, GetSensorAddress(db, i), GetSensorSerial(db, i)});
    });
    if (!read) return;
    std::vector<int> chosen;
    CDlgFindWiFiSensor chooser(this);
    chooser.SetInfo(&chosen, std::move(found));
    if (chooser.exec() != QDialog::Accepted || chosen.empty()) return;
    // A non-empty text means the chosen count is refused, before anything is taken.
    if (const std::string refused = AddRoomError(inUse, static_cast<int>(chosen.size())); !refused.empty()) {
        ShowMessage(refused);
        return;
    }
    const ChangeReport taken = TakeFoundSensors(Tables(), *m_pending, chosen, Hooks());
    if (taken.busy) {
        ShowMessage(taken.message);
        return;
    }
    // View mode 1 runs OnSettingMap first, even when nothing was taken.
    if (ViewMode() == 1) OnSettingMap();
    if (taken.taken == 0) return;
    // The map expects that many placements, and the cursor stays confined to it until they end.
    m_map->Boxes().StartAddDev(taken.taken);
    ShowMessage(std::string("Please add sensor in the picture!"));
    SetCursorMoveRect(true);
}

void CAppForNimbo1Dlg::PlaceOneSensor(double fx, double fy) {
    if (m_pending->Empty()) return;
    SetCursorMoveRect(false);
    std::vector<int> candidates;
    std::vector<PendingRef> pending;
    std::vector<SensorRef> inUse;
    // Without the in-use sensors the dialog could not refuse a number or folder in use.
    const bool read = WithDatabaseLock(m_app.DatabaseLock(), "sensor numbers", [&] {
        // One free number per sensor still pending.
        candidates = GetANotUsingNo(m_app.Database(), m_pending->Count());
        inUse = InUseRefs(m_app.Database());
    });
    if (!read) {
        ShowMessage(std::string("Add Failed!"));
        SetCursorMoveRect(true); // the sensor still waits for its place
        update();
        return;
    }
    for (int p = 0; p < m_pending->Count(); ++p)
        pending.push_back({m_pending->Address(p), m_pending->Serial(p), p});
    CDlgSetSensorName dlg(this, m_app.Settings().GetTemperatureUnit());
    dlg.SetInfo(candidates, m_app.Settings().GetDataPath(), pending, inUse, 90.0, 30.0, 70.0, 15.0);
    // Closing the dialog ends the whole addition and returns every sensor not yet placed.
    if (dlg.exec() != QDialog::Accepted) {
        EndAddSensor();
        return;
    }
    const QColor colour = dlg.GetLineColor();
    PlacedSensorValues v;
    // Name and folder are both limited to kSensorNameBytes.
    v.name = TruncateUtf8(dlg.GetSensorName(), kSensorNameBytes);
    v.folder = TruncateUtf8(dlg.GetSaveDataFolderName(), kSensorNameBytes);
    v.hMax = dlg.GetHMaxValue();
    v.hMin = dlg.GetHMinValue();
    v.tMax = dlg.GetTMaxValue();
    v.tMin = dlg.GetTMinValue();
    v.r = colour.red();
    v.g = colour.green();
    v.b = colour.blue();
    v.number = dlg.GetSensorNo();
    v.alarmAfter = dlg.GetAlarmAfter();
    v.silentAfter = dlg.GetSilentAfter();
    v.x = fx;
    v.y = fy;
    // This placement is the last one when at most one box is still to place.
    const bool lastBox = m_map->Boxes().StillToPlace() <= 1;
    const ChangeReport placed =
        PlaceSensor(Tables(), Store(), m_app.Net(), *m_pending, dlg.GetIndex(), v, lastBox, Hooks());
    if (placed.busy) {
        ShowMessage(placed.message);
        SetCursorMoveRect(true); // the sensor still waits for its place
        update();
        return;
    }
    m_map->Boxes().PlacedOne();
    // More sensors to place keep the cursor on the map.
    if (!placed.addingEnded) SetCursorMoveRect(true);
    m_map->update();
    // Shown after the lock is released: readings must not wait for the operator.
    if (placed.addingEnded) ShowMessage(std::string("Add Over!"));
    m_acquisition->PollSoon();
}

void CAppForNimbo1Dlg::EndAddSensor() {
    // Returns every pending sensor; when busy the cursor stays confined because they still wait.
    const ChangeReport returned = ReturnPendingSensors(Tables(), Store(), *m_pending, Hooks());
    if (returned.busy) {
        ShowMessage(returned.message);
        SetCursorMoveRect(true);
        return;
    }
    m_map->update();
    ShowMessage(std::string("Add Over!"));
    update();
}

void CAppForNimbo1Dlg::OnRbtninpicEdit() {
    const int i = m_menuSelectIndex;
    EditSensorInfo info;
    std::vector<SensorRef> inUse;
    bool known = false;
    // The index may have gone since the menu opened, so it is checked under the lock; an unknown
    // index ends the command.
    ReadUnderLock(m_app.DatabaseLock(), "sensor values", [&] {
        CWiFiSensorDatabase& db = m_app.Database();
        if (i < 0 || i >= InUseCount(db, db.GetDevDB(), db.GetLumoDB(), db.GetNetDB(), db.GetTableDB()))
            return;
        const charts::SensorCurveInfo curve = CurveInfo(i);
        info.name = GetSensorName(db, i);
        info.colour = curve.colour;
        info.show = GetSensorShow(db, i);
        const SensorLimits limits = GetSensorLimits(db, i);
        info.hMax = limits.hMax;
        info.hMin = limits.hMin;
        info.tMax = limits.tMax;
        info.tMin = limits.tMin;
        info.alarmAfter = GetAlarmAfter(db, i);
        info.silentAfter = GetSilentAfter(db, i);
        info.number = GetSensorNumber(db, i);
        info.ip = GetSensorAddress(db, i);
        info.folder = GetSensorFolder(db, i);
        info.serial = GetSensorSerial(db, i);
        inUse = InUseRefs(db);
        known = true;
    });
    if (!known) return;
    CDlgEditOneOfSensor dlg(this, m_app.Settings().GetTemperatureUnit());
    dlg.SetInfo(info, m_app.Settings().GetDataPath(), inUse);
    if (dlg.exec() != QDialog::Accepted) {
        update();
        return;
    }
    // before holds what the tables had and after what the dialog accepted, so EditSensor gets both
    // sides of the change.
    const SensorEditValues before =
        EditValues(info.name, info.folder, info.colour, info.show,
                   {info.hMax, info.hMin, info.tMax, info.tMin}, info.alarmAfter, info.silentAfter);
    // The name is limited to kSensorNameBytes and the folder to kEditFolderBytes.
    const SensorEditValues after = EditValues(
        TruncateUtf8(dlg.GetName(), kSensorNameBytes), TruncateUtf8(dlg.GetFolder(), kEditFolderBytes),
        dlg.GetESColor(), dlg.GetIsShow(), {dlg.GetHMax(), dlg.GetHMin(), dlg.GetTMax(), dlg.GetTMin()},
        dlg.GetAlarmAfter(), dlg.GetSilentAfter());
    const ChangeReport edited = EditSensor(Tables(), Store(), m_app.Net(), i, before, after, Hooks());
    if (edited.busy) {
        ShowMessage(edited.message);
        update();
        return;
    }
    if (edited.looks.empty()) return; // no longer in use
    m_map->update();
    update();
}

void CAppForNimbo1Dlg::OnRbtninpicDelete() {
    if (ShowMessage(std::string("Are you sure you want to delete this Sensor!"), MsgButtons::YesNo) !=
        MsgAnswer::Yes)
        return;
    // Deletes the row chosen from the sensor menu.
    const ChangeReport deleted = DeleteSensor(Tables(), Store(), m_menuSelectIndex, Hooks());
    if (deleted.busy) {
        ShowMessage(deleted.message);
        update();
        return;
    }
    m_map->update();
    update();
}

void CAppForNimbo1Dlg::CheckAllDevFolder() {
    int count = 0;
    // The count is read once; each sensor is then checked under its own lock, and closing the
    // window stops the loop.
    ReadUnderLock(m_app.DatabaseLock(), "folder check", [&] { count = InUseSensorCount(m_app.Database()); });
    for (int i = 0; i < count && !m_closing; ++i)
        CheckONeDevFolder(i);
}

void CAppForNimbo1Dlg::CheckONeDevFolder(int i) {
    bool missing = false;
    ReadUnderLock(m_app.DatabaseLock(), "folder check", [&] {
        CWiFiSensorDatabase& db = m_app.Database();
        // Only a stored folder that is empty counts as missing, and such a sensor gets the Edit
        // dialog so a folder is given.
        missing = i >= 0 && i < InUseSensorCount(db) && GetSensorFolder(db, i).empty();
    });
    if (!missing) return;
    // OnRbtninpicEdit takes its index from m_menuSelectIndex, so it is set first.
    m_menuSelectIndex = i;
    OnRbtninpicEdit();
}

void CAppForNimbo1Dlg::StartMoveSensor(int index) {
    // Only in view mode 0 with a map; the index is kept for the end of the move in OnMapReleased.
    if (!m_map || index < 0 || ViewMode() != 0) return;
    m_menuSelectIndex = index;
    SetCursorMoveRect(true);
    m_map->Boxes().StartMoveDev(index);
}

void CAppForNimbo1Dlg::OnMapReleased(int result, double fx, double fy, const QPoint& globalPos) {
    if (ViewMode() != 0) return;
    // A non-negative result is the hit sensor's index and opens its menu.
    if (result >= 0) {
        ShowSensorMenu(result, globalPos);
    } else if (result == kHitMoveEnded) {
        SetCursorMoveRect(false);
        // The sensor chosen by StartMoveSensor.
        const int index = m_menuSelectIndex;
        m_map->Boxes().UpDateDevPos(index, fx, fy);
        // Saved at once: a moved sensor keeps its place whatever happens next.
        MoveBox(Tables(), Store(), index, fx, fy, Hooks());
        m_map->update();
    } else if (result == kHitPlaceOnBox) {
        ShowMessage(std::string("Error Posion!"));
    } else if (result == kHitPlaceFree) {
        // A free spot places the next pending sensor there.
        PlaceOneSensor(fx, fy);
    }
}

} // namespace hygro::ui

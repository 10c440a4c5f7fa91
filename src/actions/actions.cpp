/*
 * Operator actions on sensors and settings: each takes the database lock, changes rows or
 * settings, and saves. TableChange turns polling off through setTimerFlags and makes one try for
 * the lock; its destructor releases the lock and turns polling on again, early returns included.
 * Each action builds a ChangeReport, and Notify hands it to hooks.changed only when the lock was
 * had and something changed. Device-list saves happen after the lock is released, either through
 * Save (which may ask folderCheck) or through a Snapshot taken under the lock and written by
 * Write.
 */
#include "actions/actions.h"

#include "acq/sensor_checks.h"
#include "db/db_lock.h"
#include "db/sensor_row.h"
#include "db/wifi_sensor_db.h"
#include "mail/mail_opt.h"
#include "net/net_opt.h"
#include "settings/global_member.h"
#include "util/format.h"
#include "util/kx_log.h"
#include "util/text.h"

#include <chrono>
#include <optional>
#include <thread>

namespace hygro {
namespace {

// Total tries for the lock in ReturnPendingSensors, counting the first.
constexpr int kReturnAttempts = 30;

// An empty std::function is skipped, so any hook may be left unset.
void Call(const std::function<void(int)>& f, int v) {
    if (f) f(v);
}
void Waiting(const ActionHooks& hooks, bool on) {
    if (hooks.waiting) hooks.waiting(on);
}
void Notify(const ActionHooks& hooks, const ChangeReport& r) {
    // A busy report, or one with nothing changed, never reaches the window.
    if (hooks.changed && !r.busy && r.Changed()) hooks.changed(r);
}

// Polling stays off while rows move; one wait on the lock, since a second is never
// worth stalling the window for.
class TableChange {
  public:
    TableChange(CDatabaseLock& lock, const ActionHooks& hooks) : m_hooks(hooks) {
        // Polling goes off before the lock is tried, so a poll starting now cannot take it first.
        Call(m_hooks.setTimerFlags, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (lock.Take()) m_lock = &lock;
    }
    // Releases before polling resumes, so the poll finds the lock free.
    ~TableChange() {
        Release();
        Call(m_hooks.setTimerFlags, 1);
    }
    TableChange(const TableChange&) = delete;
    TableChange& operator=(const TableChange&) = delete;
    bool owns() const { return m_lock != nullptr; }
    void Release() {
        if (m_lock) m_lock->Release();
        m_lock = nullptr;
    }

  private:
    const ActionHooks& m_hooks;
    CDatabaseLock* m_lock = nullptr;
};

// A report with busy set, so Notify drops it; the message is for the caller to show.
ChangeReport Busy(std::string message) {
    ChangeReport r;
    r.busy = true;
    r.message = std::move(message);
    return r;
}

void Save(DeviceStore store, const CDeviceList::FolderCheck& folderCheck = {}) {
    // The device list is written first, then the checksum is saved over the settings.
    store.list.SaveAllDev(folderCheck);
    store.settings.SaveMd5();
}

// The list as it stands is copied with the database lock held, and written once the lock
// is let go: reception never waits on the settings file.
void Write(DeviceStore store, const std::optional<CDeviceList::Snapshot>& snapshot) {
    // An empty snapshot means nothing changed under the lock, for example an out-of-range index in
    // MoveBox.
    if (!snapshot) return;
    store.list.WriteSnapshot(*snapshot);
    store.settings.SaveMd5();
}

// The display values of row i, read under the lock for the views to use afterwards.
ChangeReport::Look LookOf(CWiFiSensorDatabase& db, int i) {
    ChangeReport::Look look;
    look.index = i;
    look.name = GetSensorName(db, i);
    const SensorColour colour = GetSensorColour(db, i);
    look.r = colour.r;
    look.g = colour.g;
    look.b = colour.b;
    const MapPosition position = GetSensorPosition(db, i);
    look.x = position.x;
    look.y = position.y;
    look.treeHandle = GetTreeItem(db, i);
    return look;
}

} // namespace

std::string AddRoomError(int inUse, int chosen) {
    // For example, with kMaxInUse - 2 in use and 3 chosen, room is 2 and the message asks for no
    // more than 2; with no room left it asks for a deletion instead.
    const int room = CDeviceList::kMaxInUse - inUse;
    if (chosen <= room) return {};
    return room <= 0 ? std::string("At most 99 sensors can be in use. Delete a sensor before adding another.")
                     : "At most 99 sensors can be in use: choose no more than " + std::to_string(room) +
                           " sensor(s).";
}

ChangeReport TakeFoundSensors(DeviceTables tables, PendingSensors& pending, const std::vector<int>& chosen,
                              const ActionHooks& hooks) {
    ChangeReport r;
    {
        // The lock is held only within this scope, so Notify runs without it.
        TableChange change(tables.lock, hooks);
        if (!change.owns()) return Busy("Failed!");
        r.taken = pending.Take(tables.db, chosen);
    }
    Notify(hooks, r);
    return r;
}

ChangeReport PlaceSensor(DeviceTables tables, DeviceStore store, CWiFiSensorNetOpt& net,
                         PendingSensors& pending, int p, const PlacedSensorValues& values, bool lastBox,
                         const ActionHooks& hooks) {
    ChangeReport r;
    std::optional<CDeviceList::Snapshot> toSave;
    {
        TableChange change(tables.lock, hooks);
        if (!change.owns()) {
            AddLogInfo("Add Sensor Wait Timeout\r\n");
            return Busy("Add Failed!");
        }
        // Read before Place, which erases the pending entry, so the connection can be renamed from
        // its temporary name.
        const std::string temporaryName = pending.Name(p);
        const int n = pending.Place(tables.db, p, values);
        if (n >= 0) {
            // The new connection name uses the placed index and the real count after the
            // insertion.
            net.SocketNameChange(temporaryName, ConnectionName(n, tables.db.RealCount(), values.name));
            r.added.push_back(n);
            r.looks.push_back(LookOf(tables.db, n));
        }
        // The round ends when the map expects no more sensors or nothing is left pending.
        r.addingEnded = lastBox || pending.Empty();
        if (r.addingEnded) {
            pending.ReturnAll(tables.db, store.list); // nothing left, unless the counts disagreed
            // Taken under the lock and written after the scope closes.
            toSave = store.list.TakeSnapshot();
        }
    }
    Write(store, toSave);
    Notify(hooks, r);
    return r;
}

ChangeReport ReturnPendingSensors(DeviceTables tables, DeviceStore store, PendingSensors& pending,
                                  const ActionHooks& hooks) {
    // Polling stays off for every attempt; each exit below turns it on again.
    Call(hooks.setTimerFlags, 0);
    bool owns = tables.lock.Take();
    // The first Take plus up to 29 more. The first failure logs once and tells the window it is
    // waiting.
    for (int attempt = 1; !owns && attempt < kReturnAttempts; ++attempt) {
        if (attempt == 1) {
            AddLogInfo("An error has occurred!\r\n");
            Waiting(hooks, true);
        }
        owns = tables.lock.Take();
    }
    // Called even when waiting was never turned on.
    Waiting(hooks, false);
    if (!owns) {
        Call(hooks.setTimerFlags, 1);
        return Busy("The station is busy: the sensors not placed yet stay waiting. Please try again.");
    }
    pending.ReturnAll(tables.db, store.list);
    const CDeviceList::Snapshot toSave = store.list.TakeSnapshot();
    // Released before the settings file is written, so reception does not wait on the disk.
    tables.lock.Release();
    Write(store, toSave);
    Call(hooks.setTimerFlags, 1);
    ChangeReport r;
    r.addingEnded = true;
    Notify(hooks, r);
    return r;
}

ChangeReport ReturnPendingAtClose(DeviceTables tables, const CDeviceList& list, PendingSensors& pending) {
    // With nothing pending, neither the lock nor the list is touched.
    if (pending.Empty()) return {};
    // A single wait of up to five seconds; a failure returns busy with no message.
    CDatabaseLock::Guard guard(tables.lock, std::chrono::seconds(5));
    if (!guard.owns()) return Busy({});
    pending.ReturnAll(tables.db, list);
    ChangeReport r;
    r.addingEnded = true;
    return r;
}

ChangeReport EditSensor(DeviceTables tables, DeviceStore store, CWiFiSensorNetOpt& net, int i,
                        const SensorEditValues& before, const SensorEditValues& after,
                        const ActionHooks& hooks) {
    ChangeReport r;
    // Starts true, so an unchanged folder never produces the failure message.
    bool folderKept = true;
    {
        TableChange change(tables.lock, hooks);
        if (!change.owns()) return Busy("Edit Failed!");
        CWiFiSensorDatabase& db = tables.db;
        // An index past the in-use run changes nothing and saves nothing; TableChange still turns
        // polling back on.
        if (i >= InUseSensorCount(db)) return r;
        SetSensorName(db, i, after.name);
        SetSensorColour(db, i, {after.r, after.g, after.b});
        SetSensorShow(db, i, after.show);
        SetSensorLimits(db, i, after.limits);
        SetAlarmAfter(db, i, after.alarmAfter);
        SetSilentAfter(db, i, after.silentAfter);

        if (after.show != before.show) r.reshown.push_back(i);
        if (after.r != before.r || after.g != before.g || after.b != before.b) r.recoloured.push_back(i);
        if (after.name != before.name) {
            // Connections are renamed only when the transport setting is not 0, which
            // ChangeTransport documents as UDP.
            if (store.settings.GetBaseInfo()->GetUDPorTCP() != 0)
                net.SocketNameChange(ConnectionName(i, db.RealCount(), before.name),
                                     ConnectionName(i, db.RealCount(), after.name));
            r.renamed.push_back(i);
        }
        if (after.folder != before.folder) {
            // Readings are stored under the lock, so none lands in the old folder meanwhile.
            Waiting(hooks, true);
            // The folder is moved while the lock is held; the row takes the new folder only if
            // everything moved.
            folderKept = MoveSensorFolder(store.settings.GetDataPath(), before.folder, after.folder);
            Waiting(hooks, false);
            if (folderKept) SetSensorFolder(db, i, after.folder);
        }
        r.looks.push_back(LookOf(db, i));
    }
    Notify(hooks, r);
    // The message is shown after the lock is gone and the views are updated, as tell requires.
    if (!folderKept) {
        r.message = "The history of \"" + after.name + "\" could not be moved to the folder \"" +
                    after.folder + "\"; the sensor keeps its folder \"" + before.folder + "\".";
        if (hooks.tell) hooks.tell(r.message);
    }
    // Saved after Notify, so any folder question refers to rows the views already show.
    Save(store, hooks.folderCheck);
    return r;
}

ChangeReport DeleteSensor(DeviceTables tables, DeviceStore store, int i, const ActionHooks& hooks) {
    ChangeReport r;
    {
        TableChange change(tables.lock, hooks);
        if (!change.owns()) return Busy("Delete Failed!");
        CWiFiSensorDatabase& db = tables.db;
        if (i >= 0 && i < InUseSensorCount(db)) {
            // The tree handle is kept before the row is cleared and moved, since the views need it
            // to remove the entry.
            r.removedTreeHandles.push_back(GetTreeItem(db, i));
            SetTreeItem(db, i, 0);
            r.removed.push_back(i);
            // Records the move from i to the found-run index that DeleteDevice returns.
            r.remapped.push_back({i, DeleteDevice(db, store.list, i)});
        }
    }
    Notify(hooks, r);
    // Saved even when i was out of range and nothing moved.
    Save(store, hooks.folderCheck);
    return r;
}

ChangeReport DeleteFound(DeviceTables tables, CSensorProtocol& protocol, int i) {
    // Waits with the Guard's default; polling is left to the caller.
    CDatabaseLock::Guard guard(tables.lock);
    if (!guard.owns()) return Busy({});
    DeleteFoundSensor(tables.db, protocol, i);
    return {};
}

ChangeReport MoveBox(DeviceTables tables, DeviceStore store, int i, double fx, double fy,
                     const ActionHooks& hooks) {
    ChangeReport r;
    std::optional<CDeviceList::Snapshot> toSave;
    const bool done = WithLock(tables.lock, "sensor position", hooks, [&] {
        // Bounded by the Pic table's rows, so a found sensor's box can be moved too.
        if (i < 0 || i >= tables.db.GetPicDB()->GetRowCount()) return;
        SetSensorPosition(tables.db, i, {fx, fy});
        toSave = store.list.TakeSnapshot();
        r.moved.push_back(i);
    });
    Write(store, toSave);
    // A lock failure marks the report busy, so Notify skips it.
    if (!done) r.busy = true;
    Notify(hooks, r);
    return r;
}

ChangeReport ApplyAlarmOutcome(DeviceTables tables, DeviceStore store, int row,
                               const AlarmListOutcome& outcome, const ActionHooks& hooks) {
    ChangeReport r;
    // Applied under the lock, so an append of the receive check never interleaves with the
    // clearing of the same file; the rows as they then stand are saved after it.
    std::optional<CDeviceList::Snapshot> toSave;
    const bool applied = WithLock(tables.lock, "alarm outcome", hooks, [&] {
        r.alarmState = ApplyAlarmListOutcome(tables.db, store.settings.GetDataPath(), row, outcome);
        r.alarmIndex = row;
        toSave = store.list.TakeSnapshot();
    });
    // Written before the busy check; when the lock was not had, toSave is empty and Write does
    // nothing.
    Write(store, toSave);
    if (!applied) return Busy("The alarm could not be updated: the station is busy. Please try again.");
    Notify(hooks, r);
    return r;
}

ChangeReport ApplyLimits(DeviceTables tables, DeviceStore store, int i, const SensorLimits& limits,
                         int alarmAfter, const ActionHooks& hooks) {
    // Stored and saved at once: a limit must survive a crash as much as any setting.
    std::optional<CDeviceList::Snapshot> toSave;
    const bool stored = WithLock(tables.lock, "set limit", hooks, [&] {
        SetSensorLimits(tables.db, i, limits);
        SetAlarmAfter(tables.db, i, alarmAfter);
        toSave = store.list.TakeSnapshot();
    });
    Write(store, toSave);
    if (!stored) return Busy("The limits were not changed: the station is busy. Please try again.");
    // Logged only once the limits were stored.
    AddLogInfo(Format("Set Limit [%d|%.1lf,%.1lf,%.1lf,%.1lf]", i, limits.hMax, limits.hMin, limits.tMax,
                      limits.tMin));
    return {};
}

ChangeReport ApplyMailSettings(CDatabaseLock& lock, CGlobalMember& settings, CMailOpt& sender,
                               const CAlarmMailInfo& info, const ActionHooks& hooks) {
    // No mail may start with half of the new settings.
    sender.SetPause(1);
    // The receive check reads the server setting under the database lock.
    const bool stored =
        WithLock(lock, "alarm mail settings", hooks, [&] { settings.GetAlarmMailInfo() = info; });
    // On failure the sender is unpaused with its previous settings left unchanged.
    if (!stored) {
        sender.SetPause(0);
        return Busy("The mail settings were not changed: the station is busy. Please try again.");
    }
    // Saved, then handed to the sender, and the pause lifted before the checksum is written.
    settings.SaveAlarmMail();
    sender.SetSettings(settings.GetAlarmMailInfo());
    sender.SetPause(0);
    settings.SaveMd5();
    return {};
}

ChangeReport ApplyMqttSettings(CDatabaseLock& lock, CGlobalMember& settings, const MqttSettings& info,
                               const ActionHooks& hooks) {
    // Stored under the lock as the mail settings are: a save on another thread that finds
    // the settings file gone writes every held setting again, these among them.
    const bool stored = WithLock(lock, "MQTT settings", hooks, [&] { settings.GetMqttSettings() = info; });
    // Saved only after they were stored under the lock.
    if (!stored) return Busy("The MQTT settings were not changed: the station is busy. Please try again.");
    settings.SaveMqtt();
    settings.SaveMd5();
    return {};
}

ChangeReport ApplyShowMode(CDatabaseLock& lock, CGlobalMember& settings, int mode, const SystemTime& period,
                           const ActionHooks& hooks) {
    // The receive check reads the mode under the database lock.
    const bool stored = WithLock(lock, "show mode", hooks, [&] {
        settings.SetShowModeInfo(mode, period.wYear, period.wMonth, period.wDay, period.wHour, period.wMinute,
                                 period.wSecond);
    });
    settings.SaveShowModeInfo();
    ChangeReport r;
    r.busy = !stored;
    return r;
}

ChangeReport ApplyViewMode(CDatabaseLock& lock, CGlobalMember& settings, int mode, const ActionHooks& hooks) {
    // The receive check reads the mode under the database lock.
    ChangeReport r;
    // Busy when the lock was not had. The mode is saved later by SaveViewMode.
    r.busy = !WithLock(lock, "view mode", hooks, [&] { settings.SetViewMode(mode); });
    return r;
}

void SaveViewMode(CGlobalMember& settings) {
    settings.SaveViewMode();
}

ChangeReport ChangeTransport(DeviceTables tables, CGlobalMember& settings, CSensorProtocol& protocol,
                             int mode, const ProtocolChangeHooks& hooks) {
    // Only a lock failure becomes a busy report; every other outcome returns an empty report.
    if (ChangeProtocol(settings, tables.db, tables.lock, protocol, mode, hooks) == ProtocolChange::LockFailed)
        return Busy(std::string(kChangeProtocolFailed));
    return {};
}

} // namespace hygro

// Every change the operator makes to the sensors, the limits and the station's display
// and mail settings. Each action takes the database lock itself, changes the rows, saves
// what must survive a crash, and says what changed; the windows only show the result.
// Every action runs on the GUI thread.
#pragma once

#include "acq/discovery.h"
#include "acq/sensor_alarms.h"
#include "acq/sensor_editing.h"
#include "db/db_lock.h"
#include "settings/device_list.h"
#include "util/kx_log.h"
#include "util/local_time.h"

#include <functional>
#include <string>
#include <vector>

namespace hygro {

class CAlarmMailInfo;
class CDatabaseLock;
class CGlobalMember;
class CMailOpt;
class CSensorProtocol;
class CWiFiSensorDatabase;
class CWiFiSensorNetOpt;
struct MqttSettings;

// The device tables and the one lock over them.
struct DeviceTables {
    CWiFiSensorDatabase& db;
    CDatabaseLock& lock;
};

// Where a change is kept: the device list and the settings (and their checksum).
struct DeviceStore {
    CDeviceList& list;
    CGlobalMember& settings;
};

struct ChangeReport;

// What an action asks of the window while it runs.
struct ActionHooks {
    // Polling off (0) while rows move, on again (1) after.
    std::function<void(int enabled)> setTimerFlags;
    // true while the action waits (for the lock or the disk), false when it is done.
    std::function<void(bool waiting)> waiting;
    // A message the operator must see before the action goes on (never with the lock held).
    std::function<void(const std::string&)> tell;
    // Asked for each in-use sensor without a folder while the device list is saved.
    CDeviceList::FolderCheck folderCheck;
    // Told once what rows changed, after the lock is released and before a save that may
    // ask the operator, so the views never lag behind the rows a question is about.
    std::function<void(const ChangeReport&)> changed;
};

struct IndexMove {
    int from = -1;
    int to = -1;
    bool operator==(const IndexMove&) const = default;
};

// What an action changed, in sensor indices at the time of the change.
struct ChangeReport {
    // The lock could not be had: nothing changed.
    bool busy = false;
    // For the operator when the action failed or could not finish; empty otherwise.
    std::string message;

    std::vector<int> added;      // in-use sensors placed (their new index)
    std::vector<int> removed;    // in-use sensors that left the in-use run
    std::vector<int> renamed;    // name changed
    std::vector<int> recoloured; // curve colour changed
    std::vector<int> reshown;    // "show curve" changed
    std::vector<int> moved;      // map position changed
    std::vector<IndexMove> remapped;
    // Per removed sensor, the tree handle it had (its row has moved on).
    std::vector<int> removedTreeHandles;
    // Added and edited sensors as they are now.
    struct Look {
        int index = -1;
        std::string name;
        int r = 0, g = 0, b = 0;
        double x = 0.0, y = 0.0;
        int treeHandle = 0;
    };
    std::vector<Look> looks;
    // Alarm state stored for `alarmIndex`, -1 when none was.
    int alarmIndex = -1;
    int alarmState = 0;
    // Found sensors taken to be placed, and whether the adding round is over.
    int taken = 0;
    bool addingEnded = false;

    bool Changed() const {
        return !added.empty() || !removed.empty() || !renamed.empty() || !recoloured.empty() ||
               !reshown.empty() || !moved.empty() || alarmIndex >= 0 || taken > 0 || addingEnded;
    }
};

// f with the lock held. Workers hold it for one pass at most, so a few attempts suffice
// unless something is stuck; then f does not run, the log says why ("Database busy, not
// done: <what>") and the result is false. hooks.waiting is told while it waits.
template <typename F> bool WithLock(CDatabaseLock& lock, const char* what, const ActionHooks& hooks, F&& f) {
    constexpr int kAttempts = 5;
    for (int i = 0; i < kAttempts; ++i) {
        if (i == 1 && hooks.waiting) hooks.waiting(true);
        CDatabaseLock::Guard guard(lock);
        if (!guard.owns()) continue;
        if (i >= 1 && hooks.waiting) hooks.waiting(false);
        f();
        return true;
    }
    if (hooks.waiting) hooks.waiting(false);
    AddLogInfo(std::string("Database busy, not done: ") + what);
    return false;
}

// The refusal for choosing `chosen` sensors while `inUse` are in use (readings carry a
// two-digit number); empty when they fit.
std::string AddRoomError(int inUse, int chosen);

// The chosen found sensors leave the tables until they are placed.
ChangeReport TakeFoundSensors(DeviceTables tables, PendingSensors& pending, const std::vector<int>& chosen,
                              const ActionHooks& hooks);

// Pending sensor p placed with these values. lastBox: the map expects no more sensors after
// this one. The round ends (every other pending sensor returned, the list saved) after the
// last one.
ChangeReport PlaceSensor(DeviceTables tables, DeviceStore store, CWiFiSensorNetOpt& net,
                         PendingSensors& pending, int p, const PlacedSensorValues& values, bool lastBox,
                         const ActionHooks& hooks);

// Every sensor not placed yet goes back to the found sensors and the list is saved. The
// lock is tried for a while: they must never go back without it.
ChangeReport ReturnPendingSensors(DeviceTables tables, DeviceStore store, PendingSensors& pending,
                                  const ActionHooks& hooks);
// The same when the station closes: the lock is waited for once, nothing saved here.
ChangeReport ReturnPendingAtClose(DeviceTables tables, const CDeviceList& list, PendingSensors& pending);

// A sensor's values as the edit dialog shows and returns them.
struct SensorEditValues {
    std::string name;
    std::string folder;
    int r = 0, g = 0, b = 0;
    int show = 0;
    SensorLimits limits;
    int alarmAfter = kAlarmAfterDefault;
    int silentAfter = kSilentAfterDefault;
};

// In-use sensor i takes the edited values; a new folder takes its history along. TCP
// connections follow a new name.
ChangeReport EditSensor(DeviceTables tables, DeviceStore store, CWiFiSensorNetOpt& net, int i,
                        const SensorEditValues& before, const SensorEditValues& after,
                        const ActionHooks& hooks);

// In-use sensor i becomes a found sensor again.
ChangeReport DeleteSensor(DeviceTables tables, DeviceStore store, int i, const ActionHooks& hooks);

// Found sensor i leaves the database (polling off; the lock may already be held).
ChangeReport DeleteFound(DeviceTables tables, CSensorProtocol& protocol, int i);

// Sensor i's map box now at (fx, fy), fractions of the map; saved at once.
ChangeReport MoveBox(DeviceTables tables, DeviceStore store, int i, double fx, double fy,
                     const ActionHooks& hooks);

// How the operator left sensor row's alarm list, applied and saved.
ChangeReport ApplyAlarmOutcome(DeviceTables tables, DeviceStore store, int row,
                               const AlarmListOutcome& outcome, const ActionHooks& hooks);

// New limits and "Alarm after" for sensor i, saved at once.
ChangeReport ApplyLimits(DeviceTables tables, DeviceStore store, int i, const SensorLimits& limits,
                         int alarmAfter, const ActionHooks& hooks);

// New alarm mail settings: stored, saved and handed to the mail thread, which sends
// nothing meanwhile.
ChangeReport ApplyMailSettings(CDatabaseLock& lock, CGlobalMember& settings, CMailOpt& sender,
                               const CAlarmMailInfo& info, const ActionHooks& hooks);

// New [MQTT] settings: stored and saved; the caller then applies them to the station.
ChangeReport ApplyMqttSettings(CDatabaseLock& lock, CGlobalMember& settings, const MqttSettings& info,
                               const ActionHooks& hooks);

// The charts' show mode and period, stored and saved.
ChangeReport ApplyShowMode(CDatabaseLock& lock, CGlobalMember& settings, int mode, const SystemTime& period,
                           const ActionHooks& hooks);

// Map view (0) or table view (1). Saved by SaveViewMode once the window has switched.
ChangeReport ApplyViewMode(CDatabaseLock& lock, CGlobalMember& settings, int mode, const ActionHooks& hooks);
void SaveViewMode(CGlobalMember& settings);

// UDP (0) or TCP (1): every sensor let go and told to connect again in the new mode.
// hooks.setTimerFlags pauses polling; showProgress runs while the sensors let go.
ChangeReport ChangeTransport(DeviceTables tables, CGlobalMember& settings, CSensorProtocol& protocol,
                             int mode, const ProtocolChangeHooks& hooks);

} // namespace hygro

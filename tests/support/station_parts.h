// The station's parts without the application object: settings, tables, network, protocol
// and device list, wired to each other the way the station wires them, for the tests and
// benchmarks of the parts that take them.
#pragma once

#include "db/db_lock.h"
#include "db/wifi_sensor_db.h"
#include "net/net_opt.h"
#include "net/sensor_protocol.h"
#include "settings/device_list.h"
#include "settings/global_member.h"
#include "util/file_opt.h"
#include "util/kx_log.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace hygro::test {

class StationParts {
  public:
    explicit StationParts(AdapterSource adapters = SystemAdapters)
        : net(std::move(adapters)), protocol(db, dbLock, settings, net), devices(db, settings) {
        protocol.Hooks().mainWindowReady = [this] { return m_taking.load(); };
    }
    // Endpoint threads call into the protocol and the tables: they stop first.
    ~StationParts() { net.ClearMemBuffer(); }
    StationParts(const StationParts&) = delete;
    StationParts& operator=(const StationParts&) = delete;

    // The settings file under base read, the log in the data folder; false when the store
    // cannot start.
    bool Init(const std::filesystem::path& base) {
        if (!settings.InitSettingsFile(base)) return false;
        settings.ReadSettingsFile();
        const std::filesystem::path logFolder = settings.GetDataPath() / "Log";
        g_Log.SetPath(logFolder);
        CheckAndCreateFolder(logFolder);
        return true;
    }
    // The tables and the device list loaded.
    void LoadDevices() {
        db.InitAllDB();
        devices.AddValueToDB();
    }
    // As the station starts: devices loaded, connections taken, the network up.
    void StartUp() {
        LoadDevices();
        m_taking = true;
        protocol.InitNetOpt();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    CGlobalMember settings;
    CWiFiSensorNetOpt net;
    CWiFiSensorDatabase db;
    CDatabaseLock dbLock;
    CSensorProtocol protocol;
    CDeviceList devices;

  private:
    std::atomic<bool> m_taking{false};
};

} // namespace hygro::test

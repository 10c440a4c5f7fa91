#include "app/app_core.h"

#include "util/file_opt.h"
#include "util/kx_log.h"
#include "util/message_box.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace hygro {

CAppForNimbo1App::CAppForNimbo1App(AdapterSource adapters)
    : m_net(std::move(adapters)), m_protocol(m_db, m_dbLock, m_settings, m_net), m_devList(m_db, m_settings) {
    m_protocol.Hooks().mainWindowReady = [this] { return m_mainWindowReady.load(); };
}

CAppForNimbo1App::~CAppForNimbo1App() {
    // Endpoint threads call into the protocol and the tables: stop them first.
    m_net.ClearMemBuffer();
}

int CAppForNimbo1App::InitGlobalValue(const std::filesystem::path& base) {
    m_dataFolderInUse = false;
    if (!m_settings.InitSettingsFile(base)) return 0;
    std::string unlocked;
    if (m_lockDataFolder) {
        // Before the settings are read: that writes into the data folder, and earlier
        // runs' logs in it are deleted right after.
        const std::filesystem::path dataPath = m_settings.ReadDataPath();
        CheckAndCreateFolder(dataPath);
        switch (m_dataLock.Acquire(dataPath)) {
        case LockFile::Outcome::Held:
            break;
        case LockFile::Outcome::Busy:
            m_dataFolderInUse = true;
            ShowMessage(DataFolderLock::InUseText(dataPath) + " This station does not start.");
            return 0;
        case LockFile::Outcome::Failed:
            // Not knowing is no reason to refuse: the station starts as it always did
            // (a read-only folder, say, only loses the history it cannot store).
            unlocked = "Data folder not locked: " + dataPath.string() + " (" +
                       std::strerror(m_dataLock.Error()) + ")";
            break;
        }
    }
    m_settings.ReadSettingsFile();
    const std::filesystem::path logFolder = m_settings.GetDataPath() / "Log";
    g_Log.SetPath(logFolder);
    CheckAndCreateFolder(logFolder);
    AddLogInfo("App start!");
    if (!unlocked.empty()) AddLogInfo(unlocked);
    return 1;
}

void CAppForNimbo1App::StartUp() {
    m_skipSave = 0;
    m_db.InitAllDB();
    AddValueToDB();
    m_mainWindowReady = true;
    InitNetOpt();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int CAppForNimbo1App::InitNetOpt() {
    return m_protocol.InitNetOpt();
}

void CAppForNimbo1App::ShutDown() {
    m_mainWindowReady = false;
    if (m_skipSave == 0) {
        SaveAllDev();
        SaveMd5();
    }
    m_protocol.SendRCmdToAllDev();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        // Network threads still run until the endpoints are closed below.
        CDatabaseLock::Guard guard(m_dbLock);
        m_db.ClearAllMem();
    }
    m_net.ClearMemBuffer();
    g_Log.AddLogInfo("App end!\r\n", 1);
    g_Log.End();
}

void CAppForNimbo1App::SaveMd5() {
    m_settings.SaveMd5();
}

} // namespace hygro

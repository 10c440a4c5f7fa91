// The settings store: finds or creates Settings.ini, guards it with an MD5 checksum,
// reads every setting at start-up and writes groups of settings back.
//
// Every write is one read-modify-write of the whole file that also renews the checksum
// and replaces the file atomically (mode 0600: it holds the mail password), so a station
// killed at any moment leaves a file that passes the next start's check.
#pragma once

#include "settings/mqtt_settings.h"
#include "settings/sensor_info.h"
#include "util/ipv4.h"
#include "util/temperature_unit.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace hygro {

class ProfileFile;

class CSaveWndPosBase {
  public:
    virtual ~CSaveWndPosBase() = default;
    virtual void ReadOtherInfo() = 0;
    virtual void SaveOtherInfo() = 0;

    int GetLeft() const { return m_left; }
    int GetTop() const { return m_top; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    void SetLeft(int v) { m_left = v; }
    void SetTop(int v) { m_top = v; }
    void SetWidth(int v) { m_width = v; }
    void SetHeight(int v) { m_height = v; }

    std::filesystem::path GetSettingsPath() const { return m_settingsPath; }
    const std::filesystem::path& GetDataPath() const { return m_dataPath; }
    const std::filesystem::path& GetAppPath() const { return m_appPath; }
    const std::filesystem::path& GetSystemDrive() const { return m_systemDrive; }
    std::filesystem::path GetSettingsFolder() const;

  protected:
    int m_left = 0, m_top = 0, m_width = 0, m_height = 0;
    std::filesystem::path m_settingsPath;
    std::filesystem::path m_dataPath;
    std::filesystem::path m_systemDrive; // the base folder standing in for the system drive
    std::filesystem::path m_appPath;
    const std::u16string m_companyWord = u"Veltrix";
    const std::u16string m_productWord = u"Hygrolog";
    const std::u16string m_fileName = u"Settings.ini";
};

class CGlobalMember : public CSaveWndPosBase {
  public:
    CGlobalMember();
    ~CGlobalMember() override;

    // Base folder: $HYGROLOG_HOME, else $XDG_DATA_HOME, else $HOME/.local/share; empty
    // when none is set.
    static std::filesystem::path DefaultBaseFolder();

    // Locates or creates the settings file and checks its checksum. base overrides the
    // base folder (tests). 0 only when the base folder is empty.
    int InitSettingsFile(std::filesystem::path base = {});
    // The data folder the settings file names (the settings folder when it names none),
    // read without creating or writing anything.
    std::filesystem::path ReadDataPath() const;
    void ReadSettingsFile();
    void ReadOtherInfo() override;
    void SaveOtherInfo() override;

    void ReadWndPos();
    void ReadPictureInfo();
    void ReadSensorListInfo();
    void ReadPortInfo();
    void ReadShowModeInfo();
    void LoadViewMode();
    void LoadAlarmMail();
    void LoadMqtt();

    int SavePortInfo();
    int SaveCmdInterval();
    int SaveProtocol();
    int SaveLocalIP();
    int SavePictureInfo();
    int SaveShowModeInfo();
    int SaveAlarmMail();
    // The [MQTT] group alone, as its dialog's OK does.
    int SaveMqtt();
    int SaveViewMode();
    int SavePictureWidth();
    int SaveDataPath();
    int SaveWmdPos(int left, int top, int width, int height);
    // Renews the checksum alone; 0 (logged "Save md5 failed!") when the file cannot be read
    // or written.
    int SaveMd5();

    // One read-modify-write of the settings file with a renewed checksum; 0 when the
    // file cannot be written (for example its folder has been deleted).
    int EditSettingsFile(const std::function<void(ProfileFile&)>& edit);
    // The settings file as it is on disk (empty when missing or not profile text).
    ProfileFile LoadSettingsFile() const;

    CSensorInfo* GetBaseInfo() { return m_sensorInfo.get(); }
    const CSensorInfo* GetBaseInfo() const { return m_sensorInfo.get(); }
    CAlarmMailInfo& GetAlarmMailInfo() { return m_alarmMail; }
    // Read at start-up; the prefix is never empty after a read.
    MqttSettings& GetMqttSettings() { return m_mqtt; }
    const MqttSettings& GetMqttSettings() const { return m_mqtt; }

    int GetShowMode() const { return m_showMode; }
    std::uint16_t GetShowModeHistoryYear() const { return m_histYear; }
    std::uint16_t GetShowModeHistoryMonth() const { return m_histMonth; }
    std::uint16_t GetShowModeHistoryDay() const { return m_histDay; }
    std::uint16_t GetShowModeHistoryHour() const { return m_histHour; }
    std::uint16_t GetShowModeHistoryMinute() const { return m_histMinute; }
    std::uint16_t GetShowModeHistorySecond() const { return m_histSecond; }
    void SetShowModeInfo(int mode, std::uint16_t year, std::uint16_t month, std::uint16_t day,
                         std::uint16_t hour, std::uint16_t minute, std::uint16_t second);
    int GetReadPictureMode() const { return m_readPictureMode; }
    void SetReadPictureMode(int v) { m_readPictureMode = v; }
    int GetPictureWidth() const { return m_pictureWidth; }
    void SetPictureWidth(int v) { m_pictureWidth = v; }
    int GetViewMode() const { return m_viewMode; }
    void SetViewMode(int v) { m_viewMode = v; }
    // The table's dew point column ("View" > "Dew Point"), saved with the view mode.
    bool GetShowDewPoint() const { return m_showDewPoint; }
    void SetShowDewPoint(bool v) { m_showDewPoint = v; }
    // "View" > "Values on Map" and "View" > "Legend", saved with the view mode.
    bool GetShowMapValues() const { return m_showMapValues; }
    void SetShowMapValues(bool v) { m_showMapValues = v; }
    bool GetShowLegend() const { return m_showLegend; }
    void SetShowLegend(bool v) { m_showLegend = v; }
    // "View" > "Temperature Unit": what temperatures are shown and typed in, saved with the view
    // mode; everything stored stays in °C.
    TemperatureUnit GetTemperatureUnit() const { return m_temperatureUnit; }
    void SetTemperatureUnit(TemperatureUnit v) { m_temperatureUnit = v; }
    const std::u16string& GetPicturePath() const { return m_sensorInfo->GetPath(); }
    void SetPicturePath(std::u16string v) { m_sensorInfo->SetPath(std::move(v)); }
    const std::u16string& GetPicturePathHistory() const { return m_sensorInfo->GetPathHistory(); }
    void SetPicturePathHistory(std::u16string v) { m_sensorInfo->SetPathHistory(std::move(v)); }
    void SetDataPath(std::filesystem::path p) { m_dataPath = std::move(p); }

    // The station address as read from "LocalIP"; the network manager owns it at run
    // time and hands changes back (from any thread) before they are saved. A text that is
    // no address reads as 127.0.0.1, not chosen, and is kept for the log in
    // GetUnreadLocalIp (empty otherwise, and once an address is set).
    IPv4Bytes GetLocalIp() const;
    void SetLocalIp(IPv4Bytes ip);
    std::string GetUnreadLocalIp() const;

  private:
    friend struct GlobalMemberKeys; // the settings file's keys, one line each for load and save

    // The "LocalIP" text as read: the address, or loopback and the text kept for the log.
    void KeepLocalIpText(const std::u16string& text);
    std::filesystem::path DataPathIn(const ProfileFile& doc) const;
    void ReadOtherInfo(const ProfileFile& doc);
    void ReadWndPos(const ProfileFile& doc);
    void ReadPictureInfo(const ProfileFile& doc);
    void ReadSensorListInfo(const ProfileFile& doc);
    void ReadPortInfo(const ProfileFile& doc);
    void ReadShowModeInfo(const ProfileFile& doc);
    void LoadViewMode(const ProfileFile& doc);
    void LoadAlarmMail(const ProfileFile& doc);
    void LoadMqtt(const ProfileFile& doc);
    void PutPortInfo(ProfileFile& f) const;
    void PutPictureInfo(ProfileFile& f) const;
    void PutShowModeInfo(ProfileFile& f) const;
    void PutAlarmMail(ProfileFile& f) const;
    void PutMqtt(ProfileFile& f) const;
    // Every setting this store holds (not the device list).
    void PutHeldSettings(ProfileFile& f) const;
    void CheckSettingsFile();
    void RejectSettingsFile(const char* message);

    int m_showMode = 0;
    std::uint16_t m_histYear = 0, m_histMonth = 0, m_histDay = 0, m_histHour = 0, m_histMinute = 0,
                  m_histSecond = 0;
    int m_pictureWidth = 300;
    int m_readPictureMode = 0;
    int m_viewMode = 0;
    bool m_showDewPoint = false;
    bool m_showMapValues = false;
    bool m_showLegend = false;
    TemperatureUnit m_temperatureUnit = TemperatureUnit::Celsius;
    std::unique_ptr<CSensorInfo> m_sensorInfo;
    CAlarmMailInfo m_alarmMail;
    MqttSettings m_mqtt;
    mutable std::mutex m_localIpLock;
    IPv4Bytes m_localIp{127, 0, 0, 1}; // guarded by m_localIpLock
    std::string m_unreadLocalIp;       // guarded by m_localIpLock
    // Serialises read-modify-write cycles of the file.
    mutable std::mutex m_fileLock;
};

} // namespace hygro

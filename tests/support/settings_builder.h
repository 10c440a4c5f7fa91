// A station's settings file for a test: the network keys, the counts and one section per
// sensor, named here once. Keys are written in the order they are given, so the bytes
// follow the calls.
#pragma once

#include "settings/profile_file.h"
#include "support/station_files.h"
#include "util/text.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace hygro::test {

class SettingsBuilder {
  public:
    // [DSNet]
    SettingsBuilder& LocalIp(std::string_view ip) { return LocalIp(ToUtf16(ip)); }
    SettingsBuilder& LocalIp(std::u16string_view ip) { return Set(u"DSNet", u"LocalIP", ip); }
    SettingsBuilder& DataPort(int port) { return Set(u"DSNet", u"LocalPortForData", Number(port)); }
    SettingsBuilder& CmdPort(int port) { return Set(u"DSNet", u"LocalPortForCmd", Number(port)); }
    // "UDP" or "TCP".
    SettingsBuilder& Transport(std::string_view mode) { return Transport(ToUtf16(mode)); }
    SettingsBuilder& Transport(std::u16string_view mode) { return Set(u"DSNet", u"UDPorTCP", mode); }
    SettingsBuilder& PollSeconds(int seconds) { return Set(u"DSNet", u"time", Number(seconds)); }

    // [LSensor]: in-use sensors and all sensors.
    SettingsBuilder& Counts(int inUse, int total) {
        Set(u"LSensor", u"Rcount", Number(inUse));
        return Set(u"LSensor", u"Tcount", Number(total));
    }

    // Section n (1-based) of the device list: the sensor calls below fill it.
    SettingsBuilder& Sensor(int n) {
        m_sensor = Number(n);
        return *this;
    }
    SettingsBuilder& Name(std::string_view name) { return SensorKey(u"name", ToUtf16(name)); }
    SettingsBuilder& Folder(std::string_view folder) { return SensorKey(u"FolderName", ToUtf16(folder)); }
    SettingsBuilder& Address(std::string_view ip, int port) {
        return SensorKey(u"DeviceIPandPort", ToUtf16(std::string(ip) + ":" + std::to_string(port)));
    }
    // Zero-padded to width digits.
    SettingsBuilder& Serial(int serial, int width = 0) {
        char text[24];
        std::snprintf(text, sizeof text, "%0*d", width, serial);
        return SensorKey(u"Serial", ToUtf16(text));
    }
    SettingsBuilder& SensorNumber(int number) { return SensorKey(u"No", Number(number)); }
    SettingsBuilder& Show(bool shown) { return SensorKey(u"show", shown ? u"1" : u"0"); }
    SettingsBuilder& SensorKey(std::u16string_view key, std::u16string_view value) {
        return Set(m_sensor, key, value);
    }

    // Any other key.
    SettingsBuilder& Set(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
        m_doc.SetString(section, key, value);
        return *this;
    }

    const ProfileFile& Doc() const { return m_doc; }
    // <base>/Veltrix/Hygrolog/Settings.ini, sealed as the station's start-up check wants it.
    void Write(const std::filesystem::path& base) const { WriteSealedSettings(base, m_doc); }

  private:
    static std::u16string Number(int n) { return ToUtf16(std::to_string(n)); }

    ProfileFile m_doc;
    std::u16string m_sensor = u"1";
};

} // namespace hygro::test

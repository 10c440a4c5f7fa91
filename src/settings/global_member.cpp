/*
 * Keeps the station's settings in one profile text file under a per-user base folder and mirrors
 * them in CGlobalMember's fields. Each setting is one SettingKey row in GlobalMemberKeys naming
 * its section, key and default, plus a load and a save function. The Load and Save helpers walk
 * single rows or groups of rows, so reading and writing a group share one table. Start-up runs
 * InitSettingsFile, which finds or creates the file and checks its checksum, then
 * ReadSettingsFile, which reads every group from one parse. Every save goes through
 * EditSettingsFile under m_fileLock: it parses the file, applies the edit, seals the document and
 * replaces the whole file.
 */
#include "settings/global_member.h"

#include "settings/md5.h"
#include "settings/profile_file.h"
#include "settings/settings_seal.h"
#include "util/file_opt.h"
#include "util/kx_log.h"
#include "util/message_box.h"
#include "util/text.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace hygro {
namespace {

// Rejected settings files kept side by side; beyond that the last name is reused.
constexpr int kMaxRejectedFiles = 20;

// These two bytes are the whole content of a newly created or replaced settings file.
// CheckSettingsFile accepts a file of at most two bytes without a checksum, so such a file passes
// the next check.
constexpr char kBom[] = "\xFF\xFE";
// Passed as the mode of every atomic write, so the file is readable and writable by its owner
// alone.
constexpr unsigned kSettingsMode = 0600;

// Decimal text of any integer setting; taking long long lets int, uint16_t and uint32_t values
// widen without loss.
std::u16string Num(long long v) {
    return ToUtf16(std::to_string(v));
}

// Uses the path's narrow string, the same form that DataPathIn turns back into a path after
// ToUtf8.
std::u16string PathText(const std::filesystem::path& p) {
    return ToUtf16(p.string());
}

// Inverse of the UDPorTCP load: any value that is neither kProtoUdp nor kProtoTcpServer is written
// as TCP Client.
const char16_t* ProtocolText(std::uint8_t proto) {
    return proto == kProtoUdp ? u"UDP" : proto == kProtoTcpServer ? u"TCP Server" : u"TCP Client";
}

// The interval is read as a signed number and kept unsigned: written back as the number
// it was read from, so a negative one does not grow into a saturated one at the next start.
std::u16string IntervalText(std::uint32_t seconds) {
    // Example: a file holding -5 is parsed by Int as -5 and kept as 4294967291; the cast back to
    // int32_t writes -5 again.
    return Num(static_cast<std::int32_t>(seconds));
}

std::u16string IpText(const IPv4Bytes& ip) {
    return ToUtf16(IPv4Text(ip));
}

} // namespace

// One line per key serves load and save: its section, key and default, how a read value
// is kept and how the kept value is written (no load or save: another part does that).
struct SettingKey {
    // Section and key name the entry; def is what GetString returns when the entry is absent, and
    // it is then what load receives.
    const char16_t* section;
    const char16_t* key;
    const char16_t* def;
    // Turns the read text into the member. It is null for a key read by other code, so such a key
    // must not appear in a group passed to Load.
    void (*load)(CGlobalMember&, const std::u16string&);
    // Returns the text for the member. It is null for the device counts, so those keys must stay
    // out of any group passed to Save.
    std::u16string (*save)(const CGlobalMember&);
};

// Holds the key table as static members of a friend of CGlobalMember, so the lambdas can reach its
// private fields. Each lambda captures nothing and so converts to SettingKey's plain function
// pointers.
struct GlobalMemberKeys {
    using M = CGlobalMember;
    using S = std::u16string;
    // Both parse with ProfileToInt; U16 keeps only the low 16 bits, so 70000 becomes 4464 and -1
    // becomes 65535.
    static int Int(const S& v) { return ProfileToInt(v); }
    static std::uint16_t U16(const S& v) { return static_cast<std::uint16_t>(ProfileToInt(v)); }

    static constexpr SettingKey kLeft{u"Pos", u"left", u"0", [](M& m, const S& v) { m.m_left = Int(v); },
                                      [](const M& m) { return Num(m.m_left); }};
    static constexpr SettingKey kTop{u"Pos", u"top", u"0", [](M& m, const S& v) { m.m_top = Int(v); },
                                     [](const M& m) { return Num(m.m_top); }};
    static constexpr SettingKey kWidth{u"Pos", u"width", u"0", [](M& m, const S& v) { m.m_width = Int(v); },
                                       [](const M& m) { return Num(m.m_width); }};
    static constexpr SettingKey kHeight{u"Pos", u"height", u"0",
                                        [](M& m, const S& v) { m.m_height = Int(v); },
                                        [](const M& m) { return Num(m.m_height); }};
    // A stored 0 is replaced after loading by a third of the window width; see ReadOtherInfo.
    static constexpr SettingKey kPictureWidth{u"Other", u"PWidth", u"300",
                                              [](M& m, const S& v) { m.m_pictureWidth = Int(v); },
                                              [](const M& m) { return Num(m.m_pictureWidth); }};
    static constexpr SettingKey kReadPictureMode{u"Picture", u"ReadPMode", u"0",
                                                 [](M& m, const S& v) { m.m_readPictureMode = Int(v); },
                                                 [](const M& m) { return Num(m.m_readPictureMode); }};
    // Kept in the CSensorInfo rather than in a field here; the constructor creates m_sensorInfo,
    // so these lambdas dereference it without a check.
    static constexpr SettingKey kPicturePath{u"Picture", u"path", u"",
                                             [](M& m, const S& v) { m.m_sensorInfo->SetPath(v); },
                                             [](const M& m) { return m.m_sensorInfo->GetPath(); }};
    static constexpr SettingKey kPictureHistoryPath{
        u"Picture", u"historypath", u"", [](M& m, const S& v) { m.m_sensorInfo->SetPathHistory(v); },
        [](const M& m) { return m.m_sensorInfo->GetPathHistory(); }};
    // The device list writes the counts with its sections.
    static constexpr SettingKey kRealCount{
        u"LSensor", u"Rcount", u"0", [](M& m, const S& v) { m.m_sensorInfo->SetRealCount(Int(v)); }, nullptr};
    static constexpr SettingKey kTotalCount{u"LSensor", u"Tcount", u"0",
                                            [](M& m, const S& v) { m.m_sensorInfo->SetTotalCount(Int(v)); },
                                            nullptr};
    // Stored as uint32_t after a signed parse; IntervalText reverses the cast on save.
    static constexpr SettingKey kInterval{
        u"DSNet", u"time", u"10",
        [](M& m, const S& v) { m.m_sensorInfo->SetTimeForNet(static_cast<std::uint32_t>(Int(v))); },
        [](const M& m) { return IntervalText(m.m_sensorInfo->GetTimeForNet()); }};
    static constexpr SettingKey kDataPort{u"DSNet", u"LocalPortForData", u"0",
                                          [](M& m, const S& v) { m.m_sensorInfo->SetDataPort(U16(v)); },
                                          [](const M& m) { return Num(m.m_sensorInfo->GetDataPort()); }};
    static constexpr SettingKey kCmdPort{u"DSNet", u"LocalPortForCmd", u"0",
                                         [](M& m, const S& v) { m.m_sensorInfo->SetCmdPort(U16(v)); },
                                         [](const M& m) { return Num(m.m_sensorInfo->GetCmdPort()); }};
    static constexpr SettingKey kProtocol{
        u"DSNet", u"UDPorTCP", u"UDP",
        [](M& m, const S& v) {
            // Only the exact texts UDP and TCP Server select those protocols; any other text,
            // including a misspelling, selects TCP Client.
            m.m_sensorInfo->SetUDPorTCP(v == u"UDP"          ? kProtoUdp
                                        : v == u"TCP Server" ? kProtoTcpServer
                                                             : kProtoTcpClient);
        },
        [](const M& m) { return S(ProtocolText(m.m_sensorInfo->GetUDPorTCP())); }};
    static constexpr SettingKey kLocalIp{u"DSNet", u"LocalIP", u"127.0.0.1",
                                         [](M& m, const S& v) { m.KeepLocalIpText(v); },
                                         [](const M& m) { return IpText(m.GetLocalIp()); }};
    // The history date and time below are read together with the mode; ReadShowModeInfo forces the
    // mode to 0 when year, month or day is 0.
    static constexpr SettingKey kShowMode{u"ShowMode", u"mode", u"0",
                                          [](M& m, const S& v) { m.m_showMode = Int(v); },
                                          [](const M& m) { return Num(m.m_showMode); }};
    static constexpr SettingKey kHistYear{u"ShowMode", u"year", u"0",
                                          [](M& m, const S& v) { m.m_histYear = U16(v); },
                                          [](const M& m) { return Num(m.m_histYear); }};
    static constexpr SettingKey kHistMonth{u"ShowMode", u"month", u"0",
                                           [](M& m, const S& v) { m.m_histMonth = U16(v); },
                                           [](const M& m) { return Num(m.m_histMonth); }};
    static constexpr SettingKey kHistDay{u"ShowMode", u"day", u"0",
                                         [](M& m, const S& v) { m.m_histDay = U16(v); },
                                         [](const M& m) { return Num(m.m_histDay); }};
    static constexpr SettingKey kHistHour{u"ShowMode", u"hour", u"0",
                                          [](M& m, const S& v) { m.m_histHour = U16(v); },
                                          [](const M& m) { return Num(m.m_histHour); }};
    static constexpr SettingKey kHistMinute{u"ShowMode", u"minute", u"0",
                                            [](M& m, const S& v) { m.m_histMinute = U16(v); },
                                            [](const M& m) { return Num(m.m_histMinute); }};
    static constexpr SettingKey kHistSecond{u"ShowMode", u"second", u"0",
                                            [](M& m, const S& v) { m.m_histSecond = U16(v); },
                                            [](const M& m) { return Num(m.m_histSecond); }};
    // Any text other than map selects mode 1, and any mode other than 0 is written as table, so an
    // unknown value becomes table after one save.
    static constexpr SettingKey kViewMode{
        u"View", u"mode", u"map", [](M& m, const S& v) { m.m_viewMode = v == u"map" ? 0 : 1; },
        [](const M& m) { return S(m.m_viewMode == 0 ? u"map" : u"table"); }};
    // Only the exact text 1 turns these view flags on, whereas the MQTT flags accept any nonzero
    // number.
    static constexpr SettingKey kDewPoint{u"View", u"dewpoint", u"0",
                                          [](M& m, const S& v) { m.m_showDewPoint = v == u"1"; },
                                          [](const M& m) { return S(m.m_showDewPoint ? u"1" : u"0"); }};
    static constexpr SettingKey kMapValues{u"View", u"mapvalues", u"0",
                                           [](M& m, const S& v) { m.m_showMapValues = v == u"1"; },
                                           [](const M& m) { return S(m.m_showMapValues ? u"1" : u"0"); }};
    static constexpr SettingKey kLegend{u"View", u"legend", u"0",
                                        [](M& m, const S& v) { m.m_showLegend = v == u"1"; },
                                        [](const M& m) { return S(m.m_showLegend ? u"1" : u"0"); }};
    // An unknown key falls back to Celsius; the save writes UnitKey of the held unit, so the entry
    // is corrected at the next save.
    static constexpr SettingKey kTemperatureUnit{
        u"View", u"temperatureunit", u"C",
        [](M& m, const S& v) { m.m_temperatureUnit = UnitFromKey(v).value_or(TemperatureUnit::Celsius); },
        [](const M& m) { return S(UnitKey(m.m_temperatureUnit)); }};
    static constexpr SettingKey kSmtpServer{u"AlarmMail", u"SmtpServer", u"",
                                            [](M& m, const S& v) { m.m_alarmMail.smtpServer = v; },
                                            [](const M& m) { return m.m_alarmMail.smtpServer; }};
    // The default is empty text; the port is whatever ProfileToInt gives for the text, cut to 16
    // bits.
    static constexpr SettingKey kSmtpPort{u"AlarmMail", u"SmtpServerPort", u"",
                                          [](M& m, const S& v) { m.m_alarmMail.smtpPort = U16(v); },
                                          [](const M& m) { return Num(m.m_alarmMail.smtpPort); }};
    static constexpr SettingKey kMailTo{u"AlarmMail", u"MailTo", u"",
                                        [](M& m, const S& v) { m.m_alarmMail.mailTo = v; },
                                        [](const M& m) { return m.m_alarmMail.mailTo; }};
    static constexpr SettingKey kMailUser{u"AlarmMail", u"User", u"",
                                          [](M& m, const S& v) { m.m_alarmMail.user = v; },
                                          [](const M& m) { return m.m_alarmMail.user; }};
    static constexpr SettingKey kMailPassword{u"AlarmMail", u"Password", u"",
                                              [](M& m, const S& v) { m.m_alarmMail.password = v; },
                                              [](const M& m) { return m.m_alarmMail.password; }};
    static constexpr SettingKey kMailTime{u"AlarmMail", u"Time", u"10",
                                          [](M& m, const S& v) { m.m_alarmMail.time = Int(v); },
                                          [](const M& m) { return Num(m.m_alarmMail.time); }};
    // The text 1 selects PerEpisode; any other text, including the default 0, selects
    // EveryReading.
    static constexpr SettingKey kMailLines{
        u"AlarmMail", u"Lines", u"0",
        [](M& m, const S& v) {
            m.m_alarmMail.lines = v == u"1" ? MailLines::PerEpisode : MailLines::EveryReading;
        },
        [](const M& m) { return S(m.m_alarmMail.lines == MailLines::PerEpisode ? u"1" : u"0"); }};
    static S Flag(bool v) { return S(v ? u"1" : u"0"); }
    // Flags parse as numbers, so a stored 2 reads as on and is written back as 1.
    static constexpr SettingKey kMqttEnabled{u"MQTT", u"Enabled", u"0",
                                             [](M& m, const S& v) { m.m_mqtt.enabled = Int(v) != 0; },
                                             [](const M& m) { return Flag(m.m_mqtt.enabled); }};
    // MQTT text fields are held as UTF-8 and converted back to UTF-16 on save.
    static constexpr SettingKey kMqttHost{u"MQTT", u"Host", u"",
                                          [](M& m, const S& v) { m.m_mqtt.host = ToUtf8(v); },
                                          [](const M& m) { return ToUtf16(m.m_mqtt.host); }};
    static constexpr SettingKey kMqttPort{u"MQTT", u"Port", u"1883",
                                          [](M& m, const S& v) { m.m_mqtt.port = U16(v); },
                                          [](const M& m) { return Num(m.m_mqtt.port); }};
    static constexpr SettingKey kMqttTls{u"MQTT", u"Tls", u"0",
                                         [](M& m, const S& v) { m.m_mqtt.tls = Int(v) != 0; },
                                         [](const M& m) { return Flag(m.m_mqtt.tls); }};
    static constexpr SettingKey kMqttTlsInsecure{u"MQTT", u"TlsInsecure", u"0",
                                                 [](M& m, const S& v) { m.m_mqtt.tlsInsecure = Int(v) != 0; },
                                                 [](const M& m) { return Flag(m.m_mqtt.tlsInsecure); }};
    static constexpr SettingKey kMqttUser{u"MQTT", u"User", u"",
                                          [](M& m, const S& v) { m.m_mqtt.user = ToUtf8(v); },
                                          [](const M& m) { return ToUtf16(m.m_mqtt.user); }};
    static constexpr SettingKey kMqttPassword{u"MQTT", u"Password", u"",
                                              [](M& m, const S& v) { m.m_mqtt.password = ToUtf8(v); },
                                              [](const M& m) { return ToUtf16(m.m_mqtt.password); }};
    // An empty prefix is replaced on load by DefaultMqttPrefix, so the prefix is non-empty after
    // any read, and the replacement is what later saves write.
    static constexpr SettingKey kMqttPrefix{
        u"MQTT", u"Prefix", u"",
        [](M& m, const S& v) { m.m_mqtt.prefix = v.empty() ? DefaultMqttPrefix() : ToUtf8(v); },
        [](const M& m) { return ToUtf16(m.m_mqtt.prefix); }};
    static constexpr SettingKey kMqttDiscovery{u"MQTT", u"Discovery", u"1",
                                               [](M& m, const S& v) { m.m_mqtt.discovery = Int(v) != 0; },
                                               [](const M& m) { return Flag(m.m_mqtt.discovery); }};
    // Read through DataPathIn: an empty path means the settings folder.
    static constexpr SettingKey kDataPath{u"Data", u"Path", u"", nullptr,
                                          [](const M& m) { return PathText(m.m_dataPath); }};

    // Groups, each in the order its keys are read and written.
    static constexpr const SettingKey* kPos[] = {&kLeft, &kTop, &kWidth, &kHeight};
    // Loaded by ReadPictureInfo and saved by PutPictureInfo, both in this order.
    static constexpr const SettingKey* kPicture[] = {&kReadPictureMode, &kPicturePath, &kPictureHistoryPath};
    // Load-only: both keys have a null save, so this group must never be passed to Save.
    static constexpr const SettingKey* kSensorList[] = {&kRealCount, &kTotalCount};
    // SavePortInfo saves this whole group, while SaveCmdInterval, SaveProtocol and SaveLocalIP
    // each save one of its keys alone.
    static constexpr const SettingKey* kPort[] = {&kInterval, &kDataPort, &kCmdPort, &kProtocol, &kLocalIp};
    static constexpr const SettingKey* kShowModeGroup[] = {&kShowMode, &kHistYear,   &kHistMonth, &kHistDay,
                                                           &kHistHour, &kHistMinute, &kHistSecond};
    // Read by LoadViewMode and written by SaveViewMode, SaveOtherInfo and PutHeldSettings.
    static constexpr const SettingKey* kView[] = {&kViewMode, &kDewPoint, &kTemperatureUnit, &kMapValues,
                                                  &kLegend};
    static constexpr const SettingKey* kAlarmMail[] = {&kSmtpServer,   &kSmtpPort, &kMailTo,   &kMailUser,
                                                       &kMailPassword, &kMailTime, &kMailLines};
    static constexpr const SettingKey* kMqtt[] = {&kMqttEnabled,  &kMqttHost,        &kMqttPort,
                                                  &kMqttTls,      &kMqttTlsInsecure, &kMqttUser,
                                                  &kMqttPassword, &kMqttPrefix,      &kMqttDiscovery};
};

namespace {

// GetString supplies the stored text or k.def, and k.load stores it in m; a key with a null load
// must not reach here.
void Load(CGlobalMember& m, const ProfileFile& doc, const SettingKey& k) {
    k.load(m, doc.GetString(k.section, k.key, k.def));
}
// Walks a group in its listed order.
template <std::size_t N>
void Load(CGlobalMember& m, const ProfileFile& doc, const SettingKey* const (&keys)[N]) {
    for (const SettingKey* k : keys)
        Load(m, doc, *k);
}
// Writes one key's text into the parsed document only; nothing reaches disk until EditSettingsFile
// writes the whole document.
void Save(const CGlobalMember& m, ProfileFile& f, const SettingKey& k) {
    f.SetString(k.section, k.key, k.save(m));
}
template <std::size_t N>
void Save(const CGlobalMember& m, ProfileFile& f, const SettingKey* const (&keys)[N]) {
    for (const SettingKey* k : keys)
        Save(m, f, *k);
}
using Keys = GlobalMemberKeys;

// Follows the /proc/self/exe link to the running executable's folder. When the link cannot be
// read, the error stays in ec instead of being thrown, and the result is an empty path.
std::filesystem::path ExecutableFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

} // namespace

// Empty until InitSettingsFile sets m_settingsPath; DataPathIn falls back to this folder.
std::filesystem::path CSaveWndPosBase::GetSettingsFolder() const {
    return m_settingsPath.parent_path();
}

// Creates the CSensorInfo at once, since key lambdas and accessors dereference m_sensorInfo
// without checking it.
CGlobalMember::CGlobalMember() : m_sensorInfo(std::make_unique<CSensorInfo>()) {}
CGlobalMember::~CGlobalMember() = default;

// Takes the first variable that is set and non-empty; a variable set to empty text is skipped like
// an unset one.
std::filesystem::path CGlobalMember::DefaultBaseFolder() {
    if (const char* h = std::getenv("HYGROLOG_HOME"); h && *h) return h;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return x;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share";
    return {};
}

// Fixes the base and executable folders, then builds the settings path as base, company word,
// product word and file name.
int CGlobalMember::InitSettingsFile(std::filesystem::path base) {
    m_systemDrive = base.empty() ? DefaultBaseFolder() : std::move(base);
    m_appPath = ExecutableFolder();
    // With no base folder, m_settingsPath stays empty, so EditSettingsFile and SaveMd5 later
    // return 0 without touching disk.
    if (m_systemDrive.empty()) return 0;
    m_settingsPath = m_systemDrive / ToUtf8(m_companyWord) / ToUtf8(m_productWord) / ToUtf8(m_fileName);
    CheckAndCreateFolder(m_settingsPath.parent_path());
    // A missing file is created holding only the two marker bytes, which CheckSettingsFile accepts
    // without a checksum.
    if (!CKxFileOpt::IsFile_FileOpt(m_settingsPath))
        WriteFileAtomically(m_settingsPath, {kBom, 2}, kSettingsMode);
    // Runs on every start, including right after the file was created.
    CheckSettingsFile();
    return 1;
}

void CGlobalMember::CheckSettingsFile() {
    std::string bytes;
    // An unreadable file is treated as empty, which then passes as a file without a checksum.
    if (!ReadWholeFile(m_settingsPath, bytes)) bytes.clear();
    std::optional<ProfileFile> doc = ProfileFile::Parse(bytes);
    // When the text does not parse or has no md5/v entry, v is empty.
    const std::u16string v = doc ? doc->GetString(u"md5", u"v", u"") : std::u16string();
    // A file without a checksum passes only while it holds at most two bytes; anything longer is
    // rejected.
    if (v.empty()) {
        if (bytes.size() > 2) RejectSettingsFile("File:settings.ini check with MD5 failed1!");
        return;
    }
    // The checksum covers the file's own bytes without its own section, so whatever a tool
    // changes (line ends, blanks) fails the check. The file on disk is left as it is, so a
    // crash right after start still passes the next check.
    const std::optional<std::string> covered = ProfileFile::WithoutSection(bytes, u"md5");
    // Rejects when the md5 section cannot be cut out, or when the hex digest of the remaining
    // bytes differs from the stored text.
    if (!covered || ToUtf16(MD5::HexDigest(*covered)) != v)
        RejectSettingsFile("File:settings.ini check with MD5 failed2!");
}

void CGlobalMember::RejectSettingsFile(const char* message) {
    // Keep the rejected file for the operator instead of destroying it, and never in place of
    // an earlier one: that may be the operator's real settings, the later one only defaults.
    std::filesystem::path rejected = m_settingsPath;
    rejected += ".rejected";
    std::error_code ec;
    // Tries .rejected, then .rejected.1 up to .rejected.20, stopping at the first free name. When
    // all are taken, the loop ends on .rejected.20, which the rename then replaces.
    for (int n = 1; n <= kMaxRejectedFiles && std::filesystem::exists(rejected, ec); ++n) {
        rejected = m_settingsPath;
        rejected += ".rejected." + std::to_string(n);
    }
    // The rename's result in ec decides both the message text and whether the file is removed
    // instead.
    std::filesystem::rename(m_settingsPath, rejected, ec);
    const std::string kept = ec ? "The file could not be kept (" + ec.message() + ")."
                                : "The file was kept as " + rejected.string() + ".";
    // When the rename failed, the file is removed so the marker write below replaces it; the
    // remove's own error is not reported.
    if (ec) std::filesystem::remove(m_settingsPath, ec);
    // The replacement holds only the marker bytes, so the next CheckSettingsFile passes and every
    // key reads its default.
    WriteFileAtomically(m_settingsPath, {kBom, 2}, kSettingsMode);
    ShowMessage(std::string(message) + "\n" + kept);
}

// Reads without m_fileLock. It returns a default ProfileFile when the file is missing or does not
// parse, so callers then get every key's default.
ProfileFile CGlobalMember::LoadSettingsFile() const {
    std::string bytes;
    if (ReadWholeFile(m_settingsPath, bytes)) {
        if (auto doc = ProfileFile::Parse(bytes)) return std::move(*doc);
    }
    return {};
}

int CGlobalMember::EditSettingsFile(const std::function<void(ProfileFile&)>& edit) {
    // Returns 0 before InitSettingsFile has set a path.
    if (m_settingsPath.empty()) return 0;
    // Held across load, edit and write, so two saves from different threads cannot each read the
    // old file and drop the other's change.
    std::lock_guard lock(m_fileLock);
    ProfileFile doc = LoadSettingsFile();
    if (!CKxFileOpt::IsFile_FileOpt(m_settingsPath)) {
        // Deleted while we run: a file holding only this edit would lose every other setting
        // at the next start, so it starts again from everything held here. The device list
        // is not held here; its own save (at the latest when the station closes) adds it.
        AddLogInfo("Settings file missing, written again from the settings in use!");
        PutHeldSettings(doc);
    }
    // An empty edit, as SaveMd5 passes, leaves the document as read and only reseals it.
    if (edit) edit(doc);
    // Sealing comes after the edit and before serialising, so the sealed document is the one
    // written.
    SealSettings(doc);
    // The whole serialised document replaces the file; a failed write returns 0.
    return WriteFileAtomically(m_settingsPath, doc.Serialize(), kSettingsMode) ? 1 : 0;
}

int CGlobalMember::SaveMd5() {
    // Checks first that the file exists, so a missing file fails here instead of being rebuilt
    // from held settings by EditSettingsFile.
    const int saved =
        m_settingsPath.empty() || !CKxFileOpt::IsFile_FileOpt(m_settingsPath) ? 0 : EditSettingsFile({});
    if (!saved) AddLogInfo("Save md5 failed!\r\n");
    return saved;
}

// Reads Data/Path directly, since kDataPath has no load function; an empty or absent entry gives
// the folder of m_settingsPath.
std::filesystem::path CGlobalMember::DataPathIn(const ProfileFile& doc) const {
    const SettingKey& k = Keys::kDataPath;
    std::filesystem::path p = ToUtf8(doc.GetString(k.section, k.key, k.def));
    return p.empty() ? GetSettingsFolder() : p;
}

// Parses the file afresh and changes no field, unlike ReadSettingsFile.
std::filesystem::path CGlobalMember::ReadDataPath() const {
    return DataPathIn(LoadSettingsFile());
}

// The data path is set and created first, because ReadPictureInfo creates its demo file in
// m_dataPath. Window position is read before the other info, so the picture width fallback uses
// the loaded width.
void CGlobalMember::ReadSettingsFile() {
    const ProfileFile doc = LoadSettingsFile();
    m_dataPath = DataPathIn(doc);
    CheckAndCreateFolder(m_dataPath);
    ReadWndPos(doc);
    ReadOtherInfo(doc);
}

// Each reader without an argument parses the file afresh, so calling several of them parses it
// once per call, whereas ReadSettingsFile parses it once for all.
void CGlobalMember::ReadWndPos() {
    ReadWndPos(LoadSettingsFile());
}

void CGlobalMember::ReadWndPos(const ProfileFile& doc) {
    Load(*this, doc, Keys::kPos);
}

void CGlobalMember::ReadOtherInfo() {
    ReadOtherInfo(LoadSettingsFile());
}

// Picture width is loaded first, and its fallback runs after the picture and device count groups.
void CGlobalMember::ReadOtherInfo(const ProfileFile& doc) {
    Load(*this, doc, Keys::kPictureWidth);
    ReadPictureInfo(doc);
    ReadSensorListInfo(doc);
    // A zero width falls back to a third of the window width: a width of 900 gives 300, and with
    // no window width loaded it stays 0.
    if (m_pictureWidth == 0) m_pictureWidth = m_width / 3;
    ReadPortInfo(doc);
    ReadShowModeInfo(doc);
    LoadViewMode(doc);
    LoadAlarmMail(doc);
    LoadMqtt(doc);
}

void CGlobalMember::ReadPictureInfo() {
    ReadPictureInfo(LoadSettingsFile());
}

void CGlobalMember::ReadPictureInfo(const ProfileFile& doc) {
    Load(*this, doc, Keys::kPicture);
    // Creates an empty demoFile.kvp in the data folder, if absent, each time picture info is read.
    const auto demo = m_dataPath / "demoFile.kvp";
    if (!CKxFileOpt::IsFile_FileOpt(demo)) CKxFileOpt::CreateFile_FileOpt(demo);
}

void CGlobalMember::ReadSensorListInfo() {
    ReadSensorListInfo(LoadSettingsFile());
}

void CGlobalMember::ReadSensorListInfo(const ProfileFile& doc) {
    Load(*this, doc, Keys::kSensorList);
}

void CGlobalMember::ReadPortInfo() {
    ReadPortInfo(LoadSettingsFile());
}

void CGlobalMember::ReadPortInfo(const ProfileFile& doc) {
    Load(*this, doc, Keys::kPort);
}

void CGlobalMember::KeepLocalIpText(const std::u16string& text) {
    char ip[20];
    FunCStringToSrcChar(ip, sizeof ip, text);
    in_addr addr{};
    // The lock covers both branches, so a reader never sees a new address paired with old unread
    // text.
    std::lock_guard lock(m_localIpLock);
    if (inet_pton(AF_INET, ip, &addr) == 1) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(&addr.s_addr);
        m_localIp = {b[0], b[1], b[2], b[3]};
        m_unreadLocalIp.clear();
    } else {
        // Any unreadable text, including empty text, falls back to loopback; the text, cut by
        // TruncateUtf8 to 40, is kept for GetUnreadLocalIp.
        m_localIp = kLoopbackIPv4;
        m_unreadLocalIp = TruncateUtf8(ToUtf8(text), 40);
    }
}

IPv4Bytes CGlobalMember::GetLocalIp() const {
    std::lock_guard lock(m_localIpLock);
    return m_localIp;
}

void CGlobalMember::SetLocalIp(IPv4Bytes ip) {
    std::lock_guard lock(m_localIpLock);
    m_localIp = ip;
    // Setting an address clears the kept unreadable text, so GetUnreadLocalIp returns empty from
    // then on.
    m_unreadLocalIp.clear();
}

std::string CGlobalMember::GetUnreadLocalIp() const {
    std::lock_guard lock(m_localIpLock);
    // Returns a copy taken under the lock, since another thread can change the text.
    return m_unreadLocalIp;
}

void CGlobalMember::ReadShowModeInfo() {
    ReadShowModeInfo(LoadSettingsFile());
}

void CGlobalMember::ReadShowModeInfo(const ProfileFile& doc) {
    Load(*this, doc, Keys::kShowModeGroup);
    // A zero year, month or day forces mode 0; a zero hour, minute or second does not.
    if (m_histYear == 0 || m_histMonth == 0 || m_histDay == 0) m_showMode = 0;
}

void CGlobalMember::LoadViewMode() {
    LoadViewMode(LoadSettingsFile());
}

void CGlobalMember::LoadViewMode(const ProfileFile& doc) {
    Load(*this, doc, Keys::kView);
}

void CGlobalMember::LoadAlarmMail() {
    LoadAlarmMail(LoadSettingsFile());
}

void CGlobalMember::LoadAlarmMail(const ProfileFile& doc) {
    Load(*this, doc, Keys::kAlarmMail);
}

void CGlobalMember::LoadMqtt() {
    LoadMqtt(LoadSettingsFile());
}

void CGlobalMember::LoadMqtt(const ProfileFile& doc) {
    Load(*this, doc, Keys::kMqtt);
}

// Changes fields only; SaveShowModeInfo writes them.
void CGlobalMember::SetShowModeInfo(int mode, std::uint16_t year, std::uint16_t month, std::uint16_t day,
                                    std::uint16_t hour, std::uint16_t minute, std::uint16_t second) {
    m_showMode = mode;
    m_histYear = year;
    m_histMonth = month;
    m_histDay = day;
    m_histHour = hour;
    m_histMinute = minute;
    m_histSecond = second;
}

void CGlobalMember::PutPortInfo(ProfileFile& f) const {
    Save(*this, f, Keys::kPort);
}

void CGlobalMember::PutPictureInfo(ProfileFile& f) const {
    Save(*this, f, Keys::kPicture);
}

void CGlobalMember::PutShowModeInfo(ProfileFile& f) const {
    Save(*this, f, Keys::kShowModeGroup);
}

void CGlobalMember::PutAlarmMail(ProfileFile& f) const {
    Save(*this, f, Keys::kAlarmMail);
}

void CGlobalMember::PutMqtt(ProfileFile& f) const {
    Save(*this, f, Keys::kMqtt);
}

// EditSettingsFile uses this when it finds the file gone. It writes everything SaveOtherInfo
// writes, plus window position and data path, but not the device counts, whose keys have no save.
void CGlobalMember::PutHeldSettings(ProfileFile& f) const {
    Save(*this, f, Keys::kPos);
    Save(*this, f, Keys::kPictureWidth);
    PutPortInfo(f);
    PutPictureInfo(f);
    PutShowModeInfo(f);
    PutAlarmMail(f);
    PutMqtt(f);
    Save(*this, f, Keys::kView);
    Save(*this, f, Keys::kDataPath);
}

// The result of EditSettingsFile is dropped, since this override returns void.
void CGlobalMember::SaveOtherInfo() {
    EditSettingsFile([this](ProfileFile& f) {
        Save(*this, f, Keys::kPictureWidth);
        PutPortInfo(f);
        PutPictureInfo(f);
        PutShowModeInfo(f);
        PutAlarmMail(f);
        PutMqtt(f);
        // The view's choices too, so a file written without them gets them at the close.
        Save(*this, f, Keys::kView);
    });
}

int CGlobalMember::SavePortInfo() {
    return EditSettingsFile([this](ProfileFile& f) { PutPortInfo(f); });
}

int CGlobalMember::SaveCmdInterval() {
    return EditSettingsFile([this](ProfileFile& f) { Save(*this, f, Keys::kInterval); });
}

int CGlobalMember::SaveProtocol() {
    return EditSettingsFile([this](ProfileFile& f) { Save(*this, f, Keys::kProtocol); });
}

int CGlobalMember::SaveLocalIP() {
    return EditSettingsFile([this](ProfileFile& f) { Save(*this, f, Keys::kLocalIp); });
}

int CGlobalMember::SavePictureInfo() {
    return EditSettingsFile([this](ProfileFile& f) { PutPictureInfo(f); });
}

int CGlobalMember::SaveShowModeInfo() {
    return EditSettingsFile([this](ProfileFile& f) { PutShowModeInfo(f); });
}

int CGlobalMember::SaveAlarmMail() {
    return EditSettingsFile([this](ProfileFile& f) { PutAlarmMail(f); });
}

int CGlobalMember::SaveMqtt() {
    return EditSettingsFile([this](ProfileFile& f) { PutMqtt(f); });
}

int CGlobalMember::SaveViewMode() {
    return EditSettingsFile([this](ProfileFile& f) { Save(*this, f, Keys::kView); });
}

int CGlobalMember::SavePictureWidth() {
    return EditSettingsFile([this](ProfileFile& f) { Save(*this, f, Keys::kPictureWidth); });
}

// After ReadSettingsFile, an empty entry was resolved to the settings folder, so saving writes
// that folder explicitly.
int CGlobalMember::SaveDataPath() {
    return EditSettingsFile([this](ProfileFile& f) { Save(*this, f, Keys::kDataPath); });
}

// The members change before the write, so they hold the new position even when the write fails and
// 0 is returned.
int CGlobalMember::SaveWmdPos(int left, int top, int width, int height) {
    m_left = left;
    m_top = top;
    m_width = width;
    m_height = height;
    return EditSettingsFile([this](ProfileFile& f) { Save(*this, f, Keys::kPos); });
}

} // namespace hygro

// Writes the seed corpora of the outside-input targets with the station's own writers
// (settings store, device list, map files, the simulator's replies). Regenerate with
//   cmake --build <fuzz build> --target make_seeds_input
//   <fuzz build>/make_seeds_input tests/fuzz/corpus
// Files are named by content, so running it again adds nothing that is already there.
#include "db/wifi_sensor_db.h"
#include "mail/smtp_auth.h"
#include "map/map_files.h"
#include "protocol.h"
#include "settings/device_list.h"
#include "settings/global_member.h"
#include "settings/md5.h"
#include "settings/profile_file.h"
#include "util/file_opt.h"
#include "util/message_box.h"
#include "util/text.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace hygro;

namespace {

fs::path g_out;

void Seed(const char* target, const std::string& bytes) {
    const fs::path dir = g_out / target;
    fs::create_directories(dir);
    const fs::path file = dir / ("seed-" + MD5::HexDigest(bytes).substr(0, 16));
    if (!WriteFileAtomically(file, bytes)) std::fprintf(stderr, "cannot write %s\n", file.c_str());
}

std::string Read(const fs::path& p) {
    std::string s;
    ReadWholeFile(p, s);
    return s;
}

struct Sensor {
    const char* name;
    const char* ip;
    int serial;
    double x, y;
};

// A station that saved its settings and a device list: the file as it is on disk.
std::string StationSettings(const fs::path& base, const std::vector<Sensor>& sensors, int real,
                            const char* proto) {
    fs::remove_all(base);
    CGlobalMember store;
    store.InitSettingsFile(base);
    store.ReadSettingsFile();
    store.SetDataPath("/srv/hygrolog"); // as saved; never created
    store.GetBaseInfo()->SetDataPort(50200);
    store.GetBaseInfo()->SetCmdPort(50100);
    store.GetBaseInfo()->SetUDPorTCP(std::string_view(proto) == "UDP" ? kProtoUdp : kProtoTcpServer);
    store.GetAlarmMailInfo().smtpServer = u"127.0.0.1";
    store.GetAlarmMailInfo().smtpPort = 2525;
    store.GetAlarmMailInfo().mailTo = u"alarm@example.org";
    store.SetShowModeInfo(2, 2026, 12, 10, 9, 5, 7);
    store.SaveOtherInfo();
    store.SaveWmdPos(10, 20, 1280, 800);
    store.SaveViewMode();
    store.SaveDataPath();

    CWiFiSensorDatabase db;
    db.InitAllDB();
    CDeviceList list(db, store);
    for (const Sensor& s : sensors) {
        in_addr_t a = 0;
        int b[4] = {};
        std::sscanf(s.ip, "%d.%d.%d.%d", &b[0], &b[1], &b[2], &b[3]);
        a = static_cast<in_addr_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
        const int at = list.AddDev(a, s.serial);
        db.AddedDiscovered();
        db.GetDevDB()->GetRow(at)->SetValue(db.GetDevDB(), "Name", std::string(s.name));
        db.GetDevDB()->GetRow(at)->SetValue(db.GetDevDB(), "Folder", std::string(s.name));
        db.GetPicDB()->GetRow(at)->SetValue(db.GetPicDB(), "PosX", s.x);
        db.GetPicDB()->GetRow(at)->SetValue(db.GetPicDB(), "PosY", s.y);
        db.GetLumoDB()->GetRow(at)->SetValue(db.GetLumoDB(), "Show", 1);
        for (const auto& [column, value] :
             {std::pair{"HMax", 95.0}, {"HMin", 20.5}, {"TMax", 30.0}, {"TMin", -5.0}})
            db.GetDevDB()->GetRow(at)->SetValue(db.GetDevDB(), column, value);
    }
    db.SetCounts(db.TotalCount(), real);
    list.SaveAllDev();
    return Read(base / "Veltrix" / "Hygrolog" / "Settings.ini");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    g_out = argv[1];
    SetMessageHandler([](const std::u16string&, MsgButtons) { return MsgAnswer::Ok; });
    const fs::path work = fs::temp_directory_path() / ("hygro-seeds-" + std::to_string(::getpid()));

    // Settings as stations leave them.
    const std::vector<Sensor> four = {{"Cold room", "198.18.0.2", 1001, 0.25, 0.3},
                                      {"Lab", "198.18.0.3", 1002, 0.5, 0.5},
                                      {"Greenhouse", "198.18.0.4", 1003, 0.75, 0.2},
                                      {"Office", "198.18.0.5", 1004, 0.1, 0.9}};
    const std::vector<std::string> settings = {
        StationSettings(work, {}, 0, "UDP"), StationSettings(work, four, 4, "UDP"),
        StationSettings(work, four, 2, "TCP Server"),
        StationSettings(work, {{"Kühlraum ✓", "10.0.0.7", 7, 0.5, 0.5}}, 1, "UDP")};
    for (const std::string& s : settings) {
        Seed("profile_file", s);
        Seed("settings_file", s);
        Seed("device_list", s);
        // The same text one byte per character, as those targets also read their input.
        std::string narrow;
        for (std::size_t i = 2; i + 1 < s.size(); i += 2)
            if (s[i + 1] == 0) narrow += s[i];
        Seed("settings_file", narrow);
        Seed("device_list", narrow);
    }
    // A file edited by hand after it was sealed: the checksum refuses it.
    std::string edited = settings[1];
    edited[edited.size() / 2] ^= 1;
    Seed("settings_file", edited);
    Seed("settings_file", "\xFF\xFE");

    // Map files made from those settings, with and without a picture of their own.
    const fs::path settingsFile = work / "Settings.ini";
    const std::string picture = "\x89PNG\r\n\x1a\n" + std::string(200, '\x42');
    const std::span<const unsigned char> pictureBytes(reinterpret_cast<const unsigned char*>(picture.data()),
                                                      picture.size());
    for (const std::string& s : {settings[0], settings[1]}) {
        WriteFileAtomically(settingsFile, s);
        CreateMapFile(settingsFile, {}, work / "a.sdz");
        Seed("map_files", Read(work / "a.sdz"));
        CreateMapFile(settingsFile, pictureBytes, work / "b.sdz");
        Seed("map_files", Read(work / "b.sdz"));
    }
    WriteFileAtomically(work / "picture.png", picture);
    PmqFile(work / "picture.png", work / "demoFile.kvp");
    Seed("map_files", Read(work / "demoFile.kvp"));

    // What the simulated sensors send.
    for (const auto& r : {hygrosim::Reading{45.6, 23.4}, hygrosim::Reading{-0.5, -9.9},
                          hygrosim::Reading{99.9, 85.0}, hygrosim::Reading{5.0, -39.9}})
        Seed("sensor_answer", hygrosim::FormatReading(r));
    for (bool old : {false, true})
        for (bool cut : {false, true}) {
            Seed("sensor_answer", hygrosim::SearchReply(1005, old, cut));
            Seed("search_reply", hygrosim::SearchReply(1005, old, cut));
        }
    // A reply that came in two datagrams.
    const std::string whole = hygrosim::SearchReply(123456, false, false);
    Seed("search_reply", whole.substr(0, 20) + '\xFF' + whole.substr(20));

    // SMTP replies as servers send them.
    for (const char* r : {"220 mail.example ESMTP ready\r\n",
                          "250-mail.example\r\n250-SIZE 10240000\r\n250-STARTTLS\r\n250-AUTH LOGIN PLAIN "
                          "CRAM-MD5 DIGEST-MD5\r\n250 8BITMIME\r\n",
                          "250-peer\r\n250 AUTH=LOGIN\r\n", "334 VXNlcm5hbWU6\r\n", "354 go ahead\r\n",
                          "221 bye\r\n", "535 5.7.8 Authentication credentials invalid\r\n"})
        Seed("smtp_reply", r);

    // Logins: the method (LOGIN, PLAIN, CRAM-MD5, DIGEST-MD5), then the server's replies.
    auto r334 = [](const std::string& decoded) { return "334 " + base64_encode(decoded) + "\r\n"; };
    const std::string digest = "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\","
                               "algorithm=md5-sess,charset=utf-8";
    Seed("smtp_auth",
         std::string("\x00", 1) + "334 VXNlcm5hbWU6\r\n\xFF" + "334 UGFzc3dvcmQ6\r\n\xFF" + "235 ok\r\n");
    Seed("smtp_auth", "\x01"
                      "235 ok\r\n");
    Seed("smtp_auth", "\x02" + r334("<1896.697170952@postoffice.reston.mci.net>") +
                          "\xFF"
                          "235 ok\r\n");
    Seed("smtp_auth", "\x03" + r334(digest) + "\xFF" + r334("rspauth=ea40f60335c427b5527b84dbabcdfffd") +
                          "\xFF"
                          "235 ok\r\n");
    Seed("smtp_auth", base64_encode(digest));

    fs::remove_all(work);
    return 0;
}

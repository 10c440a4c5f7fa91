// What a sensor sends: a reading answer ("+45.6,+23.4\r\n", 11 to 13 characters as the
// receive check collects them) is checked and normalised, then read back into values that
// never leave what the normalised text can hold; a reply on the command socket refreshes
// the sending sensor's serial only as the reply's serial field says.
#include "acq/acquisition.h"
#include "acq/history_files.h"
#include "db/db_lock.h"
#include "db/wifi_sensor_db.h"
#include "input_support.h"
#include "net/net_opt.h"
#include "net/sensor_protocol.h"
#include "settings/global_member.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace hygro;

constexpr IPv4Bytes kSensorIp{198, 18, 0, 2};
constexpr int kOldSerial = 424242;

struct Station {
    CWiFiSensorDatabase db;
    CDatabaseLock lock;
    CGlobalMember settings;
    CWiFiSensorNetOpt net{[] { return std::optional<std::vector<NetAdapter>>(std::vector<NetAdapter>{}); }};
    std::unique_ptr<CSensorProtocol> protocol;
    Station() {
        db.InitAllDB();
        for (auto* t :
             {db.GetDevDB(), db.GetPicDB(), db.GetLumoDB(), db.GetNetDB(), db.GetTableDB(), db.GetTreeDB()})
            t->AddOneRow(-1);
        db.SetCounts(1, 1);
        db.GetNetDB()->GetRow(0)->SetValue(db.GetNetDB(), "RemoteIP", PackIPv4(kSensorIp));
        protocol = std::make_unique<CSensorProtocol>(db, lock, settings, net);
    }
};

void CheckReading(std::string_view answer) {
    // The receive check hands a zero-ended copy in a 100-byte buffer.
    char buffer[100] = {};
    std::memcpy(buffer, answer.data(), answer.size());
    const int id = 1 + static_cast<int>(answer.size() % 99);
    if (!CAcquisition::CheckBufferFormat(id, buffer, sizeof buffer)) return;
    const std::string normal(buffer);
    // "nn +hh.h,+tt.t\r\n": each value has one decimal and at most two integer digits.
    HYGRO_FUZZ_CHECK(normal.size() >= 15 && normal.size() <= 17);
    HYGRO_FUZZ_CHECK(normal.ends_with("\r\n"));
    HYGRO_FUZZ_CHECK(std::atoi(normal.c_str()) == id);
    double h = 0, t = 0;
    HYGRO_FUZZ_CHECK(ParseNormalisedReading(normal, h, t));
    HYGRO_FUZZ_CHECK(std::isfinite(h) && std::isfinite(t));
    HYGRO_FUZZ_CHECK(std::fabs(h) < 100.0 && std::fabs(t) < 100.0);
}

void CheckSearchReply(Station& s, std::string_view reply) {
    CTable_WiFiSensorDB* dev = s.db.GetDevDB();
    dev->GetRow(0)->SetValue(dev, "Serial", kOldSerial);
    s.protocol->ThreadUdpAccept_Callback_65530(nullptr, kSensorIp, CSensorProtocol::kSensorCommandPort,
                                               reply.data(), static_cast<int>(reply.size()));
    int serial = 0;
    dev->GetRow(0)->GetValue("Serial", serial);
    if (reply.size() >= 31 && reply.starts_with("@WiFi Sensor/T VER1.00,")) {
        // The decimal number in the six characters at 23.
        const std::string field(reply.substr(23, 6));
        HYGRO_FUZZ_CHECK(serial == std::atoi(field.c_str()));
    } else {
        HYGRO_FUZZ_CHECK(serial == kOldSerial);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Station station;
    (void)fuzz::Scratch::Get();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (size <= 99) CheckReading(bytes);
    CheckSearchReply(station, bytes);
    return 0;
}

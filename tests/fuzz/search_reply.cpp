// Replies to the SEARCH broadcast: any datagrams from a sender are joined and taken as a
// search reply or dropped; a reply from a known sensor sets its serial to the number in
// the reply's serial field and nothing else; numbers read as the operator's edits do.
// Input: datagrams separated by a 0xFF byte (never part of a reply the sensors send).
#include "acq/discovery.h"
#include "app/app_core.h"
#include "input_support.h"
#include "net/socket_ext.h"

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace hygro;

constexpr IPv4Bytes kKnown{198, 18, 0, 2};
constexpr IPv4Bytes kStranger{198, 18, 0, 9};
constexpr int kOldSerial = 424242;

struct Station {
    CAppForNimbo1App app{[] { return std::optional<std::vector<NetAdapter>>(std::vector<NetAdapter>{}); }};
    Station() {
        CWiFiSensorDatabase& db = app.Database();
        db.InitAllDB();
        for (auto* t :
             {db.GetDevDB(), db.GetPicDB(), db.GetLumoDB(), db.GetNetDB(), db.GetTableDB(), db.GetTreeDB()})
            t->AddOneRow(-1);
        db.SetCounts(1, 1);
        db.GetNetDB()->GetRow(0)->SetValue(db.GetNetDB(), "RemoteIP", PackIPv4(kKnown));
    }
};

// What the digits of text say, without the code under test: blanks, sign, digits.
long long Reference(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        v = std::min<long long>(v * 10 + (text[i] - '0'), 1LL << 40);
    v = negative ? -v : v;
    return std::clamp<long long>(v, INT_MIN, INT_MAX);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Station station;
    (void)fuzz::Scratch::Get();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    CUdpReceiveData record(kKnown, CSensorProtocol::kSensorCommandPort);
    std::string joined; // as C strings: a datagram ends at its first zero byte
    for (std::size_t from = 0;;) {
        const std::size_t end = std::min(bytes.find('\xFF', from), bytes.size());
        const std::string_view datagram = bytes.substr(from, end - from);
        HYGRO_FUZZ_CHECK(record.AddData(datagram.data(), static_cast<int>(datagram.size())) == 1);
        joined += std::string(datagram.substr(0, datagram.find('\0')));
        if (end == bytes.size()) break;
        from = end + 1;
    }
    const std::string reply = CheckSearchRevData(record);
    HYGRO_FUZZ_CHECK(reply.empty() || reply == joined);
    HYGRO_FUZZ_CHECK(reply.empty() == !joined.starts_with(kSearchReplyPrefix));
    const std::string serialText = SearchSerialText(reply);
    HYGRO_FUZZ_CHECK(serialText.size() <= kSerialLength);
    HYGRO_FUZZ_CHECK(ReadDecimal(bytes) == Reference(bytes));
    HYGRO_FUZZ_CHECK(ReadDecimal(serialText) == Reference(serialText));

    CWiFiSensorDatabase& db = station.app.Database();
    CTable_WiFiSensorDB* dev = db.GetDevDB();
    dev->GetRow(0)->SetValue(dev, "Serial", kOldSerial);
    int serial = -1;
    bool changed = true;
    HYGRO_FUZZ_CHECK(CheckIP(station.app.Protocol(), station.app.Database(), kStranger, serialText, &serial,
                             &changed) == -1 &&
                     !changed);
    HYGRO_FUZZ_CHECK(
        CheckIP(station.app.Protocol(), station.app.Database(), kKnown, serialText, &serial, &changed) == 0);
    const int stored = CellValue<int>(dev, 0, "Serial");
    if (serialText.empty()) {
        HYGRO_FUZZ_CHECK(stored == kOldSerial && !changed);
    } else {
        HYGRO_FUZZ_CHECK(stored == ReadDecimal(serialText) && serial == stored);
        HYGRO_FUZZ_CHECK(changed == (stored != kOldSerial));
    }
    const std::string shown = SerialText(stored);
    HYGRO_FUZZ_CHECK(ReadDecimal(shown) == stored);
    return 0;
}

// The device list in the settings file: any profile text loads into the six tables within
// the documented bounds, and what the station saves loads and saves again unchanged.
// The input is profile text (or bytes taken as its characters); it is sealed first, so
// the checksum never hides the list.
#include "settings/device_list.h"

#include "db/wifi_sensor_db.h"
#include "input_support.h"
#include "settings/global_member.h"
#include "settings/md5.h"
#include "settings/profile_file.h"
#include "util/file_opt.h"
#include "util/text.h"

#include <cstdint>
#include <memory>
#include <string>

namespace {

using namespace hygro;

struct Loaded {
    std::unique_ptr<CGlobalMember> store;
    std::unique_ptr<CWiFiSensorDatabase> db;
    // The list that loaded the tables saves them: it keeps the entries it left out.
    std::unique_ptr<CDeviceList> list;
};

Loaded Load(const std::filesystem::path& base) {
    Loaded l{std::make_unique<CGlobalMember>(), std::make_unique<CWiFiSensorDatabase>(), nullptr};
    HYGRO_FUZZ_CHECK(l.store->InitSettingsFile(base) == 1);
    l.store->ReadSensorListInfo();
    l.store->ReadPortInfo();
    l.db->InitAllDB();
    l.list = std::make_unique<CDeviceList>(*l.db, *l.store);
    l.list->AddValueToDB();
    const CWiFiSensorDatabase& db = *l.db;
    HYGRO_FUZZ_CHECK(db.TotalCount() >= 0 && db.TotalCount() <= CDeviceList::kMaxDevices);
    HYGRO_FUZZ_CHECK(db.RealCount() >= 0 && db.RealCount() <= CDeviceList::kMaxInUse);
    HYGRO_FUZZ_CHECK(db.RealCount() <= db.TotalCount());
    for (auto* t : {l.db->GetDevDB(), l.db->GetPicDB(), l.db->GetLumoDB(), l.db->GetNetDB(),
                    l.db->GetTableDB(), l.db->GetTreeDB()})
        HYGRO_FUZZ_CHECK(t->GetRowCount() == db.TotalCount());
    return l;
}

std::string Save(Loaded& l, const std::filesystem::path& file) {
    HYGRO_FUZZ_CHECK(l.list->SaveAllDev() == 1);
    std::string bytes;
    HYGRO_FUZZ_CHECK(ReadWholeFile(file, bytes));
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)ParseDeviceIPandPort(text);
    auto doc = ProfileFile::Parse(fuzz::AsProfileBytes(text));
    if (!doc) return 0;
    doc->DeleteSection(u"md5");
    const std::string digest = MD5::HexDigest(doc->Serialize());
    doc->SetString(u"md5", u"v", ToUtf16(digest));

    // A long list costs time, nothing else, here: the longest one has its own unit test.
    if (ProfileToInt(doc->GetString(u"LSensor", u"Tcount", u"0")) > 500) return 0;

    const std::filesystem::path& base = fuzz::Scratch::Get().Fresh();
    const auto folder = base / "Veltrix" / "Hygrolog";
    std::filesystem::create_directories(folder);
    const auto file = folder / "Settings.ini";
    HYGRO_FUZZ_CHECK(WriteFileAtomically(file, doc->Serialize(), 0600));

    Loaded first = Load(base);
    HYGRO_FUZZ_CHECK(!std::filesystem::exists(folder / "Settings.ini.rejected"));
    const std::string once = Save(first, file);
    Loaded second = Load(base);
    HYGRO_FUZZ_CHECK(second.db->TotalCount() == first.db->TotalCount());
    HYGRO_FUZZ_CHECK(second.db->RealCount() == first.db->RealCount());
    HYGRO_FUZZ_CHECK(Save(second, file) == once);
    return 0;
}

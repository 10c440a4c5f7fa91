// The settings file as the station finds it at start: any bytes are either accepted by
// the checksum or moved aside whole, never lost; every value reads without harm; and a
// file the station has sealed itself is accepted again with the same values.
#include "input_support.h"
#include "settings/global_member.h"
#include "settings/md5.h"
#include "settings/profile_file.h"
#include "util/file_opt.h"
#include "util/text.h"

#include <cstdint>
#include <string>

namespace {

using hygro::CGlobalMember;

struct Held {
    int left, top, width, height, pictureWidth, showMode, viewMode, readPictureMode;
    std::uint32_t interval;
    std::uint16_t dataPort, cmdPort, smtpPort;
    std::uint8_t proto;
    int mailTime;
    hygro::IPv4Bytes ip;
    bool operator==(const Held&) const = default;
};

Held HeldOf(CGlobalMember& s) {
    const auto& b = *s.GetBaseInfo();
    return {s.GetLeft(),         s.GetTop(),
            s.GetWidth(),        s.GetHeight(),
            s.GetPictureWidth(), s.GetShowMode(),
            s.GetViewMode(),     s.GetReadPictureMode(),
            b.GetTimeForNet(),   b.GetDataPort(),
            b.GetCmdPort(),      s.GetAlarmMailInfo().smtpPort,
            b.GetUDPorTCP(),     s.GetAlarmMailInfo().time,
            s.GetLocalIp()};
}

// Every setting from the file, with the data folder kept inside the scratch folder.
void ReadAll(CGlobalMember& s, const std::filesystem::path& data) {
    s.SetDataPath(data);
    s.ReadWndPos();
    s.ReadOtherInfo();
}

// Saved by the station and read by a new start: the checksum passes, values are kept.
void CheckRoundTrip(CGlobalMember& s, const std::filesystem::path& base, const std::filesystem::path& file) {
    const Held read = HeldOf(s);
    s.SaveOtherInfo();
    s.SaveWmdPos(s.GetLeft(), s.GetTop(), s.GetWidth(), s.GetHeight());
    s.SaveViewMode();
    std::string saved;
    HYGRO_FUZZ_CHECK(hygro::ReadWholeFile(file, saved));
    CGlobalMember next;
    HYGRO_FUZZ_CHECK(next.InitSettingsFile(base) == 1);
    std::string after;
    HYGRO_FUZZ_CHECK(hygro::ReadWholeFile(file, after) && after == saved);
    ReadAll(next, base / "data");
    HYGRO_FUZZ_CHECK(HeldOf(next) == read);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& base = hygro::fuzz::Scratch::Get().Fresh();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto folder = base / "Veltrix" / "Hygrolog";
    std::filesystem::create_directories(folder);
    const auto file = folder / "Settings.ini";
    if (!hygro::WriteFileAtomically(file, bytes, 0600)) return 0;

    CGlobalMember first;
    HYGRO_FUZZ_CHECK(first.InitSettingsFile(base) == 1);
    std::string now;
    HYGRO_FUZZ_CHECK(hygro::ReadWholeFile(file, now));
    const auto rejected = folder / "Settings.ini.rejected";
    if (std::filesystem::exists(rejected)) {
        // Refused: kept whole for the operator, the station starts afresh.
        std::string kept;
        HYGRO_FUZZ_CHECK(hygro::ReadWholeFile(rejected, kept) && kept == bytes);
        HYGRO_FUZZ_CHECK(now == "\xFF\xFE");
    } else {
        HYGRO_FUZZ_CHECK(now == bytes);
    }
    if (now == bytes) {
        std::filesystem::create_directories(base / "data");
        ReadAll(first, base / "data");
        CheckRoundTrip(first, base, file);
    }

    // The same text (or the bytes as text) sealed by the station, so its values are read
    // rather than refused.
    auto doc = hygro::ProfileFile::Parse(hygro::fuzz::AsProfileBytes(bytes));
    if (!doc) return 0;
    doc->DeleteSection(u"md5");
    doc->SetString(u"md5", u"v", hygro::ToUtf16(hygro::MD5::HexDigest(doc->Serialize())));
    hygro::fuzz::Scratch::Get().Fresh();
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(base / "data");
    HYGRO_FUZZ_CHECK(hygro::WriteFileAtomically(file, doc->Serialize(), 0600));
    CGlobalMember sealed;
    HYGRO_FUZZ_CHECK(sealed.InitSettingsFile(base) == 1);
    HYGRO_FUZZ_CHECK(!std::filesystem::exists(rejected));
    ReadAll(sealed, base / "data");
    CheckRoundTrip(sealed, base, file);
    return 0;
}

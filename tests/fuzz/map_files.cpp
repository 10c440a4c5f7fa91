// The packed picture (.kvp) and the map file (.sdz) as they come from another station or
// a damaged disk: any bytes are read or refused with a message; what is read keeps the
// documented bounds; a map file the station writes reads back as it was made.
#include "map/map_files.h"

#include "input_support.h"
#include "settings/profile_file.h"
#include "settings/settings_seal.h"
#include "util/file_opt.h"
#include "util/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>

namespace {

using namespace hygro;

// The count as the list reads it: blanks, sign, digits.
long long ProfileToIntLike(std::u16string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    long long v = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i)
        v = std::min(v * 10 + (s[i] - u'0'), 1LL << 40);
    return negative ? -v : v;
}

void CheckContent(const MapFileContent& c) {
    HYGRO_FUZZ_CHECK(c.sensors.size() <= 10000);
    HYGRO_FUZZ_CHECK(c.picture.size() <= kMaxUnpackedSize);
    for (const HistorySensor& s : c.sensors) {
        HYGRO_FUZZ_CHECK(s.name.size() <= 99);
        HYGRO_FUZZ_CHECK(std::isfinite(s.x) && std::isfinite(s.y));
    }
}

// The list as single look-ups read it, one sensor section at a time.
std::vector<std::array<std::u16string, 6>> ListByLookUps(std::u16string_view text, int count) {
    std::vector<std::array<std::u16string, 6>> list;
    for (int k = 1; k <= std::min(count, 10000); ++k) {
        const std::u16string section = ToUtf16(std::to_string(k));
        std::array<std::u16string, 6> v;
        if (!GetValueFromIniBuf(text, section, u"name", v[0])) break;
        int i = 1;
        for (const char16_t* key : {u"posx", u"posy", u"colorR", u"colorG", u"colorB"})
            GetValueFromIniBuf(text, section, key, v[static_cast<std::size_t>(i++)]);
        list.push_back(v);
    }
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& dir = fuzz::Scratch::Get().Fresh();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto file = dir / "input";
    HYGRO_FUZZ_CHECK(WriteFileAtomically(file, bytes));

    const UnpackResult unpacked = UnpackFile(file);
    if (unpacked && size >= 4) {
        const std::uint32_t claimed = data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t{data[3]} << 24;
        HYGRO_FUZZ_CHECK(unpacked.bytes.size() == claimed);
    }
    if (!unpacked) HYGRO_FUZZ_CHECK(unpacked.bytes.empty());

    std::string error;
    const std::optional<MapFileContent> map = ReadMapFile(file, error);
    HYGRO_FUZZ_CHECK(map.has_value() == error.empty());
    if (map) CheckContent(*map);

    // The input as settings text: the sensor list part and the plain look-up.
    std::u16string text(size / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    MapFileContent parsed;
    ParseSensorList(text, parsed);
    CheckContent(parsed);
    std::u16string rcount;
    if (GetValueFromIniBuf(text, u"LSensor", u"Rcount", rcount)) {
        // Every sensor as its own look-ups read it.
        const int claimed = static_cast<int>(std::clamp<long long>(ProfileToIntLike(rcount), -1, 10001));
        const auto list = ListByLookUps(text, claimed);
        HYGRO_FUZZ_CHECK(parsed.sensors.size() == list.size());
        for (std::size_t i = 0; i < list.size(); ++i)
            HYGRO_FUZZ_CHECK(parsed.sensors[i].name == TruncateUtf8(ToUtf8(list[i][0]), 99));
    }
    std::u16string value;
    if (GetValueFromIniBuf(text, u"LSensor", u"Rcount", value)) HYGRO_FUZZ_CHECK(value.size() < text.size());

    // Made by the station from that text and the raw bytes as the picture: read back whole,
    // with the sensor list of the bundled copy, which holds no credential.
    const auto settings = dir / "Settings.ini";
    std::string settingsBytes = "\xFF\xFE";
    settingsBytes.append(bytes, 0, size & ~std::size_t{1});
    HYGRO_FUZZ_CHECK(WriteFileAtomically(settings, settingsBytes));
    const auto target = MapFileTarget(dir / "made");
    const std::span<const unsigned char> picture(data, size);
    HYGRO_FUZZ_CHECK(CreateMapFile(settings, picture, target).ok());
    const std::optional<MapFileContent> made = ReadMapFile(target, error);
    HYGRO_FUZZ_CHECK(made.has_value());
    HYGRO_FUZZ_CHECK(std::equal(made->picture.begin(), made->picture.end(), picture.begin(), picture.end()));
    const std::optional<std::string> bundled = SettingsWithoutCredentials(settingsBytes);
    HYGRO_FUZZ_CHECK(bundled.has_value());
    const std::optional<ProfileFile> copy = ProfileFile::Parse(*bundled);
    HYGRO_FUZZ_CHECK(copy.has_value());
    for (const auto& [section, key] : kCredentialKeys)
        HYGRO_FUZZ_CHECK(copy->GetString(section, key, u"").empty());
    std::u16string bundledText(bundled->size() / 2, u'\0');
    for (std::size_t i = 0; i < bundledText.size(); ++i)
        bundledText[i] = static_cast<char16_t>(static_cast<unsigned char>((*bundled)[2 * i]) |
                                               static_cast<unsigned char>((*bundled)[2 * i + 1]) << 8);
    MapFileContent expected;
    ParseSensorList(bundledText, expected);
    HYGRO_FUZZ_CHECK(made->hasSensorList == expected.hasSensorList);
    HYGRO_FUZZ_CHECK(made->sensors.size() == expected.sensors.size());
    HYGRO_FUZZ_CHECK(made->mapWidth == expected.mapWidth && made->width == expected.width);
    return 0;
}

// The settings file's text format: any bytes parse or are refused, and what parses
// survives a write and a read unchanged.
#include "settings/profile_file.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using hygro::ProfileFile;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto doc = ProfileFile::Parse(bytes);
    if (!doc) return 0;
    for (const auto& name : doc->SectionNames()) {
        (void)doc->GetString(name, u"name", u"");
        (void)hygro::ProfileToInt(doc->GetString(name, u"No", u""));
        (void)hygro::ProfileToDouble(doc->GetString(name, u"HLimitH", u""));
    }
    doc->SetString(u"DSNet", u"time", u"10\r\n[x]");
    const std::string once = doc->Serialize();
    auto again = ProfileFile::Parse(once);
    if (!again || again->Serialize() != once) std::abort();
    return 0;
}

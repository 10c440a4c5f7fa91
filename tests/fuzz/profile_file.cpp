// The settings file's text format: any bytes parse or are refused, what parses survives a
// write and a read unchanged, and after edits every look-up answers as the edited text
// read afresh would.
#include "settings/profile_file.h"

#include "input_support.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using hygro::ProfileFile;

// A name or value taken from the input: the i-th text between 0x01 bytes of its tail.
std::vector<std::u16string> Words(std::string_view bytes) {
    std::vector<std::u16string> words;
    std::u16string w;
    for (const char c : bytes) {
        if (c == '\x01') {
            words.push_back(std::move(w));
            w.clear();
        } else {
            w += static_cast<char16_t>(static_cast<unsigned char>(c));
        }
    }
    words.push_back(std::move(w));
    return words;
}

void CheckLikeItsText(const ProfileFile& doc, const std::vector<std::u16string>& keys) {
    const std::string text = doc.Serialize();
    auto again = ProfileFile::Parse(text);
    HYGRO_FUZZ_CHECK(again && again->Serialize() == text);
    const auto names = again->SectionNames();
    HYGRO_FUZZ_CHECK(doc.SectionNames() == names);
    for (const auto& name : names) {
        HYGRO_FUZZ_CHECK(doc.HasSection(name));
        for (const auto& key : keys)
            HYGRO_FUZZ_CHECK(doc.Get(name, key) == again->Get(name, key));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // An odd length would be refused: the last byte then starts the edits instead.
    const std::size_t textSize = size & ~std::size_t{1};
    auto doc = ProfileFile::Parse(bytes.substr(0, textSize));
    if (!doc) doc = ProfileFile::Parse(std::string("\xFF\xFE") + std::string(bytes.substr(0, textSize)));
    if (!doc) return 0;
    for (const auto& name : doc->SectionNames()) {
        (void)doc->GetString(name, u"name", u"");
        (void)hygro::ProfileToInt(doc->GetString(name, u"No", u""));
        (void)hygro::ProfileToDouble(doc->GetString(name, u"HLimitH", u""));
    }
    doc->SetString(u"DSNet", u"time", u"10\r\n[x]");
    HYGRO_FUZZ_CHECK(doc->Get(u"DSNet", u"time") == u"10  [x]");
    const std::string once = doc->Serialize();
    auto again = ProfileFile::Parse(once);
    if (!again || again->Serialize() != once) std::abort();

    // Edits named by the input's last bytes (after a 0x02), in groups of three words:
    // section, key, value; an empty key removes the section.
    const std::size_t mark = bytes.rfind('\x02');
    if (mark == std::string_view::npos) return 0;
    const std::vector<std::u16string> words = Words(bytes.substr(mark + 1));
    std::vector<std::u16string> keys{u"time", u"name"};
    for (std::size_t i = 0; i + 2 < words.size() && i < 48; i += 3) {
        if (words[i + 1].empty()) {
            doc->DeleteSection(words[i]);
            HYGRO_FUZZ_CHECK(!doc->HasSection(words[i]));
        } else {
            doc->SetString(words[i], words[i + 1], words[i + 2]);
            keys.push_back(words[i + 1]);
        }
    }
    CheckLikeItsText(*doc, keys);
    return 0;
}

/*
 * Renews the settings file's checksum section and makes the copy of the settings that may be
 * handed on. Any credential value is emptied, and the file is sealed again only when that emptied
 * something.
 */
#include "settings/settings_seal.h"

#include "settings/md5.h"
#include "util/text.h"

namespace hygro {

void SealSettings(ProfileFile& doc) {
    // The old seal goes first, so the digest covers the document without any "md5" section, and
    // SetString below then appends a fresh one as the last section.
    doc.DeleteSection(u"md5");
    const std::string digest = MD5::HexDigest(doc.Serialize());
    doc.SetString(u"md5", u"v", ToUtf16(digest));
}

std::optional<std::string> SettingsWithoutCredentials(std::string_view bytes) {
    std::optional<ProfileFile> doc = ProfileFile::Parse(bytes);
    if (!doc) return std::nullopt;
    std::size_t blanked = 0;
    for (const auto& [section, key] : kCredentialKeys)
        blanked += doc->ClearValues(section, key);
    // Nothing was blanked, so the input is returned byte for byte with its existing seal.
    if (blanked == 0) return std::string(bytes);
    SealSettings(*doc);
    return doc->Serialize();
}

} // namespace hygro

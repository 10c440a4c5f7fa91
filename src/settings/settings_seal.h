// The settings file's checksum, and the copy of the file that may leave the station.
#pragma once

#include "settings/profile_file.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace hygro {

// Every key whose value is a secret. A copy of the settings made to be handed on (a map
// file) carries none of their values.
inline constexpr std::pair<std::u16string_view, std::u16string_view> kCredentialKeys[] = {
    {u"AlarmMail", u"Password"},
};

// Renews doc's "md5" section: the checksum of doc without it, as its last section.
void SealSettings(ProfileFile& doc);

// Settings file bytes with the value of every credential emptied, sealed again so the
// copy passes the start-up check; the bytes as they are when no credential holds a
// value. nullopt when they are not profile text.
std::optional<std::string> SettingsWithoutCredentials(std::string_view bytes);

} // namespace hygro

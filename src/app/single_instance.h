// One station per settings file: an flock on a lock file beside the settings file, so
// every start that names the file meets the same lock whatever its environment. The
// kernel drops the lock when its holder dies, so a crashed station never blocks a
// restart; a clean exit removes the file, so lock files do not pile up.
#pragma once

#include "util/file_lock.h"

#include <filesystem>

namespace hygro {

class SingleInstanceLock {
  public:
    // true when this process now holds the lock for settingsPath. Creates the settings
    // folder when it is missing.
    bool Acquire(const std::filesystem::path& settingsPath);
    // A dot file in the settings folder, named after the settings file.
    static std::filesystem::path LockFileFor(const std::filesystem::path& settingsPath);

  private:
    LockFile m_file;
};

} // namespace hygro

#include "app/single_instance.h"

#include "util/file_opt.h"

namespace hygro {

std::filesystem::path SingleInstanceLock::LockFileFor(const std::filesystem::path& settingsPath) {
    return settingsPath.parent_path() / ("." + settingsPath.filename().string() + ".lock");
}

bool SingleInstanceLock::Acquire(const std::filesystem::path& settingsPath) {
    CheckAndCreateFolder(settingsPath.parent_path());
    // A lock file that cannot be had at all cannot tell: better to run than to refuse forever.
    return m_file.Acquire(LockFileFor(settingsPath)) != LockFile::Outcome::Busy;
}

} // namespace hygro

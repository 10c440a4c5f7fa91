#include "app/single_instance.h"

#include "settings/md5.h"

#include <cstdlib>

namespace hygro {

std::filesystem::path SingleInstanceLock::LockFileFor(const std::filesystem::path& settingsPath) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path dir = runtime && *runtime ? runtime : "/tmp";
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) dir = "/tmp";
    const std::string key = MD5::HexDigest(std::filesystem::absolute(settingsPath, ec).string());
    return dir / ("hygrolog-" + key.substr(0, 16) + ".lock");
}

bool SingleInstanceLock::Acquire(const std::filesystem::path& settingsPath) {
    // A lock file that cannot be had at all cannot tell: better to run than to refuse forever.
    return m_file.Acquire(LockFileFor(settingsPath)) != LockFile::Outcome::Busy;
}

} // namespace hygro

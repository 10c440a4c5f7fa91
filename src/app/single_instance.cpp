#include "app/single_instance.h"

#include "settings/md5.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hygro {

SingleInstanceLock::~SingleInstanceLock() {
    if (m_fd < 0) return;
    // Removed while still locked: a starter that opened this file before sees it is stale.
    ::unlink(m_path.c_str());
    ::close(m_fd);
}

std::filesystem::path SingleInstanceLock::LockFileFor(const std::filesystem::path& settingsPath) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path dir = runtime && *runtime ? runtime : "/tmp";
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) dir = "/tmp";
    const std::string key = MD5::HexDigest(std::filesystem::absolute(settingsPath, ec).string());
    return dir / ("hygrolog-" + key.substr(0, 16) + ".lock");
}

bool SingleInstanceLock::Acquire(const std::filesystem::path& settingsPath) {
    if (m_fd >= 0) return true;
    const auto path = LockFileFor(settingsPath);
    // A holder that exits removes the file; a lock won on a file already removed is no
    // lock at all, so take it again on the file that is there now.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return true; // cannot tell: better to run than to refuse forever
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            m_fd = fd;
            m_path = path;
            return true;
        }
        ::close(fd);
    }
    return true; // the file keeps vanishing under us: cannot tell
}

} // namespace hygro

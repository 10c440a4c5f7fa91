#include "util/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hygro {
namespace {

bool SameFile(int fd, const std::filesystem::path& file) {
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && ::lstat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

} // namespace

LockFile::Outcome LockFile::Acquire(const std::filesystem::path& file) {
    if (Held()) return Outcome::Held;
    // A holder that releases removes the file; a lock won on a file already removed is no
    // lock at all, so take it again on the file that is there now.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Read-only: a file open for writing would keep its filesystem from being remounted
        // read-only. No link is followed, so the lock never lands outside the folder.
        UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.ok()) {
            m_error = errno;
            return Outcome::Failed;
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            m_error = errno;
            return m_error == EWOULDBLOCK ? Outcome::Busy : Outcome::Failed;
        }
        if (SameFile(fd.get(), file)) {
            m_fd.emplace(std::move(fd));
            m_path = file;
            m_error = 0;
            return Outcome::Held;
        }
    }
    m_error = ESTALE; // the file keeps vanishing under us
    return Outcome::Failed;
}

void LockFile::Release() {
    if (!m_fd) return;
    // Removed while still locked, so a starter that opened it just before sees it is
    // stale; and only while it is still ours, as its folder may have been deleted and
    // made anew by another holder.
    if (SameFile(m_fd->get(), m_path)) ::unlink(m_path.c_str());
    m_fd.reset();
    m_path.clear();
}

bool LockFile::Holds(const std::filesystem::path& file) const {
    return m_fd && SameFile(m_fd->get(), file);
}

} // namespace hygro

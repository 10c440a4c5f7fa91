// An flock on a lock file, held while the object lives. The kernel drops the lock when
// its holder dies, so a crash never keeps the next holder out; a clean release removes
// the file, so lock files do not pile up.
#pragma once

#include "util/file_opt.h"

#include <filesystem>
#include <optional>

namespace hygro {

class LockFile {
  public:
    enum class Outcome { Held, Busy, Failed };

    LockFile() = default;
    ~LockFile() { Release(); }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Creates file when missing and locks it without waiting. Busy: another open of the
    // file holds it, in another process or in this one. Failed: it cannot be opened or
    // locked (Error() has the errno). Held when this object holds it already.
    Outcome Acquire(const std::filesystem::path& file);
    // Removes the file while it is still the one held, then drops the lock.
    void Release();

    bool Held() const { return m_fd.has_value(); }
    // Whether file names the file held now, however it is spelled.
    bool Holds(const std::filesystem::path& file) const;
    const std::filesystem::path& Path() const { return m_path; }
    int Error() const { return m_error; }

  private:
    std::optional<UniqueFd> m_fd;
    std::filesystem::path m_path;
    int m_error = 0;
};

} // namespace hygro

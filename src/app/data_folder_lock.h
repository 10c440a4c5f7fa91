// One station per data folder: a lock file inside the folder, locked while the station
// runs. Two stations with their own settings may name the same data folder; the second
// must neither write history into it nor wipe it while the first uses it.
#pragma once

#include "util/file_lock.h"

#include <filesystem>
#include <string>

namespace hygro {

class DataFolderLock {
  public:
    // A regular dot file: folder scans that look for sensor folders pass it by.
    static constexpr const char* kFileName = ".hygrolog.lock";

    // The folder must exist; it is never created here. Busy: another station uses it.
    LockFile::Outcome Acquire(const std::filesystem::path& folder) {
        return m_file.Acquire(folder / kFileName);
    }
    void Release() { m_file.Release(); }
    bool Held() const { return m_file.Held(); }
    // Whether this lock is the one on folder, however the folder is spelled.
    bool Holds(const std::filesystem::path& folder) const { return m_file.Holds(folder / kFileName); }
    std::filesystem::path Folder() const { return m_file.Path().parent_path(); }
    int Error() const { return m_file.Error(); }

    // What the operator is told when another station holds folder.
    static std::string InUseText(const std::filesystem::path& folder) {
        return "The data folder " + folder.string() + " is in use by another Hygrolog station.";
    }

  private:
    LockFile m_file;
};

} // namespace hygro

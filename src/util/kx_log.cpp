#include "util/kx_log.h"

#include "util/file_opt.h"
#include "util/local_time.h"
#include "util/numbers.h"

#include <algorithm>
#include <cstdio>

namespace hygro {
namespace {

constexpr std::string_view kFilePrefix = "Log";
constexpr std::string_view kFileSuffix = ".txt";
// The time stamp that begins every line, as its digits and separators stand.
constexpr std::string_view kStampShape = "0000-00-00_00-00-00_000";

void RemoveEarlierLogs(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::filesystem::file_status st = it->symlink_status(ec);
        if (ec) break;
        if (std::filesystem::is_directory(st) || !CKxLogOpt::IsLogFileName(it->path().filename().string()))
            continue;
        std::error_code ignored;
        std::filesystem::remove(it->path(), ignored);
    }
}

} // namespace

CKxLogOpt g_Log;

bool CKxLogOpt::IsLogFileName(std::string_view name) {
    if (name.size() != kFilePrefix.size() + kStampShape.size() + kFileSuffix.size() ||
        !name.starts_with(kFilePrefix) || !name.ends_with(kFileSuffix))
        return false;
    const std::string_view stamp = name.substr(kFilePrefix.size(), kStampShape.size());
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = IsDigit(stamp[i]);
        if (kStampShape[i] == '0' ? !digit : stamp[i] != kStampShape[i]) return false;
    }
    return true;
}

CKxLogOpt::CKxLogOpt() = default;

CKxLogOpt::~CKxLogOpt() {
    {
        std::lock_guard lock(m_queueLock);
        m_closing = true;
    }
    // jthread's destructor requests stop (which wakes the wait) and joins.
}

void CKxLogOpt::SetPath(const std::filesystem::path& folder) {
    RemoveEarlierLogs(folder);
    {
        std::lock_guard fileLock(m_fileLock);
        m_files.clear();
    }
    {
        std::lock_guard lock(m_queueLock);
        m_folder = folder;
        m_closing = false;
    }
    if (!m_writer.joinable()) {
        m_writer = std::jthread([this](std::stop_token st) { ThreadWriteLogToFile(st); });
    }
}

void CKxLogOpt::SetTap(Tap tap) {
    std::lock_guard lock(m_queueLock);
    m_tap = std::move(tap);
}

int CKxLogOpt::AddLogInfo(std::string text, int lineEnd) {
    Tap tap;
    {
        std::lock_guard lock(m_queueLock);
        tap = m_tap;
    }
    if (tap) tap(text);

    const SystemTime t = GetLocalTime();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d-%02d-%02d_%03d ", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    if (lineEnd != 0 && text.find("\r\n") == std::string::npos) text += "\r\n";

    {
        std::lock_guard lock(m_queueLock);
        if (m_folder.empty()) return 0;
        m_queue.push_back(stamp + text);
    }
    m_queueChanged.notify_one();
    return 1;
}

int CKxLogOpt::Write() {
    std::string line;
    std::filesystem::path folder;
    {
        std::lock_guard lock(m_queueLock);
        if (m_queue.empty()) return 0;
        line = std::move(m_queue.front());
        m_queue.pop_front();
        folder = m_folder;
    }

    std::lock_guard fileLock(m_fileLock);
    if (m_lineCounter == 0) {
        ++m_fileCount;
        // A file is named after the time stamp of its first line.
        const std::filesystem::path name =
            folder /
            (std::string(kFilePrefix) + line.substr(0, kStampShape.size()) + std::string(kFileSuffix));
        if (!CKxFileOpt::CreateFile_FileOpt(name)) return 0;
        m_currentFile = name;
        // Only files of this run are deleted; those of earlier runs went when the folder was set.
        if (m_files.empty() || m_files.back() != name) m_files.push_back(name);
        while (m_files.size() > static_cast<std::size_t>(kMaxFiles)) {
            CKxFileOpt::DeleteFile_FileOpt(m_files.front());
            m_files.pop_front();
        }
    }
    if (m_currentFile.empty()) return 0;
    // Appending never re-creates a file that has vanished: the line is lost instead.
    if (!CKxFileOpt::WriteFile_FileOpt(m_currentFile, line)) return 0;
    if (++m_lineCounter > m_linesPerFile - 1) m_lineCounter = 0;
    return 1;
}

void CKxLogOpt::SetLinesPerFile(int lines) {
    std::lock_guard fileLock(m_fileLock);
    m_linesPerFile = std::clamp(lines, 2, kMaxLinesPerFile);
}

void CKxLogOpt::End() {
    {
        std::lock_guard lock(m_queueLock);
        m_closing = true;
    }
    if (m_writer.joinable()) {
        m_writer.request_stop();
        m_writer.join();
    }
    while (!IsEmpty())
        Write();
}

int CKxLogOpt::IsClosing() const {
    std::lock_guard lock(m_queueLock);
    return m_closing ? 1 : 0;
}

int CKxLogOpt::IsEmpty() const {
    std::lock_guard lock(m_queueLock);
    return m_queue.empty() ? 1 : 0;
}

int CKxLogOpt::FileCount() const {
    std::lock_guard lock(m_fileLock);
    return m_fileCount;
}

std::filesystem::path CKxLogOpt::CurrentFile() const {
    std::lock_guard lock(m_fileLock);
    return m_currentFile;
}

void CKxLogOpt::ThreadWriteLogToFile(std::stop_token stop) {
    for (;;) {
        {
            std::unique_lock lock(m_queueLock);
            m_queueChanged.wait(lock, stop, [this] { return !m_queue.empty() || m_closing; });
            if (stop.stop_requested() || m_closing) return;
        }
        // Drain in order; a line that fails is dropped. End() writes whatever is left
        // once this thread has stopped.
        while (!stop.stop_requested() && !IsEmpty())
            Write();
    }
}

} // namespace hygro

#include "util/kx_log.h"

#include "util/file_opt.h"
#include "util/local_time.h"
#include "util/numbers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace hygro {
namespace {

constexpr std::string_view kFilePrefix = "Log";
constexpr std::string_view kFileSuffix = ".txt";
// The time stamp that begins every line, as its digits and separators stand.
constexpr std::string_view kStampShape = "0000-00-00_00-00-00_000";
// The writer waits this long for a batch to fill before it writes what it has: lines
// reach the file within it, and a busy station pays one write per batch.
constexpr std::size_t kBatchLines = 256;
constexpr std::chrono::milliseconds kGatherPause{20};

// A file is named after the time stamp of its first line.
std::filesystem::path FileFor(std::string_view stamp, const std::filesystem::path& folder) {
    return folder / (std::string(kFilePrefix) + std::string(stamp.substr(0, kStampShape.size())) +
                     std::string(kFileSuffix));
}

bool AppendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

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
    End();
}

void CKxLogOpt::SetPath(const std::filesystem::path& folder) {
    RemoveEarlierLogs(folder);
    {
        std::lock_guard fileLock(m_fileLock);
        m_files.clear();
    }
    bool start = false;
    {
        std::lock_guard lock(m_queueLock);
        m_folder = folder;
        m_closing = false;
        start = !m_writerRunning;
        m_writerRunning = true;
    }
    if (start) {
        if (m_writer.joinable()) m_writer.join(); // one that stopped on its own
        m_writer = std::jthread([this](std::stop_token st) { ThreadWriteLogToFile(st); });
    }
}

void CKxLogOpt::SetTap(Tap tap) {
    std::lock_guard lock(m_queueLock);
    m_tap = std::move(tap);
}

int CKxLogOpt::AddLogInfo(std::string text, int lineEnd) {
    const auto now = std::chrono::system_clock::now();
    std::unique_lock lock(m_queueLock);
    if (m_tap) {
        const Tap tap = m_tap;
        lock.unlock();
        tap(text);
        lock.lock();
    }
    if (m_folder.empty()) return 0;
    while (m_queue.size() >= kMaxQueuedLines) {
        if (m_writerRunning && !m_closing) {
            m_progress.wait(lock);
        } else {
            lock.unlock();
            WriteQueued(std::numeric_limits<std::size_t>::max());
            lock.lock();
        }
    }
    m_queue.push_back({now, std::move(text), lineEnd != 0});
    ++m_handedOver;
    const bool wake = m_writerIdle || (m_writerGathering && m_queue.size() >= kBatchLines);
    if (wake) m_writerIdle = m_writerGathering = false;
    lock.unlock();
    if (wake) m_queueChanged.notify_one();
    return 1;
}

int CKxLogOpt::Write() {
    return WriteQueued(1) > 0 ? 1 : 0;
}

std::size_t CKxLogOpt::WriteQueued(std::size_t most) {
    std::lock_guard fileLock(m_fileLock);
    std::deque<Line> batch;
    std::filesystem::path folder;
    {
        std::lock_guard lock(m_queueLock);
        if (m_queue.empty()) return 0;
        if (most >= m_queue.size()) {
            batch.swap(m_queue);
        } else {
            for (std::size_t i = 0; i < most; ++i) {
                batch.push_back(std::move(m_queue.front()));
                m_queue.pop_front();
            }
        }
        folder = m_folder;
    }
    m_progress.notify_all(); // room in the queue
    for (const Line& line : batch)
        WriteLine(line, folder);
    WritePending();
    {
        std::lock_guard lock(m_queueLock);
        m_written += batch.size();
    }
    m_progress.notify_all();
    return batch.size();
}

const std::string& CKxLogOpt::Stamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    const std::int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (second != m_stampSecond) {
        const auto secs = static_cast<std::time_t>(second);
        std::tm tm{};
        localtime_r(&secs, &tm);
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d-%02d-%02d_000 ", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        m_stamp = text;
        m_stampSecond = second;
    }
    const auto milli = static_cast<int>(ms - second * 1000);
    const std::size_t at = kStampShape.size() - 3;
    m_stamp[at] = static_cast<char>('0' + milli / 100);
    m_stamp[at + 1] = static_cast<char>('0' + milli / 10 % 10);
    m_stamp[at + 2] = static_cast<char>('0' + milli % 10);
    return m_stamp;
}

bool CKxLogOpt::BeginFile(const std::string& stamp, const std::filesystem::path& folder) {
    ++m_fileCount;
    const std::filesystem::path name = FileFor(stamp, folder);
    if (!CKxFileOpt::CreateFile_FileOpt(name)) return false;
    m_currentFile = name;
    // Only files of this run are deleted; those of earlier runs went when the folder was set.
    if (m_files.empty() || m_files.back() != name) m_files.push_back(name);
    while (m_files.size() > static_cast<std::size_t>(kMaxFiles)) {
        CKxFileOpt::DeleteFile_FileOpt(m_files.front());
        m_files.pop_front();
    }
    return true;
}

void CKxLogOpt::WriteLine(const Line& line, const std::filesystem::path& folder) {
    auto when = line.time;
    if (m_lineCounter == 0) {
        // Lines of the file before go out before a new one is begun (and possibly the
        // oldest deleted).
        WritePending();
        // Two files begun within one millisecond would share a name and the second would
        // wipe the first: the first line of the new one takes the next millisecond.
        while (!m_currentFile.empty() && FileFor(Stamp(when), folder) == m_currentFile) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            when = std::chrono::system_clock::now();
        }
        if (!BeginFile(Stamp(when), folder)) return; // the line is lost
    }
    if (m_currentFile.empty()) return;
    if (m_pending.empty()) m_counterBeforePending = m_lineCounter;
    m_pending += Stamp(when);
    m_pending += line.text;
    if (line.lineEnd && line.text.find("\r\n") == std::string::npos) m_pending += "\r\n";
    if (++m_lineCounter > m_linesPerFile - 1) m_lineCounter = 0;
}

void CKxLogOpt::WritePending() {
    if (m_pending.empty()) return;
    // Appending never re-creates a file that has vanished (no O_CREAT): its lines are lost
    // instead, and a file put in its place is appended to, as the name now means that one.
    // Not held between batches: an open file keeps its medium from being remounted
    // read-only or unmounted.
    const UniqueFd fd(::open(m_currentFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    const bool written = fd.ok() && AppendAll(fd.get(), m_pending);
    // Lost lines do not count towards the file's bound, as before.
    if (!written) m_lineCounter = m_counterBeforePending;
    m_pending.clear();
}

void CKxLogOpt::SetLinesPerFile(int lines) {
    std::lock_guard fileLock(m_fileLock);
    m_linesPerFile = std::clamp(lines, 2, kMaxLinesPerFile);
}

void CKxLogOpt::Flush() {
    std::unique_lock lock(m_queueLock);
    const std::uint64_t target = m_handedOver;
    if (m_written >= target) return;
    if (m_writerRunning && !m_closing) {
        ++m_flushWaiters;
        lock.unlock();
        m_queueChanged.notify_one(); // no gathering pause for a batch someone waits for
        lock.lock();
        m_progress.wait(lock, [&] { return m_written >= target || !m_writerRunning || m_closing; });
        --m_flushWaiters;
    }
    // No writer to wait for: this thread writes. WriteQueued waits for a batch in flight.
    while (m_written < target) {
        lock.unlock();
        WriteQueued(std::numeric_limits<std::size_t>::max());
        lock.lock();
    }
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
    while (WriteQueued(std::numeric_limits<std::size_t>::max()) > 0) {
    }
}

int CKxLogOpt::IsClosing() const {
    std::lock_guard lock(m_queueLock);
    return m_closing ? 1 : 0;
}

int CKxLogOpt::IsEmpty() const {
    std::lock_guard lock(m_queueLock);
    return m_queue.empty() && m_written == m_handedOver ? 1 : 0;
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
    struct Stopped {
        CKxLogOpt& log;
        ~Stopped() {
            {
                std::lock_guard lock(log.m_queueLock);
                log.m_writerRunning = log.m_writerIdle = log.m_writerGathering = false;
            }
            log.m_progress.notify_all();
        }
    } stopped{*this};
    for (;;) {
        {
            std::unique_lock lock(m_queueLock);
            m_writerIdle = true;
            m_queueChanged.wait(lock, stop, [this] { return !m_queue.empty() || m_closing; });
            m_writerIdle = false;
            if (stop.stop_requested() || m_closing) return;
            if (m_queue.size() < kBatchLines && m_flushWaiters == 0) {
                m_writerGathering = true;
                m_queueChanged.wait_for(lock, stop, kGatherPause, [this] {
                    return m_queue.size() >= kBatchLines || m_flushWaiters > 0 || m_closing;
                });
                m_writerGathering = false;
                if (stop.stop_requested() || m_closing) return;
            }
        }
        // In order; lines that cannot be written are dropped. End() writes whatever is
        // left once this thread has stopped.
        WriteQueued(std::numeric_limits<std::size_t>::max());
    }
}

} // namespace hygro

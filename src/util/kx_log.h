// The process-wide diagnostic log: any thread hands over lines, one writer thread
// stamps them and appends them in batches to dated files in the log folder, so a line
// costs its caller a queue push and no file work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace hygro {

class CKxLogOpt {
  public:
    static constexpr int kMaxLinesPerFile = 10001;
    // Files kept in the folder: beginning one more deletes the oldest, so a station that
    // runs for months never fills its disk with log (about 15 MB at most).
    static constexpr int kMaxFiles = 10;

    CKxLogOpt();
    ~CKxLogOpt();
    CKxLogOpt(const CKxLogOpt&) = delete;
    CKxLogOpt& operator=(const CKxLogOpt&) = delete;

    // Deletes the log files of earlier runs in folder and starts the writer thread. Only
    // files named as this writer names them go: the folder lies in a data path the
    // operator chooses and may hold files of theirs. The caller creates the folder when
    // it is missing.
    void SetPath(const std::filesystem::path& folder);
    // Whether name is one this writer gives its files: "Log", the first line's time
    // stamp ("YYYY-MM-DD_hh-mm-ss_mmm"), ".txt".
    static bool IsLogFileName(std::string_view name);
    // At most this many lines wait for the writer; a caller beyond it waits for room, so
    // a stalled disk slows the station down instead of losing lines or memory.
    static constexpr std::size_t kMaxQueuedLines = 65536;

    // 0 when no folder is set (line dropped), else 1. The line is stamped with the time of
    // this call.
    int AddLogInfo(std::string text, int lineEnd = 1);
    // Writes the oldest queued line on the calling thread; 1 when there was one.
    int Write();
    // Returns once every line handed over before the call has been written (or dropped
    // because its file could not be written).
    void Flush();
    // Stops the writer thread and writes out every queued line.
    void End();
    int IsClosing() const;
    int IsEmpty() const;

    // A tap sees every handed-over text as given (before the folder check), on the
    // calling thread. Tests use it to observe log lines without files.
    using Tap = std::function<void(const std::string& text)>;
    void SetTap(Tap tap);

    // Lines per file, at most kMaxLinesPerFile (the default); a long-run test lowers it to
    // see the folder's bound at work within minutes.
    void SetLinesPerFile(int lines);

    // Number of log files begun in this run (the oldest beyond kMaxFiles are gone).
    int FileCount() const;
    std::filesystem::path CurrentFile() const;

  private:
    struct Line {
        std::chrono::system_clock::time_point time;
        std::string text;
        bool lineEnd = true;
    };

    void ThreadWriteLogToFile(std::stop_token stop);
    // Takes up to `most` queued lines and writes them in order; how many were taken.
    std::size_t WriteQueued(std::size_t most);
    // The rest hold m_fileLock.
    void WriteLine(const Line& line, const std::filesystem::path& folder);
    bool BeginFile(const std::string& stamp, const std::filesystem::path& folder);
    void WritePending();
    const std::string& Stamp(std::chrono::system_clock::time_point time);

    mutable std::mutex m_queueLock;
    std::condition_variable_any m_queueChanged; // the writer waits for lines
    std::condition_variable m_progress;         // callers wait for room or for lines written
    std::filesystem::path m_folder;             // guarded by m_queueLock
    std::deque<Line> m_queue;                   // guarded by m_queueLock
    Tap m_tap;                                  // guarded by m_queueLock
    bool m_closing = false;                     // guarded by m_queueLock
    bool m_writerRunning = false;               // guarded by m_queueLock
    bool m_writerIdle = false;                  // waiting with nothing queued; by m_queueLock
    bool m_writerGathering = false;             // waiting for a batch to fill; by m_queueLock
    int m_flushWaiters = 0;                     // guarded by m_queueLock
    std::uint64_t m_handedOver = 0;             // lines queued so far; by m_queueLock
    std::uint64_t m_written = 0;                // lines taken and written (or lost); by m_queueLock
    // Held for the file work, taken before m_queueLock, so lines leave the queue and
    // reach the file in one order.
    mutable std::mutex m_fileLock;
    int m_fileCount = 0;                       // guarded by m_fileLock
    int m_lineCounter = 0;                     // guarded by m_fileLock
    int m_linesPerFile = kMaxLinesPerFile;     // guarded by m_fileLock
    std::filesystem::path m_currentFile;       // guarded by m_fileLock
    std::deque<std::filesystem::path> m_files; // begun in this run, oldest first; by m_fileLock
    std::string m_pending;                     // lines for m_currentFile not yet written; by m_fileLock
    int m_counterBeforePending = 0;            // m_lineCounter before m_pending; by m_fileLock
    std::int64_t m_stampSecond = -1;           // the second m_stamp holds; by m_fileLock
    std::string m_stamp;                       // by m_fileLock
    std::jthread m_writer;
};

extern CKxLogOpt g_Log;

// Shorthand for g_Log.AddLogInfo(text, 1).
inline int AddLogInfo(std::string text) {
    return g_Log.AddLogInfo(std::move(text), 1);
}

} // namespace hygro

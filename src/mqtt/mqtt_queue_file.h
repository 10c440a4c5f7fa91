// The publisher's queue on disk, so messages the broker has not taken survive a restart.
//
// File format (all integers little-endian):
//   header  "HYGMQ01\n"
//   records u32 length of the rest of the record, then
//           'M' u64 seq, u8 retain, u32 topic length, topic bytes, payload bytes (to the end)
//           'G' u64 seq: every message below seq has been delivered or dropped
// Records are only appended; a record cut short by a crash ends the file. The file is
// written anew (temporary file, fsync, rename) at start and whenever the appended records
// outgrow what is still queued, so it stays within about twice the queue.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace hygro {

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retain = false;
};

struct MqttQueued {
    std::uint64_t seq = 0;
    std::shared_ptr<const MqttMessage> message;
    bool acked = false;
};

// Owned by one thread at a time (the publisher's worker after construction).
class MqttQueueFile {
  public:
    explicit MqttQueueFile(std::filesystem::path path);
    ~MqttQueueFile();
    MqttQueueFile(const MqttQueueFile&) = delete;
    MqttQueueFile& operator=(const MqttQueueFile&) = delete;

    // What an earlier run left, in order: the newest max messages still queued.
    std::deque<MqttQueued> Load(std::size_t max) const;
    // Replaces the file with exactly these messages; false when it cannot be written.
    bool Rewrite(const std::deque<MqttQueued>& live);
    // Appends new messages and the lowest sequence still queued, then syncs to disk.
    bool Append(const std::vector<MqttQueued>& added, std::uint64_t firstLive);
    std::uint64_t Bytes() const { return m_bytes; }
    const std::filesystem::path& Path() const { return m_path; }

  private:
    std::filesystem::path m_path;
    int m_fd = -1;
    std::uint64_t m_bytes = 0;
};

} // namespace hygro

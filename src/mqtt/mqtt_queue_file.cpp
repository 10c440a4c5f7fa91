/*
 * Keeps the publisher's queue in a file of length-prefixed records after a fixed header. Rewrite
 * builds the whole file as a temporary file and renames it over the old one. It keeps that
 * descriptor open so Append can add message records and a 'G' marker to the end. Load reads
 * everything back and skips messages below the highest marker; integers are written and read byte
 * by byte, little-endian, whatever the host's byte order.
 */
#include "mqtt/mqtt_queue_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace hygro {
namespace {

constexpr char kHeader[] = "HYGMQ01\n";
constexpr std::size_t kHeaderSize = sizeof kHeader - 1;
// Larger than any message the station makes; a length beyond it is a damaged file.
constexpr std::uint32_t kMaxRecord = 16u << 20;

void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(v >> (8 * i) & 0xFF);
}
void PutU64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>(v >> (8 * i) & 0xFF);
}
// Reads a little-endian integer of the given number of bytes starting at at; the caller must
// already know that at plus bytes lies within s.
std::uint64_t GetLe(const std::string& s, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= std::uint64_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

void PutMessage(std::string& out, const MqttQueued& q) {
    const MqttMessage& m = *q.message;
    // The length covers kind, sequence, retain flag, topic length, topic and payload: a 5-byte
    // topic with a 10-byte payload gives 1+8+1+4+5+10 = 29.
    PutU32(out, static_cast<std::uint32_t>(1 + 8 + 1 + 4 + m.topic.size() + m.payload.size()));
    out += 'M';
    PutU64(out, q.seq);
    out += static_cast<char>(m.retain ? 1 : 0);
    PutU32(out, static_cast<std::uint32_t>(m.topic.size()));
    out += m.topic;
    out += m.payload;
}

void PutGone(std::string& out, std::uint64_t firstLive) {
    PutU32(out, 9);
    out += 'G';
    PutU64(out, firstLive);
}

// Loops because write may take only part of the buffer; an interrupted call is retried, and a
// return of 0 counts as failure so the loop cannot spin.
bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

MqttQueueFile::MqttQueueFile(std::filesystem::path path) : m_path(std::move(path)) {}

MqttQueueFile::~MqttQueueFile() {
    if (m_fd >= 0) ::close(m_fd);
}

std::deque<MqttQueued> MqttQueueFile::Load(std::size_t max) const {
    std::string s;
    if (FILE* f = std::fopen(m_path.c_str(), "rb")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        std::fclose(f);
    }
    std::deque<MqttQueued> out;
    // A missing, empty or foreign file yields an empty queue.
    if (s.compare(0, kHeaderSize, kHeader) != 0) return out;
    std::uint64_t firstLive = 0;
    std::map<std::uint64_t, std::shared_ptr<const MqttMessage>> found;
    for (std::size_t at = kHeaderSize; at + 4 <= s.size();) {
        const std::uint64_t len = GetLe(s, at, 4);
        // Nine is the smallest record, a 'G'; a length too small, too large or running past the
        // end stops the scan and keeps what was read so far.
        if (len < 9 || len > kMaxRecord || at + 4 + len > s.size()) break;
        const std::size_t body = at + 4;
        const std::uint64_t seq = GetLe(s, body + 1, 8);
        if (s[body] == 'G') {
            firstLive = std::max(firstLive, seq);
        } else if (s[body] == 'M' && len >= 14) {
            const std::uint64_t topicLen = GetLe(s, body + 10, 4);
            if (14 + topicLen > len) break;
            auto m = std::make_shared<MqttMessage>();
            m->retain = s[body + 9] != 0;
            m->topic = s.substr(body + 14, topicLen);
            m->payload = s.substr(body + 14 + topicLen, len - 14 - topicLen);
            // A sequence seen twice keeps the later record; the map also puts them in sequence
            // order.
            found[seq] = std::move(m);
        } else {
            break;
        }
        at = body + len;
    }
    // Only messages at or above the highest marker survive: with a marker of 5, messages 3 to 8
    // and max 3, this keeps 5 to 8 and the trim below leaves 6, 7, 8.
    for (auto it = found.lower_bound(firstLive); it != found.end(); ++it)
        out.push_back({it->first, it->second, false});
    while (out.size() > max)
        out.pop_front();
    return out;
}

bool MqttQueueFile::Rewrite(const std::deque<MqttQueued>& live) {
    std::string bytes(kHeader, kHeaderSize);
    for (const MqttQueued& q : live)
        PutMessage(bytes, q);
    // With an empty queue no marker is written, so the file is the header alone.
    if (!live.empty()) PutGone(bytes, live.front().seq);
    std::filesystem::path tmp = m_path;
    tmp += ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    if (!ok || std::rename(tmp.c_str(), m_path.c_str()) != 0) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    }
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd; // the renamed file: later records append to it
    ::lseek(m_fd, 0, SEEK_END);
    m_bytes = bytes.size();
    // The rename itself reaches the disk with its folder.
    const int dir = ::open(m_path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool MqttQueueFile::Append(const std::vector<MqttQueued>& added, std::uint64_t firstLive) {
    // Without a successful Rewrite there is no descriptor to append to.
    if (m_fd < 0) return false;
    std::string bytes;
    for (const MqttQueued& q : added)
        PutMessage(bytes, q);
    // The marker follows the messages in the same write, so loading the whole batch also sees the
    // new lowest live sequence.
    PutGone(bytes, firstLive);
    if (!WriteAll(m_fd, bytes)) return false;
    m_bytes += bytes.size();
    return ::fdatasync(m_fd) == 0;
}

} // namespace hygro

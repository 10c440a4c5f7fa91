/*
 * Runs each socket endpoint and its worker thread. The constructor starts the one thread the kind
 * needs, and every worker waits through WaitReady on both its socket and an eventfd, so Close, a
 * socket swap or a buffer change can cut its wait short. m_socketUse is held shared by whoever is
 * using the handle and exclusively by whoever replaces or closes it. The TCP worker appends to the
 * receive buffer until a consumer clears the count. The UDP worker copies each datagram the accept
 * callback approves into that buffer, then queues it per sender within fixed bounds.
 * SetReviceBufferSize must attach a buffer before either worker reads anything.
 */
#include "net/socket_ext.h"

#include "util/format.h"
#include "util/ipv4.h"
#include "util/kx_log.h"
#include "util/text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace hygro {
namespace {

// Bounds on each poll: with no traffic and no wake, a worker still rechecks the closing flag and
// buffer state at least this often.
constexpr int kTcpReceiveWaitMs = 1000;
constexpr int kUdpReceiveWaitMs = 2000;
constexpr int kSendWaitMs = 5000;
// Pause used while no receive buffer is attached; SetReviceBufferSize wakes the worker early.
constexpr int kNoBufferPauseMs = 500;
// Pause after a failed accept, so an error that persists does not spin the thread.
constexpr int kAcceptFailPauseMs = 1000;
// Log lines are built in 100-byte buffers and shortened rather than dropped.
constexpr std::size_t kLogLine = 100;

// s_addr is in network order, so the bytes land first octet first in IPv4Bytes.
IPv4Bytes FromSockaddr(const sockaddr_in& a) {
    IPv4Bytes ip;
    std::memcpy(ip.data(), &a.sin_addr.s_addr, 4);
    return ip;
}

// Only the port needs byte-swapping; the address bytes are already in network order.
sockaddr_in ToSockaddr(const IPv4Bytes& ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    std::memcpy(&a.sin_addr.s_addr, ip.data(), 4);
    return a;
}

// What a peer sent, after a head of ours: escaped, so no byte of it can end the line or
// begin one that looks like ours, and within the length of a log line.
void LogReceived(std::string_view head, const char* data, std::size_t len) {
    // The head takes at most 99 bytes and the escaped data gets what is left: a 20-byte head
    // leaves 79 for the data.
    std::string line(head.substr(0, kLogLine - 1));
    line += EscapeForLog(std::string_view(data, len), kLogLine - 1 - line.size());
    AddLogInfo(std::move(line));
}

// c_str() cuts at the first NUL, so "AB\0C" with len 4 logs as "AB"; a negative len gives an empty
// string.
std::string AsText(const char* buf, int len) {
    return std::string(buf, static_cast<std::size_t>(len > 0 ? len : 0)).c_str();
}

} // namespace

// The extra zero byte makes GetData NUL-terminated. Returns 0 and leaves the record unchanged when
// allocation fails.
int CUdpReceiveData::AddData(const char* buf, int count) {
    try {
        std::vector<char> block(static_cast<std::size_t>(count) + 1, '\0');
        std::memcpy(block.data(), buf, static_cast<std::size_t>(count));
        m_blocks.push_back(std::move(block));
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

CKxSocketExt::CKxSocketExt(int kind, std::string name, SocketHandle socket, const IPv4Bytes* remoteIP,
                           std::uint16_t remotePort, std::uint16_t localPort, TcpAcceptFn tcpAccept,
                           UdpAcceptFn udpAccept, std::shared_ptr<const EndpointHooks> hooks)
    : m_socket(socket), m_name(std::move(name)), m_kind(kind), m_remotePort(remotePort),
      m_localPort(localPort), m_hooks(hooks ? std::move(hooks) : std::make_shared<EndpointHooks>()) {
    // Without a remote address, m_remoteIP stays all zero.
    if (remoteIP) m_remoteIP = *remoteIP;
    // Each callback is kept only for the kind that calls it; for any other kind it is dropped.
    if (kind == kKindTcpListen) m_tcpAccept = std::move(tcpAccept);
    if (kind == kKindUdp) m_udpAccept = std::move(udpAccept);
    // If eventfd fails, m_wakeFd stays -1 and Wake does nothing, so waits simply run to their
    // timeout.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    try {
        switch (kind) {
        case kKindTcpListen:
            // The thread records its id before anything else, because WaitReady listens to the
            // wake fd only on the worker.
            m_acceptThread = std::jthread([this] {
                m_workerId = std::this_thread::get_id();
                ThreadForAccept_NetOpt();
            });
            break;
        case kKindTcpConnection:
            m_tcpThread = std::jthread([this] {
                m_workerId = std::this_thread::get_id();
                ThreadForTcpRevice_NetOpt();
            });
            break;
        case kKindUdp:
            m_udpThread = std::jthread([this] {
                m_workerId = std::this_thread::get_id();
                ThreadForUdpRevice_NetOpt();
            });
            break;
        // kKindTcpStream and unknown kinds get no thread; a stream endpoint is only used by
        // SendTcp.
        default:
            break;
        }
    } catch (const std::system_error&) {
        // CheckThread reports it; the creator destroys the endpoint.
    }
}

// Close returns at once if it already ran. The wake fd is closed only after the threads are
// joined, so no Wake can write to a reused descriptor.
CKxSocketExt::~CKxSocketExt() {
    Close();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

// The formatted line is cut to 99 bytes rather than dropped.
void CKxSocketExt::Log(const char* fmt, ...) const {
    va_list ap;
    va_start(ap, fmt);
    std::string line = FormatV(fmt, ap);
    va_end(ap);
    if (line.size() > kLogLine - 1) line.resize(kLogLine - 1);
    AddLogInfo(std::move(line));
}

// Adds 1 to the eventfd counter. The write is nonblocking, so a full counter just leaves the wake
// pending.
void CKxSocketExt::Wake() const {
    if (m_wakeFd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(m_wakeFd, &one, sizeof one);
}

// With fd < 0 the call is a pause that ends early on a wake. On a thread other than the worker the
// wake slot is -1, which poll ignores, so it sleeps the full timeout.
bool CKxSocketExt::WaitReady(SocketHandle fd, short events, int timeoutMs) const {
    // Only the worker listens to the wake-up; a sender is released by the socket's shutdown.
    const bool worker = std::this_thread::get_id() == m_workerId.load();
    pollfd fds[2] = {{fd, events, 0}, {worker ? m_wakeFd : -1, POLLIN, 0}};
    const nfds_t count = fd >= 0 ? 2 : 1;
    pollfd* first = fd >= 0 ? &fds[0] : &fds[1];
    for (;;) {
        const int r = ::poll(first, count, timeoutMs);
        // A signal restarts the wait with the full timeout.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        // Reading resets the counter to zero, so several wakes collapse into one return.
        if (fds[1].revents & POLLIN) {
            std::uint64_t v;
            [[maybe_unused]] const auto n = ::read(m_wakeFd, &v, sizeof v);
            if (m_closing.load()) return false;
            // A wake for another reason (buffer cleared, socket replaced): let the caller look again.
            return false;
        }
        // POLLERR and POLLHUP count as ready, so the caller's recv or send meets the error instead
        // of waiting again.
        return fd >= 0 && (fds[0].revents & (events | POLLERR | POLLHUP)) != 0;
    }
}

void CKxSocketExt::Close() {
    if (m_closed) return;
    m_closed = true;
    const std::string name = GetName();
    Log("Socket:%s Start to close!", name.c_str());
    // The flag is set before the wake, so the woken worker sees it and leaves its loop.
    m_closing = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Wake();
    SocketHandle fd;
    {
        // Unblock the worker first; the handle is only released once nobody uses it.
        std::shared_lock use(m_socketUse);
        fd = m_socket.load();
        // The shutdown is issued under the shared lock, so it does not wait for a worker that is
        // itself inside poll or recv; it makes those return.
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
    if (fd >= 0) {
        {
            // Taking the lock exclusively waits until the worker has left every section that uses
            // the handle.
            std::unique_lock use(m_socketUse);
            // The worker may have dropped it meanwhile (peer closed): never close twice.
            if (m_socket.load() == fd) ::close(fd);
            m_socket = kInvalidSocket;
        }
        Log("Socket:%s Socket close!", name.c_str());
    } else {
        Log("Socket:%s Socket closed!", name.c_str());
    }
    struct Slot {
        std::jthread* thread;
        const char* label;
        const char* none;
    } slots[] = {{&m_acceptThread, "Accept Thread", "No Accept Thread!"},
                 {&m_tcpThread, "Receive Thread", "No Receive Thread!"},
                 {&m_udpThread, "ReceiveUdp Thread", "No ReceiveUdp Thread!"}};
    // Only the kind's own thread is joinable; the other two slots log their "No ... Thread!" line.
    for (const Slot& s : slots) {
        if (!s.thread->joinable()) {
            Log("Socket:%s %s", name.c_str(), s.none);
        } else if (m_threadEnded.load()) {
            s.thread->join();
            Log("Socket:%s %s closed!", name.c_str(), s.label);
        } else {
            // Every wait of the worker is interrupted by the wake above, so it ends well
            // within the second it is given.
            Wake();
            s.thread->join();
            Log("Socket:%s %s close![1]", name.c_str(), s.label);
        }
    }
    {
        // The buffers are released only after the join, so no worker can still be writing into
        // them.
        std::lock_guard lock(m_receiveLock);
        m_buffer.clear();
        m_buffer.shrink_to_fit();
        m_receiveSize = 0;
        m_receiveCount = 0;
        m_queue.clear();
    }
    Log("Socket:%s End to close!", name.c_str());
}

// Returns 1 only while the kind's thread is joinable, so it returns 0 after Close has joined it
// and always returns 0 for stream and unknown kinds.
int CKxSocketExt::CheckThread() const {
    switch (m_kind) {
    case kKindTcpListen:
        return m_acceptThread.joinable() ? 1 : 0;
    case kKindTcpConnection:
        return m_tcpThread.joinable() ? 1 : 0;
    case kKindUdp:
        return m_udpThread.joinable() ? 1 : 0;
    default:
        return 0;
    }
}

// A zero or negative size leaves the current buffer as it is. Any data already held is discarded
// and the count restarts at zero. The wake lets a worker idling in the no-buffer pause start
// reading now.
int CKxSocketExt::SetReviceBufferSize(int size) {
    if (size <= 0) return 0;
    std::lock_guard lock(m_receiveLock);
    try {
        m_buffer.assign(static_cast<std::size_t>(size) + 1, '\0');
    } catch (const std::bad_alloc&) {
        return 0;
    }
    m_receiveSize = size;
    m_receiveCount = 0;
    Wake();
    return 1;
}

int CKxSocketExt::CheckReceiveBuffer() const {
    std::lock_guard lock(m_receiveLock);
    return m_buffer.empty() ? 0 : 1;
}

int CKxSocketExt::GetReceiveCount() const {
    std::lock_guard lock(m_receiveLock);
    return m_receiveCount;
}

// The bytes stay in the buffer, but the next read overwrites them from offset 0.
void CKxSocketExt::ClearTcpReceiveBuffer() {
    {
        std::lock_guard lock(m_receiveLock);
        m_receiveCount = 0;
    }
    Wake(); // a worker idling on a full buffer reads again
}

// The count is clamped at the size: size 200, count 190, count added 20 gives 200.
void CKxSocketExt::AddTcpRevCount(int count) {
    std::lock_guard lock(m_receiveLock);
    m_receiveCount = std::min(m_receiveCount + count, m_receiveSize);
}

// Waking first makes the worker leave poll and drop its shared lock, so the exclusive lock does
// not wait out a whole receive timeout.
SocketHandle CKxSocketExt::SetSocketValue(SocketHandle s) {
    Wake();
    std::unique_lock use(m_socketUse);
    return m_socket.exchange(s);
}

bool CKxSocketExt::ReplaceSocket(SocketHandle s, SocketHandle& old) {
    Wake();
    std::unique_lock use(m_socketUse);
    // A retired endpoint refuses the new handle; s is not stored and old is left untouched.
    if (m_retired) return false;
    old = m_socket.exchange(s);
    return true;
}

std::string CKxSocketExt::GetName() const {
    std::lock_guard lock(m_nameLock);
    return m_name;
}

void CKxSocketExt::SetName(std::string name) {
    std::lock_guard lock(m_nameLock);
    m_name = std::move(name);
}

// ---- worker threads ---------------------------------------------------------

void CKxSocketExt::ThreadForAccept_NetOpt() {
    Log("Tcp Accept Thread Start!");
    // Without an accept callback the thread ends at once and is marked ended.
    if (m_tcpAccept) {
        while (!m_closing.load()) {
            SocketHandle accepted = kInvalidSocket;
            sockaddr_in peer{};
            bool failed = false;
            {
                std::shared_lock use(m_socketUse);
                const SocketHandle fd = m_socket.load();
                // The listener handle is gone (Close), so the loop ends.
                if (fd < 0) break;
                // A timeout or wake goes back to check the closing flag.
                if (!WaitReady(fd, POLLIN, kTcpReceiveWaitMs)) continue;
                socklen_t len = sizeof peer;
                // The shared lock is held across accept so the handle cannot be closed under it;
                // the new handle is close-on-exec.
                accepted = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
                failed = accepted < 0;
            }
            if (failed) {
                // This pause runs on the wake fd alone, so Close can cut it short.
                WaitReady(kInvalidSocket, 0, kAcceptFailPauseMs);
                continue;
            }
            // Runs outside the lock, so the callback may replace or close sockets without
            // deadlocking. The thread keeps no reference to the accepted handle.
            m_tcpAccept(this, FromSockaddr(peer), ntohs(peer.sin_port), accepted);
        }
    }
    Log("Tcp Accept Thread End!");
    m_threadEnded = true;
}

// Returns the byte count, 0 when nothing came (timeout, wake, EAGAIN or EINTR), or -1 when the
// peer is gone. MSG_DONTWAIT keeps a false readiness from blocking while the lock is held.
int CKxSocketExt::FunTcpSocketRevData(char* buf, int count, int index, SocketHandle* from) {
    std::shared_lock use(m_socketUse);
    const SocketHandle fd = m_socket.load();
    if (from) *from = fd;
    if (fd < 0) return 0;
    if (!WaitReady(fd, POLLIN, kTcpReceiveWaitMs)) return 0;
    const ssize_t n = ::recv(fd, buf, static_cast<std::size_t>(count), MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        return -1; // reset: the connection is gone
    }
    if (n == 0) return -1; // orderly close by the peer
    LogReceived(Format("Tcp %s Rev:", GetName().c_str()), buf, static_cast<std::size_t>(n));
    // The light's sensor is looked up only when something arrived.
    if (m_hooks->rxLed)
        m_hooks->rxLed(index >= 0 || !m_hooks->indexFromIP ? index : m_hooks->indexFromIP(m_remoteIP));
    return static_cast<int>(n);
}

void CKxSocketExt::ThreadForTcpRevice_NetOpt() {
    Log("ThreadForTcpRevice_NetOpt begin");
    std::vector<char> chunk;
    while (!m_closing.load() && m_socket.load() >= 0) {
        int space;
        {
            std::lock_guard lock(m_receiveLock);
            // -1 means no buffer yet. For example, size 200 with count 150 leaves 50 bytes to
            // read.
            space = m_buffer.empty() ? -1 : m_receiveSize - m_receiveCount;
        }
        if (space < 0) {
            WaitReady(kInvalidSocket, 0, kNoBufferPauseMs);
            continue;
        }
        if (space == 0) {
            // Full: nothing more is taken until the count is cleared (which wakes us).
            WaitReady(kInvalidSocket, 0, kTcpReceiveWaitMs);
            continue;
        }
        // The read goes to scratch memory outside m_receiveLock, so consumers can lock while the
        // worker waits on recv.
        chunk.resize(static_cast<std::size_t>(space));
        SocketHandle fd = kInvalidSocket;
        const int n = FunTcpSocketRevData(chunk.data(), space, -1, &fd);
        if (n > 0) {
            std::lock_guard lock(m_receiveLock);
            // The count may have been cleared meanwhile; never write past the buffer.
            const int take = std::min(n, m_receiveSize - m_receiveCount);
            std::memcpy(m_buffer.data() + m_receiveCount, chunk.data(), static_cast<std::size_t>(take));
            m_receiveCount += take;
            // The buffer is size + 1 bytes, so index m_receiveCount ≤ size is always valid for the
            // NUL.
            m_buffer[static_cast<std::size_t>(m_receiveCount)] = '\0';
            if (m_hooks->dataArrived) m_hooks->dataArrived();
        } else if (n < 0) {
            // The peer is gone: reading again would return at once, forever. Drop the socket
            // and let the station reconnect the sensor. Only the socket that failed: the
            // sensor may have connected again, and the endpoint taken the new one, since.
            {
                std::unique_lock use(m_socketUse);
                if (m_socket.load() != fd || fd < 0) continue; // replaced meanwhile
                ::close(fd);
                m_socket = kInvalidSocket;
                // From here on a new connection of the sensor needs a new endpoint.
                m_retired = true;
            }
            Log("Socket:%s Peer closed!", GetName().c_str());
            // The hook runs after the lock is released; the loop then sees the invalid socket and
            // the thread ends.
            if (m_hooks->peerClosed) m_hooks->peerClosed(*this, fd);
        }
    }
    Log("ThreadForTcpRevice_NetOpt end");
    m_threadEnded = true;
}

// count includes room for the NUL, so at most count − 1 bytes are read.
int CKxSocketExt::FunUdpSocketRevData(char* buf, int count, IPv4Bytes& ip, std::uint16_t& port) {
    std::shared_lock use(m_socketUse);
    const SocketHandle fd = m_socket.load();
    if (fd < 0 || !WaitReady(fd, POLLIN, kUdpReceiveWaitMs)) return 0;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // MSG_TRUNC reports the real size, so a datagram that does not fit is dropped whole.
    const ssize_t n = ::recvfrom(fd, buf, static_cast<std::size_t>(count - 1), MSG_DONTWAIT | MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &len);
    // With count 100, a 150-byte datagram reports n = 150 > 99 and is dropped. An empty datagram
    // is dropped as well.
    if (n <= 0 || n > count - 1) return 0;
    ip = FromSockaddr(from);
    port = ntohs(from.sin_port);
    // Datagrams from loopback, or from an address the hook reports as local, are ignored as if
    // nothing came.
    if (ip == kLoopbackIPv4 || (m_hooks->isLocalIP && m_hooks->isLocalIP(ip))) return 0;
    buf[n] = '\0';
    LogReceived(Format("Udp %s Rev From:%s:%d Data:", GetName().c_str(), IPv4Text(ip).c_str(), port), buf,
                static_cast<std::size_t>(n));
    if (m_hooks->rxLed) m_hooks->rxLed(m_hooks->indexFromIP ? m_hooks->indexFromIP(ip) : -1);
    return static_cast<int>(n);
}

void CKxSocketExt::ThreadForUdpRevice_NetOpt() {
    Log("%s ThreadForUdpRevice_NetOpt Start!", GetName().c_str());
    std::vector<char> datagram;
    while (!m_closing.load() && m_socket.load() >= 0) {
        int size;
        {
            std::lock_guard lock(m_receiveLock);
            // 0 means no buffer is attached yet.
            size = m_buffer.empty() ? 0 : m_receiveSize;
        }
        if (size <= 0) {
            WaitReady(kInvalidSocket, 0, kNoBufferPauseMs);
            continue;
        }
        datagram.assign(static_cast<std::size_t>(size) + 1, '\0');
        IPv4Bytes ip{};
        std::uint16_t port = 0;
        const int n = FunUdpSocketRevData(datagram.data(), size, ip, port);
        // When the callback rejects a datagram (0), it is neither copied nor queued.
        if (n <= 0 || !m_udpAccept) continue;
        if (m_udpAccept(this, ip, port, datagram.data(), n) == 0) continue;
        std::lock_guard lock(m_receiveLock);
        // The buffer was sized outside the lock, so it is checked again here.
        if (m_buffer.empty()) continue;
        std::memcpy(m_buffer.data(), datagram.data(), static_cast<std::size_t>(n) + 1);
        // QueueDatagram measures the buffer with strlen, so a datagram with an embedded NUL is
        // queued only up to it.
        QueueDatagram(ip, port);
        if (m_hooks->dataArrived) m_hooks->dataArrived();
    }
    {
        std::lock_guard lock(m_receiveLock);
        int kept = 0;
        for (const auto& r : m_queue)
            kept += r->GetDataCount();
        // Longer than Log() keeps: built whole.
        AddLogInfo("Udp " + GetName() + " queue: " + std::to_string(m_queuedDatagrams) +
                   " datagrams queued, " + std::to_string(m_droppedDatagrams) + " dropped, " +
                   std::to_string(kept) + " kept from " + std::to_string(m_queue.size()) +
                   " senders (at most " + std::to_string(m_maxRecords) + ")");
    }
    Log("%s ThreadForUdpRevice_NetOpt End!", GetName().c_str());
    m_threadEnded = true;
}

void CKxSocketExt::QueueDatagram(const IPv4Bytes& ip, std::uint16_t port) {
    // Caller holds m_receiveLock; the receive buffer holds the datagram, NUL-terminated.
    CUdpReceiveData* record = GetUdpRevDataBuf(ip, port);
    if (record == nullptr) return;
    bool dropped = false;
    // A sender that already has 64 blocks loses its oldest one before the new one is added, and
    // that block is counted as dropped.
    if (record->GetDataCount() >= kMaxBlocksPerSender) {
        record->DeleteData(0);
        ++m_droppedDatagrams;
        dropped = true;
    }
    ++m_queuedDatagrams;
    // A failed allocation is counted both as queued and as dropped.
    if (!record->AddData(m_buffer.data(), static_cast<int>(std::strlen(m_buffer.data()))))
        ++m_droppedDatagrams;
    // New senders are appended at the back, so a new sender beyond the limit evicts the oldest one
    // together with all its blocks.
    while (static_cast<int>(m_queue.size()) > m_maxRecords) {
        m_droppedDatagrams += static_cast<std::uint64_t>(m_queue.front()->GetDataCount());
        m_queue.erase(m_queue.begin());
        dropped = true;
    }
    // Logged once, until DeleteUdpServerRevData or ClearUdpRevData re-arms it.
    if (dropped && !m_dropLogged) {
        Log("Udp %s queue full, oldest data dropped!", GetName().c_str());
        m_dropLogged = true;
    }
}

// ---- sending ------------------------------------------------------------------

int CKxSocketExt::SendTcp(const char* buf, int len, int index) {
    if (m_kind != kKindTcpStream && m_kind != kKindTcpConnection) return 0;
    std::shared_lock use(m_socketUse);
    const SocketHandle fd = m_socket.load();
    if (fd < 0 || len <= 0 || !WaitReady(fd, POLLOUT, kSendWaitMs)) return 0;
    const ssize_t n = ::send(fd, buf, static_cast<std::size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A partial send returns 0, with no LED and no log line.
    if (n != len) return 0;
    if (m_hooks->txLed) m_hooks->txLed(index);
    Log("Tcp Send %s:%d Success!data:%s", IPv4Text(m_remoteIP).c_str(), m_remotePort,
        AsText(buf, len).c_str());
    return 1;
}

int CKxSocketExt::SendUdp(const IPv4Bytes* ip, std::uint16_t port, const char* buf, int len, int index) {
    if (m_kind != kKindUdp) return 0;
    // A null ip broadcasts to the port given.
    const IPv4Bytes dest = ip ? *ip : IPv4Bytes{255, 255, 255, 255};
    const sockaddr_in to = ToSockaddr(dest, port);
    bool sent = false;
    {
        std::shared_lock use(m_socketUse);
        const SocketHandle fd = m_socket.load();
        if (fd >= 0 && len > 0 && WaitReady(fd, POLLOUT, kSendWaitMs)) {
            msghdr msg{};
            iovec iov{const_cast<char*>(buf), static_cast<std::size_t>(len)};
            msg.msg_name = const_cast<sockaddr_in*>(&to);
            msg.msg_namelen = sizeof to;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
            // The interface is pinned only for broadcasts, and only when the hook returns a
            // nonzero index.
            const unsigned ifindex = !ip && m_hooks->broadcastInterface ? m_hooks->broadcastInterface() : 0;
            if (ifindex != 0) {
                // A broadcast leaves through the interface that owns the station address.
                msg.msg_control = control;
                msg.msg_controllen = sizeof control;
                cmsghdr* c = CMSG_FIRSTHDR(&msg);
                c->cmsg_level = IPPROTO_IP;
                c->cmsg_type = IP_PKTINFO;
                c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
                in_pktinfo info{};
                info.ipi_ifindex = static_cast<int>(ifindex);
                std::memcpy(CMSG_DATA(c), &info, sizeof info);
            }
            // Success only when the whole length was sent.
            sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT) == len;
        }
    }
    if (sent && m_hooks->txLed) m_hooks->txLed(index);
    const std::string text = AsText(buf, len);
    const char* outcome = sent ? "Success" : "Failed";
    if (ip == nullptr)
        Log("Udp Send 255.255.255.255:65530 %s !data:%s", outcome, text.c_str());
    else
        Log("Udp Send %s:%d %s !data:%s", IPv4Text(dest).c_str(), port, outcome, text.c_str());
    return sent ? 1 : 0;
}

// ---- datagram queue ----------------------------------------------------------

int CKxSocketExt::GetUdpServerRevDataCount() const {
    // Counts sender records, not datagrams.
    std::lock_guard lock(m_receiveLock);
    return static_cast<int>(m_queue.size());
}

// The pointer stays valid only while its record is in the queue; callers hold LockReceive() while
// they use it.
CUdpReceiveData* CKxSocketExt::GetUdpServerRevData(int index) {
    std::lock_guard lock(m_receiveLock);
    if (index < 0 || index >= static_cast<int>(m_queue.size())) return nullptr;
    return m_queue[static_cast<std::size_t>(index)].get();
}

// Each block is measured by strlen, so the NUL terminators are not counted.
int CKxSocketExt::GetUdpServerRevDataTotalLength() const {
    std::lock_guard lock(m_receiveLock);
    int total = 0;
    for (const auto& r : m_queue)
        for (const auto& b : r->m_blocks)
            total += static_cast<int>(std::strlen(b.data()));
    return total;
}

// Finds the record for this ip and port or appends a new one at the back; nullptr when allocation
// fails.
CUdpReceiveData* CKxSocketExt::GetUdpRevDataBuf(const IPv4Bytes& ip, std::uint16_t port) {
    std::lock_guard lock(m_receiveLock);
    for (const auto& r : m_queue)
        if (r->GetIP() == ip && r->GetPort() == port) return r.get();
    try {
        m_queue.push_back(std::make_unique<CUdpReceiveData>(ip, port));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return m_queue.back().get();
}

// Removing a record re-arms the one-time queue-full log line.
void CKxSocketExt::DeleteUdpServerRevData(int index) {
    std::lock_guard lock(m_receiveLock);
    if (index < 0 || index >= static_cast<int>(m_queue.size())) return;
    m_queue.erase(m_queue.begin() + index);
    m_dropLogged = false;
}

void CKxSocketExt::ClearUdpRevData() {
    std::lock_guard lock(m_receiveLock);
    m_queue.clear();
    m_dropLogged = false;
}

} // namespace hygro

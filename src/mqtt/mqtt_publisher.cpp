/*
 * Publishes queued MQTT messages at QoS 1 from a worker thread through libmosquitto, and keeps the
 * queue on disk through a second thread. Publish may be called from any thread: it appends to a
 * deque under m_lock with consecutive sequence numbers and wakes the worker through an eventfd.
 * Run connects with back-off, SendQueued hands messages to the library up to the in-flight window,
 * and OnPublish maps each PUBACK back to a sequence number so Acknowledge can pop the acknowledged
 * front. Queue, status and dirty flag are shared under m_lock. Stop ends the network thread before
 * the file thread.
 */
#include "mqtt/mqtt_publisher.h"

#include "mqtt/mqtt_payload.h"
#include "util/kx_log.h"
#include "util/thread_priority.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

// libmosquitto takes its own mutexes in differing orders inside mosquitto_publish; only our
// worker thread ever touches a handle, so no second thread can close the cycle ThreadSanitizer
// reports. Weak: a program with its own list keeps it.
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
    return "deadlock:libmosquitto.so\n";
}

namespace hygro {
namespace {

// QoS 1 delivers at least once: after a reconnect, unacknowledged messages are sent again, so the
// broker may see a message twice.
constexpr int kQos = 1;
constexpr char kQueueFileName[] = "mqtt-queue.bin";

// Runs the library setup once per process, however many publishers are built.
void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The host name plus the process id keeps two instances on one machine from taking each other's
// session. The zeroed buffer and size - 1 keep the name terminated even if gethostname truncates
// it.
std::string DefaultClientId() {
    char host[128] = {};
    gethostname(host, sizeof host - 1);
    return "hygrolog-" + std::string(host) + "-" + std::to_string(::getpid());
}

// MOSQ_ERR_ERRNO means the reason is held in errno, which is read here straight away.
std::string ErrorText(int rc) {
    return rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(rc);
}

// A queued message's size for the file bookkeeping: topic and payload plus a constant per message.
// m_liveBytes keeps the sum over the queue, and SyncFile uses it to decide when to rewrite the
// file.
std::uint64_t Size(const MqttQueued& q) {
    return 18 + q.message->topic.size() + q.message->payload.size();
}

} // namespace

void MqttPublisher::MosqDeleter::operator()(mosquitto* m) const {
    mosquitto_destroy(m);
}

// The eventfd is non-blocking, so Wake never stalls a caller. All state is set before the two
// threads start, the file thread first.
MqttPublisher::MqttPublisher(MqttPublisherOptions options)
    : m_options(std::move(options)), m_prefix(MqttPrefix(m_options.settings)),
      m_clientId(m_options.clientId.empty() ? DefaultClientId() : m_options.clientId),
      m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    InitLibrary();
    if (!m_options.queueFolder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(m_options.queueFolder, ec);
        m_file = std::make_unique<MqttQueueFile>(m_options.queueFolder / kQueueFileName);
        // At least one message is loaded even when maxQueued is 0. Sequence numbers continue after
        // the last loaded one, so they stay consecutive and rising across runs.
        m_queue = m_file->Load(std::max<std::size_t>(m_options.maxQueued, 1));
        if (!m_queue.empty()) {
            m_nextSeq = m_queue.back().seq + 1;
            Log(std::to_string(m_queue.size()) + " messages left from the last run");
        }
        for (const MqttQueued& q : m_queue)
            m_liveBytes += Size(q);
        // The file is rewritten at once so it holds only the loaded queue. m_persistedUpTo then
        // marks every current sequence number as on disk.
        if (!m_file->Rewrite(m_queue)) Log("queue file " + m_file->Path().string() + " not writable");
        m_persistedUpTo = m_nextSeq - 1;
    }
    m_status.queued = m_queue.size();
    if (m_file) m_fileThread = std::jthread([this](std::stop_token st) { FileLoop(st); });
    m_thread = std::jthread([this](std::stop_token st) { Run(st); });
}

// Stop joins the worker before its eventfd is closed, since Run polls that descriptor.
MqttPublisher::~MqttPublisher() {
    Stop();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

// call_once makes a later Stop, or the destructor's call, do nothing. The worker is woken so its
// poll returns and it sees the stop request.
void MqttPublisher::Stop() {
    std::call_once(m_stopOnce, [this] {
        m_thread.request_stop();
        Wake();
        if (m_thread.joinable()) m_thread.join();
        // Then the file, so it holds what the last PUBACKs left.
        m_fileThread.request_stop();
        if (m_fileThread.joinable()) m_fileThread.join();
    });
}

// Adds 1 to the eventfd counter; a failed write is ignored.
void MqttPublisher::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(m_wakeFd, &one, sizeof one);
}

// The message is held through a shared_ptr to const, so SendQueued can copy queue entries cheaply
// outside the lock. Past maxQueued the oldest entries go, in flight or not, and Acknowledge
// ignores their late PUBACKs. m_dropRun logs once per run of drops, until a delivery clears it.
// m_wakePending lets only the first Publish since the worker drained the eventfd write to it.
void MqttPublisher::Publish(std::string topic, std::string payload, bool retain) {
    auto message =
        std::make_shared<const MqttMessage>(MqttMessage{std::move(topic), std::move(payload), retain});
    bool wake = false;
    bool dropStarted = false;
    {
        std::lock_guard lock(m_lock);
        m_queue.push_back({m_nextSeq++, std::move(message), false});
        m_liveBytes += Size(m_queue.back());
        while (m_queue.size() > m_options.maxQueued && !m_queue.empty()) {
            m_liveBytes -= Size(m_queue.front());
            m_queue.pop_front();
            ++m_status.dropped;
            dropStarted = dropStarted || !m_dropRun;
            m_dropRun = true;
        }
        m_status.queued = m_queue.size();
        m_dirty = true;
        wake = !m_wakePending;
        m_wakePending = true;
    }
    if (wake) Wake();
    if (dropStarted)
        Log("queue full (" + std::to_string(m_options.maxQueued) +
            " messages), dropping the oldest until the broker takes them");
}

MqttPublisherStatus MqttPublisher::Status() const {
    std::lock_guard lock(m_lock);
    return m_status;
}

// Both waits wake on m_changed, which is notified by OnConnect, DropConnection, the end of Run,
// and Acknowledge when the queue empties. They return false when the bound passes first.
bool MqttPublisher::WaitConnected(std::chrono::milliseconds bound) const {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, bound, [this] { return m_status.connected; });
}

bool MqttPublisher::WaitDelivered(std::chrono::milliseconds bound) const {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, bound, [this] { return m_queue.empty(); });
}

// Repeated identical errors, as during back-off, are logged only once. OnConnect clears lastError,
// so the next failure is logged again.
void MqttPublisher::SetError(std::string text) {
    {
        std::lock_guard lock(m_lock);
        if (m_status.lastError == text) return;
        m_status.lastError = text;
    }
    Log(text);
}

void MqttPublisher::Log(std::string text) const {
    if (m_options.log) AddLogInfo("MQTT: " + std::move(text));
}

// Builds a fresh handle for each attempt, with a clean session and this as the callback object.
// Any setup failure logs the error, discards the handle and returns false, leaving Run to retry
// after the back-off. Success only means the connect has started: OnConnect reports the answer,
// and m_connectDeadline bounds the wait for it.
bool MqttPublisher::StartConnect() {
    const MqttSettings& s = m_options.settings;
    m_mosq.reset(mosquitto_new(m_clientId.c_str(), true, this));
    if (!m_mosq) {
        SetError("no client: " + ErrorText(MOSQ_ERR_ERRNO));
        return false;
    }
    mosquitto* m = m_mosq.get();
    mosquitto_connect_callback_set(m, &OnConnect);
    mosquitto_disconnect_callback_set(m, &OnDisconnect);
    mosquitto_publish_callback_set(m, &OnPublish);
    mosquitto_max_inflight_messages_set(m, 0); // our own window bounds it
    // Small messages now and then: Nagle with the broker's delayed ACK would hold some ~40 ms.
    mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
    const std::string status = MqttStatusTopic(m_prefix);
    // The will is the retained "offline" (7 bytes) that the broker publishes if the connection
    // ends without a clean disconnect.
    int rc = m_options.statusMessages ? mosquitto_will_set(m, status.c_str(), 7, "offline", kQos, true)
                                      : MOSQ_ERR_SUCCESS;
    if (rc == MOSQ_ERR_SUCCESS && !s.user.empty())
        rc = mosquitto_username_pw_set(m, s.user.c_str(), s.password.empty() ? nullptr : s.password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && s.tls) {
        const char* caFile = m_options.caFile.empty() ? nullptr : m_options.caFile.c_str();
        // Without a CA file, the system certificate directory is used.
        rc = mosquitto_tls_set(m, caFile, caFile ? nullptr : "/etc/ssl/certs", nullptr, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS && s.tlsInsecure) {
            // Insecure mode turns off both certificate verification and the host name check.
            rc = mosquitto_tls_opts_set(m, 0 /* SSL_VERIFY_NONE */, nullptr, nullptr);
            if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(m, true);
        }
    }
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_connect_async(m, s.host.c_str(), s.port, m_options.keepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        SetError("connect to " + s.host + ":" + std::to_string(s.port) + ": " + ErrorText(rc));
        m_mosq.reset();
        return false;
    }
    // The in-flight map held message ids of the discarded handle, so it starts empty.
    m_connected = false;
    m_lost = false;
    m_inFlight.clear();
    m_connectDeadline = Clock::now() + m_options.connectTimeout;
    return true;
}

// Messages that were in flight stay in the queue unacknowledged. OnConnect resets m_nextToSend to
// the queue front, so they go out again after the reconnect.
void MqttPublisher::DropConnection(const std::string& why) {
    m_mosq.reset();
    m_connected = false;
    m_inFlight.clear();
    {
        std::lock_guard lock(m_lock);
        m_status.connected = false;
    }
    m_changed.notify_all();
    SetError(why);
}

void MqttPublisher::OnConnect(mosquitto* m, void* obj, int rc) {
    auto* self = static_cast<MqttPublisher*>(obj);
    // The CONNACK refused the connection: Run sees m_lost and drops the handle. The reason is kept
    // in m_lostWhy, where OnDisconnect does not overwrite it.
    if (rc != 0) {
        self->m_lost = true;
        self->m_lostWhy = std::string("refused: ") + mosquitto_connack_string(rc);
        return;
    }
    self->m_connected = true;
    const std::string status = MqttStatusTopic(self->m_prefix);
    if (self->m_options.statusMessages)
        mosquitto_publish(m, nullptr, status.c_str(), 6, "online", kQos, true);
    {
        std::lock_guard lock(self->m_lock);
        // Sending restarts from the queue front, so everything not yet acknowledged is resent on
        // each new connection.
        self->m_nextToSend = self->m_queue.empty() ? self->m_nextSeq : self->m_queue.front().seq;
        self->m_status.connected = true;
        self->m_status.lastError.clear();
        ++self->m_status.connects;
    }
    self->m_changed.notify_all();
    self->Log("connected to " + self->m_options.settings.host + ":" +
              std::to_string(self->m_options.settings.port));
}

void MqttPublisher::OnDisconnect(mosquitto*, void* obj, int rc) {
    auto* self = static_cast<MqttPublisher*>(obj);
    self->m_lost = true;
    if (self->m_lostWhy.empty()) self->m_lostWhy = "connection lost: " + ErrorText(rc);
}

void MqttPublisher::OnPublish(mosquitto*, void* obj, int mid) {
    auto* self = static_cast<MqttPublisher*>(obj);
    // SayOffline waits for this flag.
    if (self->m_offlineMid && *self->m_offlineMid == mid) self->m_offlineAcked = true;
    const auto it = self->m_inFlight.find(mid);
    // Ids missing from the map, such as those of the status messages, have no queue entry.
    if (it == self->m_inFlight.end()) return;
    const std::uint64_t seq = it->second;
    self->m_inFlight.erase(it);
    self->Acknowledge(seq);
}

// The queue holds consecutive sequence numbers: Publish numbers each push and entries leave only
// from the front, so seq minus the front's seq is the entry's index. PUBACKs may arrive out of
// order. With the front at 10, acknowledging 12 only marks index 2; once 10 and 11 are
// acknowledged too, all three are popped and counted as delivered.
void MqttPublisher::Acknowledge(std::uint64_t seq) {
    bool emptied = false;
    {
        std::lock_guard lock(m_lock);
        auto& q = m_queue;
        if (q.empty() || seq < q.front().seq) return; // dropped while in flight
        const std::uint64_t at = seq - q.front().seq;
        if (at >= q.size()) return;
        q[at].acked = true;
        while (!q.empty() && q.front().acked) {
            m_liveBytes -= Size(q.front());
            q.pop_front();
            ++m_status.delivered;
            m_dropRun = false;
            m_dirty = true;
        }
        m_status.queued = q.size();
        emptied = q.empty();
    }
    if (emptied) m_changed.notify_all();
}

// Copies the next entry under the lock and publishes outside it, so Publish never waits on the
// network. m_nextToSend is raised to the front's seq because drops may have removed entries it had
// not reached yet.
void MqttPublisher::SendQueued() {
    while (m_connected && !m_lost && m_inFlight.size() < m_options.maxInFlight) {
        MqttQueued next;
        {
            std::lock_guard lock(m_lock);
            if (m_queue.empty()) return;
            m_nextToSend = std::max(m_nextToSend, m_queue.front().seq);
            const std::uint64_t at = m_nextToSend - m_queue.front().seq;
            if (at >= m_queue.size()) return;
            next = m_queue[at];
        }
        const MqttMessage& msg = *next.message;
        int mid = 0;
        const int rc =
            mosquitto_publish(m_mosq.get(), &mid, msg.topic.c_str(), static_cast<int>(msg.payload.size()),
                              msg.payload.data(), kQos, msg.retain);
        if (rc == MOSQ_ERR_PAYLOAD_SIZE || rc == MOSQ_ERR_MALFORMED_UTF8 || rc == MOSQ_ERR_INVAL) {
            // Never deliverable: counted as taken, so it does not block the queue for good.
            Log("message to " + msg.topic + " refused: " + ErrorText(rc));
            ++m_nextToSend;
            Acknowledge(next.seq);
            continue;
        }
        // Any other failure is treated as a lost connection. The entry stays unsent and is retried
        // after the reconnect.
        if (rc != MOSQ_ERR_SUCCESS) {
            m_lost = true;
            m_lostWhy = "publish: " + ErrorText(rc);
            return;
        }
        m_inFlight[mid] = next.seq;
        ++m_nextToSend;
    }
}

// Appends the entries numbered after m_persistedUpTo. The whole queue is rewritten instead when
// forced, when the file is still empty, or when the file has grown past twice the live bytes plus
// 1 MiB. For example, with 100 KiB queued, a rewrite comes once the file passes about 1.2 MiB. The
// copy is taken under the lock, and the file is written outside it.
void MqttPublisher::SyncFile(bool force) {
    if (!m_file) return;
    std::vector<MqttQueued> added;
    std::deque<MqttQueued> snapshot;
    std::uint64_t firstLive = 0;
    bool rewrite = false;
    {
        std::lock_guard lock(m_lock);
        if (!m_dirty && !force) return;
        m_dirty = false;
        firstLive = m_queue.empty() ? m_nextSeq : m_queue.front().seq;
        // Also when no write has worked yet (appending needs a file that began with a rewrite),
        // and at the stop: the next run then starts from a file that holds only the queue.
        rewrite = force || m_file->Bytes() == 0 || m_file->Bytes() > 2 * m_liveBytes + (1u << 20);
        if (rewrite) {
            snapshot = m_queue;
        } else {
            // Starting no lower than the queue front skips entries already popped.
            const std::uint64_t from = std::max(m_persistedUpTo + 1, firstLive);
            for (std::uint64_t s = from; s < m_nextSeq; ++s)
                added.push_back(m_queue[s - firstLive]);
        }
        // m_dirty and m_persistedUpTo are updated before the write, so Publish can go on while the
        // file is being written.
        m_persistedUpTo = m_nextSeq - 1;
    }
    const bool ok = rewrite ? m_file->Rewrite(snapshot) : m_file->Append(added, firstLive);
    if (!ok) SetError("queue file " + m_file->Path().string() + " not written");
}

void MqttPublisher::FileLoop(std::stop_token stop) {
    YieldToStoring();
    // fsync can take long on a busy disk; here it never holds up the network side.
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(m_lock);
            // The predicate is always false, so only the syncInterval timeout or a stop request
            // ends the wait.
            m_fileWake.wait_for(lock, stop, m_options.syncInterval, [] { return false; });
        }
        SyncFile(false);
    }
    // A last forced sync after the stop leaves a file that holds only the queue.
    SyncFile(true);
}

// Run's loop has ended by now, so this pumps the socket itself in 100 ms polls. It stops after 2
// s, when the PUBACK for "offline" arrives, or when the connection is lost. The DISCONNECT is then
// written straight away, since no further loop call follows.
void MqttPublisher::SayOffline() {
    // A clean disconnect sends no will, so the status says it itself.
    const std::string status = MqttStatusTopic(m_prefix);
    int mid = 0;
    if (mosquitto_publish(m_mosq.get(), &mid, status.c_str(), 7, "offline", kQos, true) != MOSQ_ERR_SUCCESS)
        return;
    m_offlineMid = mid;
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (!m_offlineAcked && !m_lost && Clock::now() < until) {
        pollfd fd{mosquitto_socket(m_mosq.get()), POLLIN, 0};
        if (mosquitto_want_write(m_mosq.get())) fd.events |= POLLOUT;
        if (::poll(&fd, 1, 100) < 0) break;
        int rc = MOSQ_ERR_SUCCESS;
        if (fd.revents & (POLLIN | POLLERR | POLLHUP)) rc = mosquitto_loop_read(m_mosq.get(), 1);
        if (rc == MOSQ_ERR_SUCCESS && (fd.revents & POLLOUT)) rc = mosquitto_loop_write(m_mosq.get(), 1);
        if (rc != MOSQ_ERR_SUCCESS) break;
    }
    mosquitto_disconnect(m_mosq.get());
    mosquitto_loop_write(m_mosq.get(), 1);
}

void MqttPublisher::Run(std::stop_token stop) {
    YieldToStoring();
    using namespace std::chrono;
    // The back-off doubles after each failed or lost attempt, up to maxBackoff, and returns to
    // minBackoff once connected. Starting at 1 s, the waits are 1, 2, 4 s and so on.
    auto backoff = m_options.minBackoff;
    auto nextAttempt = Clock::now();
    while (!stop.stop_requested()) {
        auto now = Clock::now();
        if (!m_mosq && now >= nextAttempt) {
            if (!StartConnect()) {
                nextAttempt = now + backoff;
                backoff = std::min(backoff * 2, m_options.maxBackoff);
            }
        }
        if (m_mosq && m_connected) {
            backoff = m_options.minBackoff;
            SendQueued();
        }

        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {-1, 0, 0}};
        // The poll also never sleeps past the connect deadline while connecting, or past the next
        // attempt while there is no handle.
        Clock::time_point until = now + seconds(1); // keep-alive work in mosquitto_loop_misc
        if (m_mosq) {
            fds[1].fd = mosquitto_socket(m_mosq.get());
            fds[1].events = POLLIN;
            if (mosquitto_want_write(m_mosq.get())) fds[1].events |= POLLOUT;
            if (!m_connected) until = std::min(until, m_connectDeadline);
        } else {
            until = std::min(until, nextAttempt);
        }
        const auto wait = duration_cast<milliseconds>(until - now).count();
        ::poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(std::max<long long>(wait, 0) + 1));

        // Draining the counter and clearing m_wakePending together let the next Publish wake the
        // worker again.
        if (fds[0].revents & POLLIN) {
            std::uint64_t n;
            [[maybe_unused]] const auto r = ::read(m_wakeFd, &n, sizeof n);
            std::lock_guard lock(m_lock);
            m_wakePending = false;
        }
        if (!m_mosq) continue;
        int rc = MOSQ_ERR_SUCCESS;
        // Read, then write, then misc, each only if the step before it succeeded; the first
        // failure marks the connection lost.
        if (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) rc = mosquitto_loop_read(m_mosq.get(), 1);
        if (rc == MOSQ_ERR_SUCCESS && (fds[1].revents & POLLOUT)) rc = mosquitto_loop_write(m_mosq.get(), 1);
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(m_mosq.get());
        if (rc != MOSQ_ERR_SUCCESS && !m_lost) {
            m_lost = true;
            m_lostWhy = "connection lost: " + ErrorText(rc);
        }
        // A connect that has had no CONNACK by the deadline also counts as lost.
        if (!m_connected && !m_lost && Clock::now() >= m_connectDeadline) {
            m_lost = true;
            m_lostWhy =
                "no answer from " + m_options.settings.host + ":" + std::to_string(m_options.settings.port);
        }
        if (m_lost) {
            const std::string why = m_lostWhy.empty() ? "connection lost" : m_lostWhy;
            m_lostWhy.clear();
            DropConnection(why);
            nextAttempt = Clock::now() + backoff;
            backoff = std::min(backoff * 2, m_options.maxBackoff);
        }
    }
    if (m_mosq && m_connected && !m_lost) {
        // What was handed over just before the stop goes out ahead of "offline", whose
        // PUBACK then says the broker has it all.
        SendQueued();
        if (m_options.statusMessages) {
            SayOffline();
        } else {
            // Without status messages, a plain DISCONNECT is written at once, with no wait for
            // pending PUBACKs.
            mosquitto_disconnect(m_mosq.get());
            mosquitto_loop_write(m_mosq.get(), 1);
        }
    }
    // Waiters in WaitConnected are released, with connected left false.
    m_mosq.reset();
    {
        std::lock_guard lock(m_lock);
        m_status.connected = false;
    }
    m_changed.notify_all();
}

} // namespace hygro

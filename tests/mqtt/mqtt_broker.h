// Debian's mosquitto broker on 127.0.0.1 for one test, and a subscriber that records what
// it hears. Plain, with a password file, or with TLS from a throwaway CA made with openssl.
#pragma once

#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mosquitto.h>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hygro::test {

// Upper bound for waiting on the broker to listen and on the subscriber's waits.
inline constexpr auto kBound = std::chrono::seconds(60);

enum class BrokerAuth { Anonymous, Password, Tls };

// The shell's `command -v` exits with 0 only when the tool is found.
inline bool OnPath(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns the first executable of the two paths, or empty when neither exists, which Start
// reports.
inline std::string BrokerBinary() {
    for (const char* p : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

// a{} leaves the port at 0, so bind lets the kernel pick a free loopback port, and getsockname
// reads it back. The socket is closed so the broker can bind that port.
inline std::uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A successful connect means something is listening; Start polls this to tell when the broker is
// ready.
inline bool Accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

class Broker {
  public:
    // Shared with Subscriber for the Password mode. The password holds a space, a colon and bytes
    // beyond ASCII, so it is single-quoted in the shell command.
    static constexpr const char* kUser = "station";
    static constexpr const char* kPassword = "pa ss:w\xC3\xB6rd";

    // m_dir is declared first, so the folder exists before the config is written into it. The port
    // is chosen before the config names it.
    explicit Broker(BrokerAuth auth) : m_auth(auth), m_port(FreePort()) {
        const auto d = m_dir.path();
        std::ofstream conf(d / "mosquitto.conf");
        // Persistence into the temp folder lets Stop then Start bring back kept sessions and
        // queued QoS 1 messages.
        conf << "listener " << m_port << " 127.0.0.1\n"
             << (::getuid() == 0 ? "user root\n" : "") // keeps access to this folder
             << "set_tcp_nodelay true\n"               // else Nagle holds some deliveries ~40 ms (bench_mqtt)
             << "persistence true\npersistence_location " << d.string() << "/\n"
             << "log_dest file " << (d / "mosquitto.log").string() << "\n";
        // -c creates the file and -b takes the password from the command line. If this fails,
        // m_ready is false and Start refuses.
        if (auth == BrokerAuth::Password) {
            const std::string cmd = "mosquitto_passwd -c -b '" + (d / "passwd").string() + "' " + kUser +
                                    " '" + kPassword + "' >/dev/null 2>&1";
            m_ready = std::system(cmd.c_str()) == 0;
            conf << "allow_anonymous false\npassword_file " << (d / "passwd").string() << "\n";
        } else {
            conf << "allow_anonymous true\n";
        }
        if (auth == BrokerAuth::Tls) {
            const std::string s = d.string();
            const std::string cmd =
                "cd '" + s +
                "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                " -subj '/CN=Hygrolog test CA' -keyout ca.key -out ca.crt"
                " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                " -subj '/CN=127.0.0.1' -keyout server.key -out server.csr"
                " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf"
                " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2"
                " -extfile ext.cnf -out server.crt) >/dev/null 2>&1";
            // cmd ends with ")" before its redirect, so the leading "(" makes the whole chain one
            // subshell whose output is discarded together.
            m_ready = std::system(("(" + cmd).c_str()) == 0;
            conf << "cafile " << s << "/ca.crt\ncertfile " << s << "/server.crt\nkeyfile " << s
                 << "/server.key\n";
        }
    }
    ~Broker() { Stop(); }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // Starts (or starts again) and waits until the port accepts connections; empty, or why not.
    std::string Start() {
        // Checked again on every Start, so a missing broker gives a readable reason instead of a
        // failed exec.
        if (BrokerBinary().empty())
            return "mosquitto is missing: install mosquitto and mosquitto-clients (scripts/install-deps.sh)";
        if (!m_ready) return "broker files not made (openssl, mosquitto_passwd)";
        const std::string bin = BrokerBinary();
        const std::string conf = (m_dir.path() / "mosquitto.conf").string();
        // The child becomes mosquitto; 127 is its exit status if exec fails.
        m_pid = ::fork();
        if (m_pid == 0) {
            // Its log goes to the file; a root start's warning need not reach the test output.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::execl(bin.c_str(), bin.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Polls every 20 ms until the port accepts. A child that has already ended is reaped and
        // its log returned; after kBound the start gives up.
        const auto until = std::chrono::steady_clock::now() + kBound;
        while (!Accepts(m_port)) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return "mosquitto ended: " + ReadFile(m_dir / "mosquitto.log");
            }
            if (std::chrono::steady_clock::now() > until) return "mosquitto does not listen";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }
    // SIGTERM: the broker saves its sessions and ends.
    void Stop() {
        // Nothing running: a second Stop, or the destructor after a failed Start, does nothing.
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    std::uint16_t Port() const { return m_port; }
    BrokerAuth Auth() const { return m_auth; }
    pid_t Pid() const { return m_pid; }
    // Only exists in the Tls mode.
    std::filesystem::path CaFile() const { return m_dir / "ca.crt"; }
    const std::filesystem::path& Dir() const { return m_dir.path(); }

  private:
    TempDir m_dir;
    BrokerAuth m_auth;
    std::uint16_t m_port;
    // Stays true unless making the password file or the certificates fails.
    bool m_ready = true;
    // -1 while no broker process is running.
    pid_t m_pid = -1;
};

struct Heard {
    std::string topic;
    std::string payload;
    bool retain = false;
    // Set when the record is made, on the client's network thread as the message arrives.
    std::chrono::system_clock::time_point at = std::chrono::system_clock::now(); // when it came
};

// A libmosquitto subscriber with a kept session (QoS 1), so it gets what was published
// while the broker was away and it was reconnecting.
class Subscriber {
  public:
    // niceness: of its network thread (benchmarks: the subscriber stands for another machine).
    Subscriber(const Broker& broker, std::string filter, std::string id = "hygrolog-test-sub",
               int niceness = 0)
        : m_filter(std::move(filter)), m_niceness(niceness) {
        // clean_session false keeps the session across reconnects; `this` is passed back to each
        // callback as obj.
        mosquitto_lib_init();
        m_mosq = mosquitto_new(id.c_str(), false, this);
        // Runs on the network thread at each connect and reconnect, so the subscription is renewed
        // every time.
        mosquitto_connect_callback_set(m_mosq, [](mosquitto* m, void* obj, int rc) {
            auto* self = static_cast<Subscriber*>(obj);
            if (self->m_niceness) ::setpriority(PRIO_PROCESS, 0, self->m_niceness); // this thread only
            if (rc == 0) mosquitto_subscribe(m, nullptr, self->m_filter.c_str(), 1);
        });
        // The suback releases Subscribed's wait.
        mosquitto_subscribe_callback_set(m_mosq, [](mosquitto*, void* obj, int, int, const int*) {
            auto* self = static_cast<Subscriber*>(obj);
            std::lock_guard lock(self->m_lock);
            self->m_subscribed = true;
            self->m_changed.notify_all();
        });
        mosquitto_message_callback_set(m_mosq, [](mosquitto*, void* obj, const mosquitto_message* msg) {
            auto* self = static_cast<Subscriber*>(obj);
            std::lock_guard lock(self->m_lock);
            // The payload is copied with its length, so zero bytes inside it are kept.
            self->m_heard.push_back({msg->topic,
                                     std::string(static_cast<const char*>(msg->payload), msg->payloadlen),
                                     msg->retain});
            self->m_changed.notify_all();
        });
        // Reconnects after 1 second and then waits at most 2, without exponential backoff.
        mosquitto_reconnect_delay_set(m_mosq, 1, 2, false);
        if (broker.Auth() == BrokerAuth::Password)
            mosquitto_username_pw_set(m_mosq, Broker::kUser, Broker::kPassword);
        if (broker.Auth() == BrokerAuth::Tls)
            mosquitto_tls_set(m_mosq, broker.CaFile().c_str(), nullptr, nullptr, nullptr, nullptr);
        // False if either the first connect or starting the network thread fails; Subscribed then
        // returns false at once.
        m_connected = mosquitto_connect(m_mosq, "127.0.0.1", broker.Port(), 30) == MOSQ_ERR_SUCCESS &&
                      mosquitto_loop_start(m_mosq) == MOSQ_ERR_SUCCESS;
    }
    // Disconnecting first lets loop_stop(false) wait for the thread to end on its own before the
    // client is destroyed.
    ~Subscriber() {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
    }
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    bool Subscribed() {
        std::unique_lock lock(m_lock);
        // Waits up to kBound for the first suback.
        return m_connected && m_changed.wait_for(lock, kBound, [&] { return m_subscribed; });
    }
    // Waits until pred holds for what was heard so far; the messages as they were then.
    std::vector<Heard> WaitFor(const std::function<bool(const std::vector<Heard>&)>& pred,
                               std::chrono::milliseconds bound = kBound) {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, bound, [&] { return pred(m_heard); });
        return m_heard;
    }
    std::vector<Heard> WaitForCount(const std::string& topic, std::size_t n) {
        // At least n messages on that exact topic, counting any earlier ones.
        return WaitFor([&](const std::vector<Heard>& h) { return Count(h, topic) >= n; });
    }
    static std::size_t Count(const std::vector<Heard>& h, const std::string& topic) {
        std::size_t n = 0;
        for (const auto& m : h)
            n += m.topic == topic;
        return n;
    }

  private:
    std::string m_filter;
    int m_niceness = 0;
    mosquitto* m_mosq = nullptr;
    // Written only in the constructor, before Subscribed reads it.
    bool m_connected = false;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Heard> m_heard; // by m_lock
    bool m_subscribed = false;  // by m_lock
};

} // namespace hygro::test

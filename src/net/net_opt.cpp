/*
 * Keeps the station's local IPv4 address and adapter list, and a registry of socket endpoints
 * found both by name and by socket handle. Adapters come from an injected source and are refreshed
 * by RenewLocalIP and the lookups that call UpdateAdapterInfo; ChangeLocalIP and
 * LocalInterfaceIndex use only the stored list. The Create methods open and bind a socket, wrap it
 * in a CKxSocketExt sharing hooks that call back here, and register it. Closing removes both map
 * entries and closes the endpoint outside the lock.
 */
#include "net/net_opt.h"

#include "db/sensor_row.h"
#include "db/wifi_sensor_db.h"
#include "util/kx_log.h"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace hygro {
namespace {

void CloseFd(SocketHandle s) {
    if (s >= 0) ::close(s);
}

// Binding to port 0 makes the kernel choose a free port, read back with getsockname; 0 is returned
// on any failure, including a failed close.
std::uint16_t AutoPort(int type) {
    const int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (::close(s) != 0) return 0;
    return port;
}

bool BindAny(SocketHandle s, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

} // namespace

std::optional<std::vector<NetAdapter>> SystemAdapters() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<NetAdapter> out;
    std::set<std::string> seen;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // Only IPv4 addresses of interfaces that are up are kept; entries without an address are
        // skipped.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        IPv4Bytes address;
        std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr, 4);
        if (!seen.insert(i->ifa_name).second) {
            for (NetAdapter& a : out)
                if (a.name == i->ifa_name) a.more.push_back(address);
            continue;
        }
        NetAdapter a;
        a.name = i->ifa_name;
        a.address = address;
        a.ifindex = ::if_nametoindex(i->ifa_name);
        out.push_back(std::move(a));
    }
    ::freeifaddrs(list);
    return out;
}

std::uint16_t GetAutoLocalUDPPort() {
    return AutoPort(SOCK_DGRAM);
}
std::uint16_t GetAutoLocalTCPPort() {
    return AutoPort(SOCK_STREAM);
}

std::string ConnectionName(int index, int realCount, const std::string& sensorName) {
    // Rows below realCount get the prefix: with realCount 2, row 1 named "A" gives "TcpClientA",
    // while row 3 named "A" gives "A".
    return index < realCount ? "TcpClient" + sensorName : sensorName;
}

CWiFiSensorNetOpt::CWiFiSensorNetOpt(AdapterSource adapters)
    : m_adapterSource(std::move(adapters)), m_hooks(std::make_shared<EndpointHooks>()) {
    m_hooks->isLocalIP = [this](const IPv4Bytes& ip) { return IsLocalIP(ip) != 0; };
    m_hooks->broadcastInterface = [this] { return LocalInterfaceIndex(); };
    m_hooks->dataArrived = [this] { NotifyData(); };
}

void CWiFiSensorNetOpt::NotifyData() {
    {
        std::lock_guard lock(m_dataLock);
        ++m_dataCount;
    }
    m_dataArrived.notify_all();
}

// Returns whether the counter moved away from seen within wait, and stores the current count in
// seen for the next call: seen 4 with two arrivals meanwhile returns true and leaves seen at 6.
bool CWiFiSensorNetOpt::WaitForData(std::uint64_t& seen, std::chrono::milliseconds wait) {
    std::unique_lock lock(m_dataLock);
    const bool arrived = m_dataArrived.wait_for(lock, wait, [&] { return m_dataCount != seen; });
    seen = m_dataCount;
    return arrived;
}

CWiFiSensorNetOpt::~CWiFiSensorNetOpt() {
    ClearMemBuffer();
}

IPv4Bytes CWiFiSensorNetOpt::GetLocalIP() const {
    std::lock_guard lock(m_lock);
    return m_localIP;
}

void CWiFiSensorNetOpt::SetLocalIP(const IPv4Bytes& ip) {
    std::lock_guard lock(m_lock);
    m_localIP = ip;
}

int CWiFiSensorNetOpt::Init() {
    RenewLocalIP(); // also reads the list ChangeLocalIP and the broadcast interface need
    return 1;
}

std::optional<CWiFiSensorNetOpt::LocalIPChange> CWiFiSensorNetOpt::RenewLocalIP() {
    auto adapters = m_adapterSource ? m_adapterSource() : std::nullopt;
    // Not knowing the adapters is no reason to give up an address that may still work.
    if (!adapters) return std::nullopt;
    std::lock_guard lock(m_lock);
    m_adapters = std::move(*adapters);
    // The current address is kept while any adapter still carries it, as primary or extra address;
    // loopback is never kept this way.
    if (m_localIP != kLoopbackIPv4) {
        for (const NetAdapter& a : m_adapters) {
            if (a.address == m_localIP) return std::nullopt;
            for (const IPv4Bytes& more : a.more)
                if (more == m_localIP) return std::nullopt;
        }
    }
    // Otherwise it moves to the first non-loopback primary address in list order and reports old
    // and new, which includes moving off loopback.
    for (const NetAdapter& a : m_adapters) {
        if (a.address == kLoopbackIPv4) continue;
        const LocalIPChange change{m_localIP, a.address};
        m_localIP = a.address;
        return change;
    }
    return std::nullopt; // no adapter to move to: wait for one
}

void CWiFiSensorNetOpt::UpdateAdapterInfo() {
    auto adapters = m_adapterSource ? m_adapterSource() : std::nullopt;
    if (!adapters) return;
    std::lock_guard lock(m_lock);
    m_adapters = std::move(*adapters);
}

void CWiFiSensorNetOpt::GetLocalIPAddrForCString() {
    UpdateAdapterInfo();
    std::lock_guard lock(m_lock);
    // Takes the first non-loopback primary address; with none, the address stays as it was.
    for (const NetAdapter& a : m_adapters) {
        if (a.address != kLoopbackIPv4) {
            m_localIP = a.address;
            return;
        }
    }
}

int CWiFiSensorNetOpt::HasAnotherNetworkcard() {
    UpdateAdapterInfo();
    std::lock_guard lock(m_lock);
    for (const NetAdapter& a : m_adapters)
        if (a.address != kLoopbackIPv4 && a.address != m_localIP) return 1;
    return 0;
}

void CWiFiSensorNetOpt::ChangeLocalIP() {
    std::lock_guard lock(m_lock);
    bool found = false;
    bool taken = false;
    std::optional<IPv4Bytes> first;
    IPv4Bytes next = m_localIP;
    // Moves to the next non-loopback primary address after the current one, wrapping to the first:
    // with A, B, C and current C the result is A, with current B it is C.
    for (const NetAdapter& a : m_adapters) {
        if (a.address == kLoopbackIPv4) continue;
        if (a.address == m_localIP) {
            found = true;
            continue;
        }
        if (!first) first = a.address;
        if (found && !taken) {
            next = a.address;
            taken = true;
        }
    }
    // When the current address is no adapter's primary address nothing changes; when it is the
    // only one, next stays equal to it.
    if (!found) return;
    if (!taken && first) next = *first;
    m_localIP = next;
}

int CWiFiSensorNetOpt::IsLocalIP(const IPv4Bytes& ip) const {
    if (ip == kLoopbackIPv4) return 1;
    std::lock_guard lock(m_lock);
    return ip == m_localIP ? 1 : 0;
}

unsigned CWiFiSensorNetOpt::LocalInterfaceIndex() const {
    std::lock_guard lock(m_lock);
    for (const NetAdapter& a : m_adapters)
        if (a.address == m_localIP) return a.ifindex;
    return 0;
}

SocketExtPtr CWiFiSensorNetOpt::Register(const std::string& name, std::unique_ptr<CKxSocketExt> ext) {
    SocketExtPtr shared(std::move(ext));
    std::lock_guard lock(m_lock);
    // The Create methods check the name without holding the lock, so it is checked again here; on
    // a clash the new endpoint's only reference is dropped when this returns.
    if (m_byName.count(name)) return nullptr; // lost a race for the name
    m_byName[name] = shared;
    m_bySocket[shared->GetSocket()] = shared;
    return shared;
}

SocketExtPtr CWiFiSensorNetOpt::CreateTcpListenSocket(const std::string& name, std::uint16_t localPort,
                                                      int listenCount, TcpAcceptFn accept) {
    // A listener needs a fixed port: 0 is refused, and a name already registered is refused before
    // any socket is made.
    if (localPort == 0 || GetSocketExt(name)) return nullptr;
    const SocketHandle s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) return nullptr;
    const int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (!BindAny(s, localPort) || ::listen(s, listenCount) != 0) {
        CloseFd(s);
        return nullptr;
    }
    auto ext = std::make_unique<CKxSocketExt>(kKindTcpListen, name, s, nullptr, 0, localPort,
                                              std::move(accept), UdpAcceptFn{}, m_hooks);
    if (!ext->CheckThread()) return nullptr; // destroying it closes the socket
    auto shared = Register(name, std::move(ext));
    return shared;
}

SocketExtPtr CWiFiSensorNetOpt::CreateUdpServerSocket(const std::string& name, std::uint16_t localPort,
                                                      int receiveBufferSize, UdpAcceptFn accept,
                                                      bool broadcast, int maxSenderRecords) {
    // Port 0 is accepted here, leaving the kernel to choose the port.
    if (GetSocketExt(name)) return nullptr;
    const SocketHandle s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return nullptr;
    const int one = 1;
    // Never SO_REUSEADDR here: a second socket on the same port must fail.
    if ((broadcast && ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) ||
        !BindAny(s, localPort)) {
        CloseFd(s);
        return nullptr;
    }
    auto ext = std::make_unique<CKxSocketExt>(kKindUdp, name, s, nullptr, 0, localPort, TcpAcceptFn{},
                                              std::move(accept), m_hooks);
    ext->SetMaxSenderRecords(maxSenderRecords);
    // The buffer size is set first and CheckThread is skipped when that fails; either way the
    // endpoint is destroyed on returning null.
    if (!ext->SetReviceBufferSize(receiveBufferSize) || !ext->CheckThread()) return nullptr;
    return Register(name, std::move(ext));
}

SocketExtPtr CWiFiSensorNetOpt::CreateTcpClientFromAcceptSocket(const std::string& name, SocketHandle s,
                                                                std::uint16_t localPort,
                                                                const IPv4Bytes& remoteIP,
                                                                std::uint16_t remotePort, int revSize) {
    if (GetSocketExt(name)) return nullptr; // the socket stays the caller's
    auto ext = std::make_unique<CKxSocketExt>(kKindTcpConnection, name, s, &remoteIP, remotePort, localPort,
                                              TcpAcceptFn{}, UdpAcceptFn{}, m_hooks);
    if (!ext->SetReviceBufferSize(revSize) || !ext->CheckThread()) return nullptr; // closes s once
    return Register(name, std::move(ext));
}

SocketExtPtr CWiFiSensorNetOpt::GetSocketExt(const std::string& name) const {
    std::lock_guard lock(m_lock);
    const auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : it->second;
}

SocketExtPtr CWiFiSensorNetOpt::GetSocketExt(SocketHandle s) const {
    std::lock_guard lock(m_lock);
    const auto it = m_bySocket.find(s);
    return it == m_bySocket.end() ? nullptr : it->second;
}

int CWiFiSensorNetOpt::SocketNameChange(const std::string& oldName, const std::string& newName) {
    std::lock_guard lock(m_lock);
    const auto it = m_byName.find(oldName);
    if (it == m_byName.end()) return 0;
    SocketExtPtr ext = it->second;
    // The endpoint keeps its socket key; only the name key moves.
    ext->SetName(newName);
    m_byName.erase(it);
    m_byName[newName] = ext;
    return 1;
}

int CWiFiSensorNetOpt::SocketValueChange(SocketHandle oldSocket, SocketHandle newSocket) {
    std::lock_guard lock(m_lock);
    const auto it = m_bySocket.find(oldSocket);
    if (it == m_bySocket.end()) return 0;
    // Only the socket key moves; the name map still holds the same endpoint.
    SocketExtPtr ext = it->second;
    m_bySocket.erase(it);
    m_bySocket[newSocket] = ext;
    return 1;
}

int CWiFiSensorNetOpt::ClosetSocket(const std::string& name) {
    SocketExtPtr ext;
    {
        std::lock_guard lock(m_lock);
        const auto it = m_byName.find(name);
        if (it == m_byName.end()) return 0;
        ext = it->second;
        m_byName.erase(it);
        // Every socket key that points at this endpoint is removed, whatever handle it is filed
        // under.
        for (auto s = m_bySocket.begin(); s != m_bySocket.end();) {
            if (s->second == ext)
                s = m_bySocket.erase(s);
            else
                ++s;
        }
    }
    // Outside the lock: the worker being joined may call back into the manager.
    ext->Close();
    return 1;
}

int CWiFiSensorNetOpt::ClearMemBuffer() {
    std::map<std::string, SocketExtPtr> all;
    {
        std::lock_guard lock(m_lock);
        m_bySocket.clear();
        // Both maps are emptied under the lock and the endpoints closed after it, each with one
        // log line.
        all.swap(m_byName);
    }
    for (auto& [name, ext] : all) {
        AddLogInfo("Delete Dev socket mem " + name + "!");
        ext->Close();
    }
    return 1;
}

void CWiFiSensorNetOpt::ClearAllDevUdpRevData(std::uint16_t dataPort) {
    // The UDP server for data port 5000 is registered as "UdpServer5000".
    if (SocketExtPtr ext = GetSocketExt("UdpServer" + std::to_string(dataPort))) ext->ClearUdpRevData();
}

void CWiFiSensorNetOpt::ClearAllDevTcpRevData(CWiFiSensorDatabase& db) {
    // Each device row's connection is found by the name ConnectionName gives it; rows with no
    // endpoint are skipped.
    for (int i = 0; i < db.GetDevDB()->GetRowCount(); ++i) {
        if (SocketExtPtr ext = GetSocketExt(ConnectionName(i, db.RealCount(), GetSensorName(db, i))))
            ext->ClearTcpReceiveBuffer();
    }
}

std::vector<std::string> CWiFiSensorNetOpt::EndpointNames() const {
    std::lock_guard lock(m_lock);
    std::vector<std::string> names;
    // The names come out sorted, the order std::map keeps.
    for (const auto& [name, ext] : m_byName)
        names.push_back(name);
    return names;
}

} // namespace hygro

// The network manager: the station address chosen from the adapters, and the registry of
// socket endpoints by unique name and by socket handle.
#pragma once

#include "net/socket_ext.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hygro {

class CWiFiSensorDatabase;

struct NetAdapter {
    std::string name;
    IPv4Bytes address{};
    unsigned ifindex = 0;
    // Its further addresses: the station address may be one of them, but is never chosen
    // from them.
    std::vector<IPv4Bytes> more{};
};
// The adapters in the order the system lists them; nullopt when they cannot be read.
using AdapterSource = std::function<std::optional<std::vector<NetAdapter>>()>;
// IPv4 addresses of interfaces that are up, one adapter per interface.
std::optional<std::vector<NetAdapter>> SystemAdapters();

// Endpoints are shared: a holder may keep using one (sends then fail) after it was closed.
using SocketExtPtr = std::shared_ptr<CKxSocketExt>;

class CWiFiSensorNetOpt {
  public:
    explicit CWiFiSensorNetOpt(AdapterSource adapters = SystemAdapters);
    ~CWiFiSensorNetOpt();
    CWiFiSensorNetOpt(const CWiFiSensorNetOpt&) = delete;
    CWiFiSensorNetOpt& operator=(const CWiFiSensorNetOpt&) = delete;

    // Services handed to every endpoint created afterwards; set before the first create.
    EndpointHooks& Hooks() { return *m_hooks; }

    IPv4Bytes GetLocalIP() const;
    void SetLocalIP(const IPv4Bytes& ip);

    // Init and RenewLocalIP: the station address becomes the first start's choice (the first
    // adapter address that is not loopback) when it is loopback (never chosen) or on no
    // adapter; kept when the adapters cannot be read or none has such an address.
    int Init();
    struct LocalIPChange {
        IPv4Bytes from;
        IPv4Bytes to;
    };
    // Reads the adapters again (one getifaddrs call); the change, when there was one.
    std::optional<LocalIPChange> RenewLocalIP();
    void GetLocalIPAddrForCString();
    void UpdateAdapterInfo();
    int HasAnotherNetworkcard();
    void ChangeLocalIP();
    int IsLocalIP(const IPv4Bytes& ip) const;
    // Interface index of the adapter that owns the station address (0 when none does).
    unsigned LocalInterfaceIndex() const;

    SocketExtPtr CreateTcpListenSocket(const std::string& name, std::uint16_t localPort, int listenCount,
                                       TcpAcceptFn accept);
    SocketExtPtr CreateUdpServerSocket(const std::string& name, std::uint16_t localPort,
                                       int receiveBufferSize, UdpAcceptFn accept, bool broadcast,
                                       int maxSenderRecords = 1024);
    SocketExtPtr CreateTcpClientFromAcceptSocket(const std::string& name, SocketHandle s,
                                                 std::uint16_t localPort, const IPv4Bytes& remoteIP,
                                                 std::uint16_t remotePort, int revSize);

    SocketExtPtr GetSocketExt(const std::string& name) const;
    SocketExtPtr GetSocketExt(SocketHandle s) const;
    int SocketNameChange(const std::string& oldName, const std::string& newName);
    int SocketValueChange(SocketHandle oldSocket, SocketHandle newSocket);
    int ClosetSocket(const std::string& name);
    int ClearMemBuffer();
    void ClearAllDevUdpRevData(std::uint16_t dataPort);
    // Clears the receive count of every sensor's connection (callers hold the database lock).
    void ClearAllDevTcpRevData(CWiFiSensorDatabase& db);
    std::vector<std::string> EndpointNames() const;

    // Every endpoint reports arriving data here. WaitForData returns when data arrived
    // after `seen` (updating it) or when the wait ran out.
    void NotifyData();
    bool WaitForData(std::uint64_t& seen, std::chrono::milliseconds wait);

  private:
    SocketExtPtr Register(const std::string& name, std::unique_ptr<CKxSocketExt> ext);

    AdapterSource m_adapterSource;
    std::shared_ptr<EndpointHooks> m_hooks;
    mutable std::mutex m_lock;
    IPv4Bytes m_localIP = kLoopbackIPv4;             // guarded by m_lock
    std::vector<NetAdapter> m_adapters;              // guarded by m_lock
    std::map<std::string, SocketExtPtr> m_byName;    // guarded by m_lock
    std::map<SocketHandle, SocketExtPtr> m_bySocket; // guarded by m_lock
    std::mutex m_dataLock;
    std::condition_variable m_dataArrived;
    std::uint64_t m_dataCount = 0; // guarded by m_dataLock
};

std::uint16_t GetAutoLocalUDPPort();
std::uint16_t GetAutoLocalTCPPort();

// The name sensor index's TCP connection is registered and found under: "TcpClient" + name
// for an in-use sensor, the name alone for a found one (placing it renames the connection).
// The sensor's place decides, not a leading '!': a found sensor's "!XXXn" is only the usual
// case, since a deleted sensor keeps its name and an edited name may begin with '!'.
std::string ConnectionName(int index, int realCount, const std::string& sensorName);

} // namespace hygro

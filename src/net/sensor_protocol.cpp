/*
 * Runs the sensor protocol over the network manager and the sensor database. A UDP command socket
 * sends SEARCH and CONNECT messages and reads serial-number replies. Depending on the UDP/TCP
 * setting, it then opens either one shared UDP data socket or a TCP listener whose accepted
 * connections become named per-sensor endpoints. Table reads and writes happen under
 * CDatabaseLock, while sends, closes and hook calls wait until the lock is released, working from
 * targets collected under it. A shared, immutable copy of the net table's packed addresses lets
 * endpoint threads map an address to a row without blocking on the database lock.
 */
#include "net/sensor_protocol.h"

#include "db/db_lock.h"
#include "db/sensor_row.h"
#include "db/wifi_sensor_db.h"
#include "settings/global_member.h"
#include "util/format.h"
#include "util/kx_log.h"
#include "util/numbers.h"
#include "util/text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hygro {
namespace {

constexpr char kReplyPrefix[] = "@WiFi Sensor/T VER1.00,";
// Must stay equal to the length of kReplyPrefix, because memcmp compares exactly this many bytes.
constexpr int kReplyPrefixLen = 23;
// Replies shorter than this are dropped before any parsing, so the 29-byte copy below never reads
// past the received data.
constexpr int kReplyMinLen = 31;

} // namespace

CSensorProtocol::CSensorProtocol(CWiFiSensorDatabase& db, CDatabaseLock& dbLock, CGlobalMember& settings,
                                 CWiFiSensorNetOpt& net)
    : m_db(db), m_dbLock(dbLock), m_settings(settings), m_net(net) {
    // The hooks reach only endpoints created afterwards, so this object must exist before the
    // first endpoint does. Because the lambdas capture this, it must also outlive every endpoint
    // that may call them.
    EndpointHooks& h = m_net.Hooks();
    h.indexFromIP = [this](const IPv4Bytes& ip) { return LightIndexFromIP(ip); };
    h.peerClosed = [this](CKxSocketExt& ext, SocketHandle closed) { OnPeerClosed(ext, closed); };
}

bool CSensorProtocol::TcpMode() const {
    // Any setting other than kProtoUdp counts as TCP.
    return m_settings.GetBaseInfo()->GetUDPorTCP() != kProtoUdp;
}

std::string CSensorProtocol::CommandSocketName() const {
    // Endpoint names combine a prefix with the current port; data port 5000 gives "UdpServer5000"
    // here and "TcpServer5000" for the listener. If a port changes after creation, lookups use the
    // new name and miss the old endpoint.
    return "UdpServer" + std::to_string(m_settings.GetBaseInfo()->GetCmdPort());
}
std::string CSensorProtocol::DataSocketName() const {
    return "UdpServer" + std::to_string(m_settings.GetBaseInfo()->GetDataPort());
}
std::string CSensorProtocol::ListenerName() const {
    return "TcpServer" + std::to_string(m_settings.GetBaseInfo()->GetDataPort());
}

std::string CSensorProtocol::SearchMessage(const IPv4Bytes& station, std::uint16_t cmdPort) {
    // Tells sensors the station address and the command port that replies should go to.
    return Format("@KV-WiFi,SEARCH,%s,%d\r\n", IPv4Text(station).c_str(), cmdPort);
}

std::string CSensorProtocol::ConnectMessage(bool tcp, const IPv4Bytes& station, std::uint16_t dataPort) {
    // Example: TCP mode with data port 5000 gives "@KV-WiFi,CONNECT TCP,<station>,5000\r\n".
    return Format("@KV-WiFi,CONNECT %s,%s,%d\r\n", tcp ? "TCP" : "UDP", IPv4Text(station).c_str(), dataPort);
}

std::string CSensorProtocol::ConnectionNameOf(int index) {
    // The name depends on the row's place relative to RealCount, so rows must not move while it is
    // used; every caller holds the database lock.
    return ConnectionName(index, m_db.RealCount(), GetSensorName(m_db, index));
}

int CSensorProtocol::InitNetOpt() {
    {
        CDatabaseLock::Guard guard(m_dbLock);
        // If the lock cannot be taken, the cache stays empty and LightIndexFromIP refreshes it
        // later.
        if (guard.owns()) RefreshAddressTable();
    }
    m_net.SetLocalIP(m_settings.GetLocalIp());
    // The CONNECT below carries the address chosen here.
    RenewLocalIP(false);
    InitUdp65530();
    m_acceptAll = 1;
    const CSensorInfo& info = *m_settings.GetBaseInfo();
    // With no data port or no sensors, only the command socket is opened.
    if (info.GetDataPort() != 0 && m_db.TotalCount() > 0) {
        if (!TcpMode()) {
            SocketExtPtr data;
            InitDevUdpListen(&data, 1);
            // A null data pointer, meaning creation failed, marks every sensor disconnected.
            SetNetTableSocketForUdp(data.get());
        } else {
            InitDevTcpListen(1);
        }
    }
    return 1;
}

bool CSensorProtocol::RenewLocalIP(bool sendConnect) {
    // The return value is false when the address was kept, and then nothing is logged or saved.
    const auto change = m_net.RenewLocalIP();
    if (!change) return false;
    const std::string unread = m_settings.GetUnreadLocalIp();
    std::string line = "Local IP ";
    if (!unread.empty())
        line += EscapeForLog(unread) + " is no address";
    else if (change->from == kLoopbackIPv4)
        line += IPv4Text(change->from) + " not chosen yet";
    else
        line += IPv4Text(change->from) + " is on no adapter";
    line += ": now " + IPv4Text(change->to);
    m_settings.SetLocalIp(change->to);
    // A failed save is only noted in the log; the new address is still used and advertised.
    if (!m_settings.SaveLocalIP()) line += " (not saved)";
    AddLogInfo(line);
    if (sendConnect) SendConnectCmdToAllDev();
    return true;
}

int CSensorProtocol::InitUdp65530() {
    CSensorInfo& info = *m_settings.GetBaseInfo();
    // A command port of 0 means pick one automatically, choosing a TCP or UDP port by mode, then
    // persist it along with the current station address.
    if (info.GetCmdPort() == 0) {
        info.SetCmdPort(TcpMode() ? GetAutoLocalTCPPort() : GetAutoLocalUDPPort());
        m_settings.SetLocalIp(m_net.GetLocalIP());
        m_settings.SavePortInfo();
    }
    const std::uint16_t port = info.GetCmdPort();
    const SocketExtPtr ext = m_net.CreateUdpServerSocket(
        CommandSocketName(), port, kUdpBufferSize,
        [this](CKxSocketExt* e, const IPv4Bytes& ip, std::uint16_t p, const char* d, int n) {
            return ThreadUdpAccept_Callback_65530(e, ip, p, d, n);
        },
        true, kCommandQueueRecords);
    AddLogInfo(
        Format(ext ? "Create Udp Server Listen:%d Success!" : "Create Udp Server Listen:%d Failed!", port));
    // Returns 1 even when creation failed; only the log line differs.
    return 1;
}

int CSensorProtocol::InitDevUdpListen(SocketExtPtr* out, int sendConnect) {
    const std::uint16_t port = m_settings.GetBaseInfo()->GetDataPort();
    // A data socket that already exists is the one to use.
    SocketExtPtr ext = m_net.GetSocketExt(DataSocketName());
    if (!ext) {
        ext = m_net.CreateUdpServerSocket(
            DataSocketName(), port, kUdpBufferSize,
            [this](CKxSocketExt* e, const IPv4Bytes& ip, std::uint16_t p, const char* d, int n) {
                return ThreadUdpAccept_Callback_SCmd(e, ip, p, d, n);
            },
            false, kDataQueueRecords);
    }
    // Receives the pointer even when it is null, so callers can pass it to
    // SetNetTableSocketForUdp.
    if (out) *out = ext;
    if (!ext) {
        AddLogInfo(Format("Create Udp Server Listen:%d Failed!", port));
        return 0;
    }
    AddLogInfo(Format("Create Udp Server Listen:%d Success!", port));
    if (sendConnect) SendConnectCmdToAllDev();
    return 1;
}

int CSensorProtocol::InitDevTcpListen(int sendConnect) {
    const std::uint16_t port = m_settings.GetBaseInfo()->GetDataPort();
    const SocketExtPtr ext =
        m_net.CreateTcpListenSocket(ListenerName(), port, kListenBacklog,
                                    [this](CKxSocketExt* l, const IPv4Bytes& ip, std::uint16_t p,
                                           SocketHandle s) { ThreadTcpAccept_Callback(l, ip, p, s); });
    if (!ext) {
        AddLogInfo(Format("Create Tcp Server Listen:%d Failed!", port));
        return 0;
    }
    // CONNECT goes out only after the listener exists, so sensors that answer at once can be
    // accepted.
    if (sendConnect) SendConnectCmdToAllDev();
    AddLogInfo(Format("Create Tcp Server Listen:%d Success!", port));
    return 1;
}

int CSensorProtocol::SetNetTableSocketForUdp(const CKxSocketExt* ext) {
    // A data socket connects nobody: a sensor counts as connected once it answers. Without
    // one no sensor can be.
    std::vector<int> lost;
    {
        CDatabaseLock::Guard guard(m_dbLock);
        if (!guard.owns()) return 0;
        CTable_WiFiSensorDB* net = m_db.GetNetDB();
        for (int i = 0; i < net->GetRowCount(); ++i) {
            // Every row shares the one data socket handle; a null socket stores kInvalidSocket.
            SetSensorSocket(m_db, i, ext ? ext->GetSocket() : kInvalidSocket);
            if (ext) {
                SetLocalPort(m_db, i, ext->GetLocalPort());
                // The sensor's remote port is taken to be the same number as the local data port.
                SetRemotePort(m_db, i, ext->GetLocalPort());
            } else if (IsConnected(m_db, i)) {
                SetConnected(m_db, i, false);
                lost.push_back(i);
            }
        }
    }
    // LEDs are switched off only after the lock is released; the function returns 0 on every path.
    if (m_hooks.setConnectLed)
        for (const int i : lost)
            m_hooks.setConnectLed(i, 0);
    return 0;
}

int CSensorProtocol::SendSearchCmd() {
    AddLogInfo("Thread Find Search Start!");
    const SocketExtPtr cmd = m_net.GetSocketExt(CommandSocketName());
    if (!cmd) return 0;
    const std::string msg = SearchMessage(m_net.GetLocalIP(), m_settings.GetBaseInfo()->GetCmdPort());
    // A null address with index -1; the result is whatever SendUdp returns, or 0 when no command
    // socket exists.
    return cmd->SendUdp(nullptr, kSensorCommandPort, msg.data(), static_cast<int>(msg.size()), -1);
}

int CSensorProtocol::SendConnectCmdToAllDev() {
    const SocketExtPtr cmd = m_net.GetSocketExt(CommandSocketName());
    if (!cmd) {
        // Recreates the missing command socket but sends nothing, so the caller must call again.
        InitUdp65530();
        return 0;
    }
    const std::string msg =
        ConnectMessage(TcpMode(), m_net.GetLocalIP(), m_settings.GetBaseInfo()->GetDataPort());
    std::vector<IPv4Bytes> targets;
    {
        CDatabaseLock::Guard guard(m_dbLock);
        CTable_WiFiSensorDB* net = m_db.GetNetDB();
        for (int i = 0; i < net->GetRowCount(); ++i)
            targets.push_back(GetSensorAddress(m_db, i));
    }
    // Sending may wait for the socket: never with the tables locked.
    for (const IPv4Bytes& ip : targets)
        cmd->SendUdp(&ip, kSensorCommandPort, msg.data(), static_cast<int>(msg.size()), -1);
    return 0;
}

// The port given is the data port advertised in the message; the destination is always
// kSensorCommandPort.
int CSensorProtocol::SendConnectCmdToOneDev(const IPv4Bytes& ip, std::uint16_t port) {
    const SocketExtPtr cmd = m_net.GetSocketExt(CommandSocketName());
    if (!cmd) {
        InitUdp65530();
        return 0;
    }
    const std::string msg = ConnectMessage(TcpMode(), m_net.GetLocalIP(), port);
    cmd->SendUdp(&ip, kSensorCommandPort, msg.data(), static_cast<int>(msg.size()), -1);
    return 0;
}

void CSensorProtocol::SendRCmdToAllDev() {
    struct Target {
        IPv4Bytes ip;
        std::uint16_t port;
        std::string connection;
    };
    std::vector<Target> targets;
    {
        CDatabaseLock::Guard guard(m_dbLock);
        CTable_WiFiSensorDB* net = m_db.GetNetDB();
        // Only rows present in both tables are addressed.
        const int rows = std::min(net->GetRowCount(), m_db.GetDevDB()->GetRowCount());
        for (int i = 0; i < rows; ++i) {
            targets.push_back({GetSensorAddress(m_db, i), static_cast<std::uint16_t>(GetRemotePort(m_db, i)),
                               ConnectionNameOf(i)});
            // Every sensor is marked disconnected before "R" is sent; in TCP mode, accepting a
            // connection sets it back.
            SetConnected(m_db, i, false);
        }
    }
    const SocketExtPtr data = TcpMode() ? nullptr : m_net.GetSocketExt(DataSocketName());
    for (int i = 0; i < static_cast<int>(targets.size()); ++i) {
        const Target& t = targets[static_cast<std::size_t>(i)];
        if (!TcpMode()) {
            // In UDP mode, "R" goes to the row's stored remote port, passing the row index. In TCP
            // mode, a sensor without a registered connection is skipped silently.
            if (data) data->SendUdp(&t.ip, t.port, "R", 1, i);
        } else if (const SocketExtPtr conn = m_net.GetSocketExt(t.connection)) {
            conn->SendTcp("R", 1, i);
        }
    }
}

void CSensorProtocol::SendRCmdToOneDev(int index) {
    IPv4Bytes ip;
    std::uint16_t port;
    std::string connection;
    {
        CDatabaseLock::Guard guard(m_dbLock);
        CTable_WiFiSensorDB* net = m_db.GetNetDB();
        // An index outside either table is ignored without sending anything.
        if (index < 0 || index >= net->GetRowCount() || index >= m_db.GetDevDB()->GetRowCount()) return;
        ip = GetSensorAddress(m_db, index);
        port = static_cast<std::uint16_t>(GetRemotePort(m_db, index));
        connection = ConnectionNameOf(index);
    }
    if (!TcpMode()) {
        if (const SocketExtPtr data = m_net.GetSocketExt(DataSocketName()))
            data->SendUdp(&ip, port, "R", 1, index);
    } else if (const SocketExtPtr conn = m_net.GetSocketExt(connection)) {
        conn->SendTcp("R", 1, index);
    }
}

int CSensorProtocol::CloseAllDevSocket() {
    if (!TcpMode()) {
        // In UDP mode, one shared data socket serves all sensors, so closing it disconnects them
        // all.
        m_net.ClosetSocket(DataSocketName());
    } else {
        std::vector<std::string> names;
        {
            CDatabaseLock::Guard guard(m_dbLock);
            for (int i = 0; i < m_db.GetDevDB()->GetRowCount(); ++i)
                names.push_back(ConnectionNameOf(i));
        }
        // Closes happen outside the database lock, using the names collected under it; the
        // listener is closed last.
        for (const std::string& n : names)
            m_net.ClosetSocket(n);
        m_net.ClosetSocket(ListenerName());
    }
    CDatabaseLock::Guard guard(m_dbLock);
    SetAllSockets(m_db, kInvalidSocket);
    return 1;
}

int CSensorProtocol::CloseOneDevSocket(int index) {
    std::string name;
    {
        CDatabaseLock::Guard guard(m_dbLock);
        if (index < 0 || index >= m_db.GetNetDB()->GetRowCount() || index >= m_db.GetDevDB()->GetRowCount())
            return 0;
        name = ConnectionNameOf(index);
    }
    // In UDP mode, only the row's handle is cleared and the shared data socket stays open.
    if (TcpMode()) m_net.ClosetSocket(name);
    CDatabaseLock::Guard guard(m_dbLock);
    SetSensorSocket(m_db, index, kInvalidSocket);
    return 1;
}

void CSensorProtocol::AcceptAll() {
    // The flag only gates TCP accepts through IsIpPortAllow, so it is changed only in TCP mode.
    if (TcpMode()) m_acceptAll = 1;
}

void CSensorProtocol::NotAcceptAll() {
    if (TcpMode()) m_acceptAll = 0;
}

int CSensorProtocol::GetIndexFromIP(const IPv4Bytes& ip) {
    // Callers hold the database lock. The scan is linear and returns the first matching row, so a
    // duplicate address maps to the lower row; the result is -1 when nothing matches.
    CTable_WiFiSensorDB* net = m_db.GetNetDB();
    const std::int32_t packed = PackIPv4(ip);
    for (int i = 0; i < net->GetRowCount(); ++i)
        if (GetPackedAddress(m_db, i) == packed) return i;
    return -1;
}

void CSensorProtocol::RefreshAddressTable() {
    CTable_WiFiSensorDB* net = m_db.GetNetDB();
    // Callers hold the database lock. The change count is recorded even when the contents match,
    // so LightIndexFromIP stops treating the cache as stale.
    const std::uint64_t changes = net->Changes();
    std::vector<std::int32_t> addresses;
    addresses.reserve(static_cast<std::size_t>(net->GetRowCount()));
    for (int i = 0; i < net->GetRowCount(); ++i)
        addresses.push_back(GetPackedAddress(m_db, i));
    std::lock_guard lock(m_addressLock);
    m_addressChanges = changes;
    if (m_addresses && *m_addresses == addresses) return;
    // A new immutable vector replaces the old one, so readers still holding the previous pointer
    // keep a consistent copy.
    m_addresses = std::make_shared<const std::vector<std::int32_t>>(std::move(addresses));
}

// Runs on endpoint threads through the indexFromIP hook. It never waits for the database lock:
// when the lock is busy, it answers from the stale copy, or returns -1 if no copy exists yet.
int CSensorProtocol::LightIndexFromIP(const IPv4Bytes& ip) {
    std::shared_ptr<const std::vector<std::int32_t>> addresses;
    bool stale;
    {
        std::lock_guard lock(m_addressLock);
        addresses = m_addresses;
        stale = !addresses || m_addressChanges != m_db.GetNetDB()->Changes();
    }
    if (stale) {
        // A zero wait makes this only a try.
        CDatabaseLock::Guard guard(m_dbLock, std::chrono::milliseconds(0));
        if (guard.owns()) {
            RefreshAddressTable();
            std::lock_guard lock(m_addressLock);
            addresses = m_addresses;
        }
    }
    if (!addresses) return -1;
    const auto it = std::find(addresses->begin(), addresses->end(), PackIPv4(ip));
    return it == addresses->end() ? -1 : static_cast<int>(it - addresses->begin());
}

// The port is ignored. When accepting is turned off, every address is refused with -1.
int CSensorProtocol::IsIpPortAllow(const IPv4Bytes& ip, std::uint16_t) {
    if (m_acceptAll.load() == 0) return -1;
    return GetIndexFromIP(ip);
}

int CSensorProtocol::ThreadUdpAccept_Callback_65530(CKxSocketExt*, const IPv4Bytes& ip, std::uint16_t,
                                                    const char* data, int len) {
    if (len < kReplyMinLen) return 1;
    int refreshed = -1, serial = 0;
    {
        CDatabaseLock::Guard guard(m_dbLock);
        if (!guard.owns()) return 1;
        const int row = GetIndexFromIP(ip);
        // The sender must be a known row and the reply must begin with the prefix; otherwise it is
        // ignored.
        if (row < 0 || std::memcmp(data, kReplyPrefix, kReplyPrefixLen) != 0) return 1;
        // The serial is the decimal number at byte 23, within the first 29 bytes.
        char head[30] = {};
        // The zeroed 30th byte ends the text, so ReadDecimal stops by byte 29 at the latest.
        std::memcpy(head, data, 29);
        serial = ReadDecimal(head + kReplyPrefixLen);
        CTable_WiFiSensorDB* dev = m_db.GetDevDB();
        if (row < dev->GetRowCount()) {
            // The serial is written only when it changed, but the hook below fires for every
            // accepted reply, after the lock is released.
            if (GetSensorSerial(m_db, row) != serial) SetSensorSerial(m_db, row, serial);
            refreshed = row;
        }
    }
    if (refreshed >= 0 && m_hooks.serialRefreshed) m_hooks.serialRefreshed(refreshed, serial);
    return 1;
}

int CSensorProtocol::ThreadUdpAccept_Callback_SCmd(CKxSocketExt*, const IPv4Bytes&, std::uint16_t,
                                                   const char*, int) {
    // Data-socket payloads are accepted and ignored.
    return 1;
}

void CSensorProtocol::ThreadTcpAccept_Callback(CKxSocketExt* listener, const IPv4Bytes& ip,
                                               std::uint16_t port, SocketHandle s) {
    auto refuse = [&](bool closeSocket = true) {
        // Refusing closes the accepted socket unless told otherwise, then logs the peer.
        if (closeSocket) ::close(s);
        AddLogInfo(Format("Tcp Accept Failed %s:%d!", IPv4Text(ip).c_str(), port));
    };
    // Connections are refused until the main window reports ready, when the lock cannot be taken,
    // or when the address is not allowed or its row is missing from the device table.
    if (!m_hooks.mainWindowReady || !m_hooks.mainWindowReady()) return refuse();
    int row;
    std::string connName;
    {
        CDatabaseLock::Guard guard(m_dbLock);
        if (!guard.owns()) return refuse();
        row = IsIpPortAllow(ip, port);
        if (row < 0 || row >= m_db.GetDevDB()->GetRowCount()) return refuse();
        connName = ConnectionNameOf(row);
    }

    SocketExtPtr ext = m_net.GetSocketExt(connName);
    SocketHandle old = kInvalidSocket;
    // When a sensor reconnects, the existing endpoint takes the new socket and hands back the old
    // one in `old`.
    if (ext && !ext->ReplaceSocket(s, old)) {
        // Its peer closed it: retire it so this connection gets a working endpoint.
        m_net.ClosetSocket(connName);
        ext.reset();
    }
    if (!ext) {
        ext = m_net.CreateTcpClientFromAcceptSocket(connName, s, listener->GetLocalPort(), ip, port,
                                                    kTcpBufferSize);
        // A failed creation has closed the socket, unless the name was taken meanwhile.
        if (!ext) return refuse(m_net.GetSocketExt(connName) != nullptr);
        AddLogInfo(Format("Tcp Accept Success %s:%d!", IPv4Text(ip).c_str(), port));
    } else {
        // The sensor connected again: same endpoint, new socket.
        if (old >= 0 && old != s) ::close(old);
        // Keeps the registry's by-handle map pointing at the same endpoint under its new handle.
        m_net.SocketValueChange(old, s);
    }
    {
        CDatabaseLock::Guard guard(m_dbLock);
        // Rows may have moved while the lock was free (a sensor added or deleted): find it again.
        if (guard.owns()) row = GetIndexFromIP(ip);
        CTable_WiFiSensorDB* net = m_db.GetNetDB();
        if (guard.owns() && row >= 0 && row < net->GetRowCount()) {
            SetRemotePort(m_db, row, port);
            // The row's socket becomes the new handle, which OnPeerClosed later compares against.
            SetSensorSocket(m_db, row, s);
            SetConnected(m_db, row, true);
        }
    }
    // When the lock could not be taken, the row found before the accept is used for the LED.
    if (row >= 0 && m_hooks.setConnectLed) m_hooks.setConnectLed(row, 1);
}

void CSensorProtocol::OnPeerClosed(CKxSocketExt& ext, SocketHandle closed) {
    const std::string name = ext.GetName();
    int row = -1;
    {
        CDatabaseLock::Guard guard(m_dbLock);
        if (!guard.owns()) return;
        for (int i = 0; i < m_db.GetDevDB()->GetRowCount() && i < m_db.GetNetDB()->GetRowCount(); ++i) {
            // A row that already holds a newer connection keeps it.
            if (ConnectionNameOf(i) == name && GetSensorSocket(m_db, i) == closed) {
                SetSensorSocket(m_db, i, kInvalidSocket);
                SetConnected(m_db, i, false);
                row = i;
                break;
            }
        }
    }
    // If the lock cannot be taken, the close is not recorded; when it is recorded, the LED goes
    // off after the lock is released.
    if (row >= 0 && m_hooks.setConnectLed) m_hooks.setConnectLed(row, 0);
}

} // namespace hygro

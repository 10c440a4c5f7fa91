/*
 * Finds Wi-Fi sensors on the network and sets up the transport to them. A search thread broadcasts
 * a search message on the command socket, then walks five timed steps that collect UDP replies: a
 * reply from a known IP refreshes that row's serial, and a recognised reply from an unknown IP
 * adds a device row, prepares the data socket or TCP listener and sends a connect command.
 * Database changes happen only while CDatabaseLock is held, and the caller's report callbacks run
 * after it is released. The file also checks and saves the poll interval and switches the sensors
 * between UDP and TCP server mode.
 */
#include "acq/discovery.h"

#include "db/db_lock.h"
#include "db/sensor_row.h"
#include "net/net_opt.h"
#include "net/sensor_protocol.h"
#include "net/socket_ext.h"
#include "settings/device_list.h"
#include "settings/global_member.h"
#include "util/kx_log.h"

#include <climits>
#include <cstdio>

namespace hygro {
namespace {

// Any mode other than UDP counts as TCP.
bool TcpMode(const CSensorInfo& info) {
    return info.GetUDPorTCP() != kProtoUdp;
}

// A data port of 0 is replaced by a free one of the mode's kind; true when one was chosen.
bool ChooseDataPort(CSensorInfo& info) {
    // A configured port is kept; false also when no free port was found, in which case 0 is
    // stored.
    if (info.GetDataPort() != 0) return false;
    const std::uint16_t port = TcpMode(info) ? GetAutoLocalTCPPort() : GetAutoLocalUDPPort();
    info.SetDataPort(port);
    return port != 0;
}

} // namespace

// ---- search replies -----------------------------------------------------------------

std::string CheckSearchRevData(const CUdpReceiveData& record) {
    // The data chunks are joined first; a reply lacking the prefix becomes empty, which later code
    // treats as unrecognised.
    std::string text;
    for (int i = 0; i < record.GetDataCount(); ++i)
        text += record.GetData(i);
    if (!std::string_view(text).starts_with(kSearchReplyPrefix)) text.clear();
    return text;
}

std::string SearchSerialText(std::string_view reply) {
    // A reply no longer than the offset has no serial; substr shortens the field when the reply
    // ends early.
    if (reply.size() <= kSerialOffset) return {};
    return std::string(reply.substr(kSerialOffset, kSerialLength));
}

std::string AddressText(const IPv4Bytes& ip) {
    return IPv4Text(ip);
}

std::string SerialText(int serial) {
    char buf[16];
    // Zero-padded to six digits: 42 gives "000042"; larger values are printed in full.
    std::snprintf(buf, sizeof buf, "%06d", serial);
    return buf;
}

int CheckIP(CSensorProtocol& protocol, CWiFiSensorDatabase& db, const IPv4Bytes& ip,
            std::string_view serialText, int* serial, bool* changed) {
    // Cleared first so every early return reports no change.
    if (changed) *changed = false;
    const int index = protocol.GetIndexFromIP(ip);
    if (index < 0) return -1;
    // A reply that was not recognised has no serial text and changes nothing.
    if (serialText.empty() || index >= db.GetDevDB()->GetRowCount()) return index;
    const int value = ReadDecimal(serialText);
    // The row is written only when the value differs, so changed reports a real change.
    if (GetSensorSerial(db, index) != value) {
        SetSensorSerial(db, index, value);
        if (changed) *changed = true;
    }
    if (serial) *serial = value;
    return index;
}

int AddFoundDev(CDeviceList& devices, const CWiFiSensorNetOpt& net, std::uint32_t packedIp, int serial) {
    // The lambda lets the device list ask whether a socket of a given name exists.
    return devices.AddDev(packedIp, serial,
                          [&net](const std::string& n) { return net.GetSocketExt(n) != nullptr; });
}

int DiscoveryAddDev(const DiscoveryParts& parts, const IPv4Bytes& ip, int serial) {
    CSensorInfo& info = *parts.settings.GetBaseInfo();
    CSensorProtocol& protocol = parts.protocol;
    CWiFiSensorDatabase& db = parts.db;
    const bool tcp = TcpMode(info);
    // The port is chosen before sockets are made; a newly chosen port forces the listener or data
    // socket to be set up again.
    const bool chosen = ChooseDataPort(info);

    SocketExtPtr data;
    // In UDP mode the existing data socket is reused unless it is missing or the port was just
    // chosen.
    if (!tcp) {
        data = parts.net.GetSocketExt(protocol.DataSocketName());
        if (!data || chosen) {
            protocol.InitDevUdpListen(&data, 1);
            protocol.SetNetTableSocketForUdp(data.get());
        }
    } else if (!parts.net.GetSocketExt(protocol.ListenerName()) || chosen) {
        protocol.InitDevTcpListen(1);
    }

    const int index = AddFoundDev(parts.devices, parts.net, static_cast<std::uint32_t>(PackIPv4(ip)), serial);
    if (!tcp) {
        // Connect stays 0 until the sensor answers.
        SetSensorSocket(db, index, data ? data->GetSocket() : kInvalidSocket);
        SetRemotePort(db, index, static_cast<int>(info.GetDataPort()));
    }
    db.AddedDiscovered();
    protocol.SendConnectCmdToOneDev(ip, info.GetDataPort());
    return index;
}

int RevUdpSearchData(const DiscoveryParts& parts, const SearchReport& report) {
    const SocketExtPtr cmd = parts.net.GetSocketExt(parts.protocol.CommandSocketName());
    if (!cmd) return 0;
    int added = 0;
    // Records that arrive meanwhile wait for the next collection.
    const int records = cmd->GetUdpServerRevDataCount();
    for (int pass = 0; pass < records; ++pass) {
        IPv4Bytes ip{};
        std::string reply;
        bool hasData = false;
        {
            // The receive thread may drop the oldest record at any time: copy and remove
            // the first one in one go.
            auto lock = cmd->LockReceive();
            // Always slot 0, because each pass deletes the record it read; an emptied queue ends
            // the loop.
            const CUdpReceiveData* record = cmd->GetUdpServerRevData(0);
            if (record == nullptr) break;
            ip = record->GetIP();
            hasData = record->GetDataCount() > 0;
            if (hasData) reply = CheckSearchRevData(*record);
            cmd->DeleteUdpServerRevData(0);
        }
        // Records without data are dropped without touching the database.
        if (!hasData) continue;
        const std::string serialText = SearchSerialText(reply);

        enum class Outcome { Nothing, Refreshed, Added } outcome = Outcome::Nothing;
        int index = -1, serial = 0;
        bool connected = false;
        {
            CDatabaseLock::Guard guard(parts.dbLock);
            // A record that could not be processed is already deleted; the log line appears only
            // for a recognised reply.
            if (!guard.owns()) {
                // Found again by a later search.
                if (!reply.empty()) AddLogInfo("SearchData Add Failed!\r\n");
                continue;
            }
            index = CheckIP(parts.protocol, parts.db, ip, serialText, &serial);
            if (index >= 0) {
                // A known IP counts as refreshed whenever serial text came with it, even if the
                // serial was unchanged.
                if (!serialText.empty()) outcome = Outcome::Refreshed;
            } else if (!reply.empty()) {
                index = DiscoveryAddDev(parts, ip, ReadDecimal(serialText));
                connected = IsConnected(parts.db, index);
                outcome = Outcome::Added;
                ++added;
            }
        }
        // Callbacks run outside the lock with values copied while it was held.
        if (outcome == Outcome::Refreshed && report.serialRefreshed) report.serialRefreshed(index, serial);
        if (outcome == Outcome::Added && report.rowAdded)
            report.rowAdded(index, AddressText(ip), serialText, connected ? "Connect" : "Disconnect");
    }
    return added;
}

// ---- the search -------------------------------------------------------------------------

CDiscoverySearch::CDiscoverySearch(const DiscoveryParts& parts, Callbacks callbacks,
                                   std::chrono::milliseconds step)
    : m_parts(parts), m_callbacks(std::move(callbacks)), m_step(step) {}

// Stopping in the destructor joins the thread before the members it uses through this are
// destroyed.
CDiscoverySearch::~CDiscoverySearch() {
    Stop();
}

bool CDiscoverySearch::Start() {
    // Refused while a search runs.
    if (m_running.load()) return false;
    // A search that has ended may still be returning from its last report.
    if (m_thread.joinable()) m_thread.join();
    m_running = true;
    // m_running is set before the thread starts, so a second Start in the meantime is refused.
    m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
    return true;
}

void CDiscoverySearch::Stop() {
    if (m_thread.joinable()) {
        m_thread.request_stop(); // wakes Pause through the stop token
        m_thread.join();
    }
    // Cleared even when no thread was joinable.
    m_running = false;
}

bool CDiscoverySearch::Pause(std::stop_token& stop) {
    std::unique_lock lock(m_waitLock);
    // The predicate never holds, so this waits the full step unless a stop request wakes it; false
    // means stopped.
    m_wake.wait_for(lock, stop, m_step, [] { return false; });
    return !stop.stop_requested();
}

void CDiscoverySearch::Broadcast() {
    const SocketExtPtr cmd = m_parts.net.GetSocketExt(m_parts.protocol.CommandSocketName());
    if (!cmd) return;
    const std::string msg = CSensorProtocol::SearchMessage(m_parts.net.GetLocalIP(),
                                                           m_parts.settings.GetBaseInfo()->GetCmdPort());
    cmd->SendUdp(nullptr, CSensorProtocol::kSensorCommandPort, msg.data(), static_cast<int>(msg.size()), -1);
}

void CDiscoverySearch::Run(std::stop_token stop) {
    auto caption = [this](const char* text) {
        if (m_callbacks.caption) m_callbacks.caption(text);
    };
    AddLogInfo("Thread Find Search Start!");
    // One broadcast up front and one more at step "2"; the caption counts down 5 to 1, replies are
    // collected at steps 4 to 1, and each step ends with one pause.
    Broadcast();
    struct Step {
        const char* caption;
        bool broadcast;
        bool collect;
    };
    static constexpr Step kSteps[] = {
        {"5", false, false}, {"4", false, true}, {"3", false, true}, {"2", true, true}, {"1", false, true}};
    for (const Step& s : kSteps) {
        if (stop.stop_requested()) break;
        if (s.broadcast) Broadcast();
        caption(s.caption);
        if (s.collect) RevUdpSearchData(m_parts, m_callbacks.report);
        if (!Pause(stop)) break;
    }
    // A stopped search skips the final captions and the ended callback.
    if (stop.stop_requested()) {
        m_running = false;
        return;
    }
    caption("0");
    caption("Search");
    AddLogInfo("Thread Find Search End!");
    // Cleared before the ended callback runs.
    m_running = false;
    if (m_callbacks.ended) m_callbacks.ended();
}

bool CheckFindCount(CWiFiSensorNetOpt& net, CGlobalMember& settings, int listRows,
                    const std::function<bool()>& ask) {
    // Offered only when the list is empty and another network card exists, and only if ask agrees.
    if (listRows != 0 || !net.HasAnotherNetworkcard()) return false;
    if (!ask || !ask()) return false;
    net.ChangeLocalIP();
    // Saved with the port settings when the window closes.
    settings.SetLocalIp(net.GetLocalIP());
    return true;
}

// ---- poll interval ----------------------------------------------------------------------

IntervalCheck CheckCmdInterval(std::string_view minutes, std::string_view seconds) {
    const int m = ReadDecimal(minutes);
    const int s = ReadDecimal(seconds);
    auto refuse = [](std::string_view message) { return IntervalCheck{{std::string(message)}, 0}; };
    // The unsigned cast also refuses negative values: -1 becomes far above 60.
    if (static_cast<unsigned>(m) > 60u) return refuse(kMinuteValueError);
    if (static_cast<unsigned>(s) > 59u) return refuse(kSecondValueError);
    // 1 min 5 s gives 65; the result must lie in 10 to 3600, so 60 min 0 s passes and 60 min 1 s
    // is too long.
    const auto t = static_cast<std::uint32_t>(60 * m + s);
    if (t < 10) return refuse(kTimeTooShort);
    if (t > 3600) return refuse(kTimeTooLong);
    return {{}, t};
}

CheckResult SaveCmdTime(CGlobalMember& settings, std::string_view minutes, std::string_view seconds) {
    const IntervalCheck check = CheckCmdInterval(minutes, seconds);
    if (!check) return check;
    settings.GetBaseInfo()->SetTimeForNet(check.seconds);
    settings.SaveCmdInterval();
    return {};
}

// ---- transport --------------------------------------------------------------------------

ProtocolChange ChangeProtocol(CGlobalMember& settings, CWiFiSensorDatabase& db, CDatabaseLock& dbLock,
                              CSensorProtocol& protocol, int mode, const ProtocolChangeHooks& hooks) {
    // Mode 0 selects UDP; any other value selects TCP server.
    const std::uint8_t wanted = mode == 0 ? kProtoUdp : kProtoTcpServer;
    CSensorInfo& info = *settings.GetBaseInfo();
    if (info.GetUDPorTCP() == wanted) return ProtocolChange::Unchanged;

    auto polling = [&](int on) {
        if (hooks.setTimerFlags) hooks.setTimerFlags(on);
    };
    // Polling is paused before the lock is tried and turned back on both on lock failure and after
    // the change.
    polling(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        CDatabaseLock::Guard guard(dbLock);
        if (!guard.owns()) {
            polling(1);
            return ProtocolChange::LockFailed;
        }
        // Released and closed in the old mode, then everything is made anew in the new one.
        protocol.NotAcceptAll();
        protocol.SendRCmdToAllDev();
        protocol.CloseAllDevSocket();
        // The mode is set before ChooseDataPort, so a free port is picked for the new mode's kind.
        info.SetUDPorTCP(wanted);
        if (hooks.showProgress) hooks.showProgress();
        protocol.AcceptAll();
        ChooseDataPort(info);
        if (wanted == kProtoUdp) {
            SocketExtPtr data;
            protocol.InitDevUdpListen(&data, 0);
            protocol.SetNetTableSocketForUdp(data.get());
        } else {
            protocol.InitDevTcpListen(0);
        }
        // Send counts are cleared before the connect command goes to every device.
        ClearAllSendCounts(db);
        protocol.SendConnectCmdToAllDev();
    }
    polling(1);
    return ProtocolChange::Changed;
}

} // namespace hygro

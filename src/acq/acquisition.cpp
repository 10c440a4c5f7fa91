#include "acq/acquisition.h"

#include "acq/alarm_file.h"
#include "acq/history_files.h"
#include "acq/sensor_alarms.h"
#include "db/db_lock.h"
#include "db/sensor_row.h"
#include "net/net_opt.h"
#include "net/sensor_protocol.h"
#include "settings/global_member.h"
#include "util/file_opt.h"
#include "util/format.h"
#include "util/kx_log.h"
#include "util/numbers.h"
#include "util/text.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace hygro {
namespace {

constexpr std::chrono::milliseconds kPass{100};
constexpr std::chrono::milliseconds kIdlePass{500};
constexpr int kMinAnswer = 11;
constexpr int kMaxAnswer = 13;
constexpr std::size_t kAnswerBuffer = 100;

// One field: sign, one or two digits, point, one digit. Returns its length (4 or 5) or 0.
int FieldLength(const char* p) {
    if ((p[0] != '+' && p[0] != '-') || !IsDigit(p[1])) return 0;
    if (p[2] == '.') return IsDigit(p[3]) ? 4 : 0;
    if (IsDigit(p[2]) && p[3] == '.' && IsDigit(p[4])) return 5;
    return 0;
}

double FieldValue(const char* p, int len) {
    double v = 0.0;
    std::from_chars(p + 1, p + len, v);
    return p[0] == '-' ? -v : v;
}

} // namespace

CAcquisition::CAcquisition(CGlobalMember& settings, CWiFiSensorDatabase& db, CDatabaseLock& dbLock,
                           CWiFiSensorNetOpt& net, CSensorProtocol& protocol, AcquisitionEvents* events)
    : m_settings(settings), m_db(db), m_dbLock(dbLock), m_net(net), m_protocol(protocol),
      m_events(events ? events : &m_noEvents) {}

CAcquisition::~CAcquisition() {
    Stop();
}

bool CAcquisition::TcpMode() const {
    return m_settings.GetBaseInfo()->GetUDPorTCP() != kProtoUdp;
}

SystemTime CAcquisition::GetPollTime() const {
    std::lock_guard lock(m_pollTimeLock);
    return m_pollTime;
}

void CAcquisition::SetPollTime(const SystemTime& t) {
    std::lock_guard lock(m_pollTimeLock);
    m_pollTime = t;
}

void CAcquisition::StartTimerWorkThread() {
    m_seconds = 0;
    m_pollingEnabled = 1;
}

void CAcquisition::PollSoon() {
    m_seconds = m_settings.GetBaseInfo()->GetTimeForNet();
}

void CAcquisition::OnTimerTick() {
    if (!m_pollingEnabled.load()) return;
    const std::uint32_t seconds = m_seconds.load() + 1;
    if (seconds < m_settings.GetBaseInfo()->GetTimeForNet()) {
        m_seconds = seconds;
        return;
    }
    std::lock_guard lock(m_pollThreadLock);
    if (m_pollRunning.load()) {
        // The last cycle is still sending: keep the count due and try on the next tick.
        m_seconds = seconds;
        return;
    }
    m_seconds = 0;
    if (m_pollThread.joinable()) m_pollThread.join();
    m_pollRunning = true;
    m_pollThread = std::jthread([this] {
        SendSCmd();
        m_pollRunning = false;
    });
}

void CAcquisition::SendSCmd() {
    CWiFiSensorDatabase& db = m_db;
    CWiFiSensorNetOpt& net = m_net;
    CSensorProtocol& protocol = m_protocol;
    const std::uint16_t dataPort = m_settings.GetBaseInfo()->GetDataPort();
    const bool tcp = TcpMode();
    // The PC may have been given a new address since the last cycle (DHCP, another
    // network): sensors told the old one would never be heard again.
    protocol.RenewLocalIP(true);

    enum class Step { Poll, NoTransport, Search, Connect };
    struct Action {
        int index;
        Step step;
        IPv4Bytes ip;
        SocketExtPtr transport;
    };
    std::vector<Action> actions;
    {
        // The tables are shared with the receive check and the network callbacks; sends
        // (which may wait for a socket) happen after the lock is released.
        CDatabaseLock::Guard guard(m_dbLock);
        if (!guard.owns()) return;
        const int n = db.TotalCount();
        if (n <= 0) return;
        if (tcp)
            net.ClearAllDevTcpRevData(db);
        else
            net.ClearAllDevUdpRevData(dataPort);
        SetPollTime(GetLocalTime());
        protocol.RefreshAddressTable();

        const int rows = std::min({n, db.GetNetDB()->GetRowCount(), db.GetDevDB()->GetRowCount()});
        for (int i = 0; i < rows; ++i) {
            const int sendRev = GetSendCount(db, i);
            const IPv4Bytes ip = GetSensorAddress(db, i);
            if (sendRev >= 3) {
                m_events->SetDevConnectValue(i, 0);
                if (sendRev < 10) {
                    actions.push_back({i, Step::Search, ip, nullptr});
                    SetSendCount(db, i, 10);
                } else {
                    actions.push_back({i, Step::Connect, ip, nullptr});
                    SetConnected(db, i, false);
                    SetSendCount(db, i, 0);
                }
                continue;
            }
            if (sendRev == 1 || sendRev == 2) AddLogInfo(GetSensorName(db, i) + " not reply S cmd!");
            const SocketHandle s = GetSensorSocket(db, i);
            SocketExtPtr transport = s >= 0 ? net.GetSocketExt(s) : nullptr;
            if (!transport) {
                actions.push_back({i, Step::NoTransport, ip, nullptr});
                continue;
            }
            actions.push_back({i, Step::Poll, ip, std::move(transport)});
            SetSendCount(db, i, sendRev + 1);
        }
    }

    bool dataSocketRequested = false;
    for (const Action& a : actions) {
        switch (a.step) {
        case Step::Search:
            protocol.SendSearchCmd();
            break;
        case Step::Connect:
            protocol.SendConnectCmdToOneDev(a.ip, dataPort);
            break;
        case Step::NoTransport:
            if (tcp) {
                protocol.SendConnectCmdToOneDev(a.ip, dataPort);
            } else if (!dataSocketRequested) {
                dataSocketRequested = true;
                SocketExtPtr data;
                protocol.InitDevUdpListen(&data, 1);
                protocol.SetNetTableSocketForUdp(data.get());
            }
            break;
        case Step::Poll:
            if (tcp)
                a.transport->SendTcp("S", 1, a.index);
            else
                a.transport->SendUdp(&a.ip, dataPort, "S", 1, a.index);
            break;
        }
    }
}

void CAcquisition::StartCheckReceiveDataThread() {
    if (m_receiveThread.joinable()) return;
    m_receiveThread = std::jthread([this](std::stop_token st) {
        CheckReceiveData(st);
        m_receiveEnded = true;
    });
}

void CAcquisition::Stop() {
    if (m_stopped) return;
    m_stopped = true;
    if (!m_receiveThread.joinable()) {
        AddLogInfo("CheckRevThread not start!");
    } else if (m_receiveEnded.load()) {
        m_receiveThread.join();
        AddLogInfo("CheckRevThread closed!");
    } else {
        m_receiveThread.request_stop();
        m_receiveThread.join();
        AddLogInfo("CheckRevThread close![1]");
    }
    m_pollingEnabled = 0;
    std::lock_guard lock(m_pollThreadLock);
    if (m_pollThread.joinable()) m_pollThread.join();
}

void CAcquisition::CheckReceiveData(std::stop_token stop) {
    CWiFiSensorNetOpt& net = m_net;
    std::uint64_t seen = 0;
    net.WaitForData(seen, kPass);
    while (!stop.stop_requested()) {
        if (!m_pollingEnabled.load()) {
            net.WaitForData(seen, kIdlePass);
            continue;
        }
        const bool tcp = TcpMode();
        if (!tcp) {
            const SocketExtPtr data = net.GetSocketExt(m_protocol.DataSocketName());
            if (data && data->GetUdpServerRevDataTotalLength() > 0) {
                CDatabaseLock::Guard guard(m_dbLock);
                if (!guard.owns())
                    AddLogInfo("[Rev1-Wait-Timeout]");
                else if (!TcpMode())
                    CollectUdp();
            }
        } else {
            CDatabaseLock::Guard guard(m_dbLock);
            if (!guard.owns())
                AddLogInfo("[Rev2-Wait-Timeout]");
            else if (TcpMode())
                CollectTcp();
        }
        // Wakes as soon as an endpoint has new data, else after one pass.
        net.WaitForData(seen, kPass);
    }
}

void CAcquisition::CollectUdp() {
    const SocketExtPtr data = m_net.GetSocketExt(m_protocol.DataSocketName());
    if (!data) return;
    CTable_WiFiSensorDB* netTable = m_db.GetNetDB();
    struct Answer {
        int row;
        char text[kAnswerBuffer];
    };
    std::vector<Answer> answers;
    {
        auto lock = data->LockReceive();
        const int records = data->GetUdpServerRevDataCount();
        for (int r = 0; r < records; ++r) {
            CUdpReceiveData* rec = data->GetUdpServerRevData(r);
            if (rec == nullptr || rec->GetDataCount() == 0) continue;
            int row = -1;
            const std::int32_t packed = PackIPv4(rec->GetIP());
            for (int i = 0; i < netTable->GetRowCount(); ++i) {
                if (GetPackedAddress(m_db, i) == packed && GetRemotePort(m_db, i) == rec->GetPort()) {
                    row = i;
                    break;
                }
            }
            if (row < 0) {
                rec->DeleteAllData();
                continue;
            }
            std::string text;
            for (int k = 0; k < rec->GetDataCount() && text.size() <= kMaxAnswer; ++k)
                text += rec->GetData(k);
            if (text.size() > kAnswerBuffer - 1) text.resize(kAnswerBuffer - 1);
            if (text.size() < kMinAnswer) continue; // the rest may still come in this cycle
            if (text.size() > kMaxAnswer) {
                AddLogInfo("Udp Rev too long\r\n");
                rec->DeleteAllData();
                continue;
            }
            Answer a{row, {}};
            std::memcpy(a.text, text.c_str(), text.size() + 1);
            answers.push_back(a);
            rec->DeleteAllData();
        }
    }
    for (Answer& a : answers) {
        if (CheckBufferFormat(a.row + 1, a.text, static_cast<int>(kAnswerBuffer)))
            SaveWiFiSensorData(a.row, a.text, 16);
    }
}

void CAcquisition::CollectTcp() {
    CWiFiSensorNetOpt& net = m_net;
    for (int i = 0; i < m_db.GetNetDB()->GetRowCount(); ++i) {
        const SocketHandle s = GetSensorSocket(m_db, i);
        SocketExtPtr conn = s >= 0 ? net.GetSocketExt(s) : nullptr;
        if (!conn && i < m_db.GetDevDB()->GetRowCount()) {
            // A sensor that closes its connection right after answering: the connection is
            // retired (Socket -1) as soon as the close is read, often before this pass, but
            // its endpoint, found by the sensor's connection name, still holds the answer.
            conn = net.GetSocketExt(ConnectionName(i, m_db.RealCount(), GetSensorName(m_db, i)));
        }
        if (!conn) continue;
        char text[kAnswerBuffer] = {};
        bool complete = false;
        {
            auto lock = conn->LockReceive();
            const int count = conn->GetReceiveCount();
            if (count < kMinAnswer || conn->GetReceiveBuffer() == nullptr) continue;
            if (count > kMaxAnswer) {
                AddLogInfo("Tcp Rev too long\r\n");
            } else {
                std::memcpy(text, conn->GetReceiveBuffer(), static_cast<std::size_t>(count));
                complete = true;
            }
            conn->ClearTcpReceiveBuffer();
        }
        if (complete && CheckBufferFormat(i + 1, text, static_cast<int>(kAnswerBuffer)))
            SaveWiFiSensorData(i, text, 16);
    }
}

int CAcquisition::CheckBufferFormat(int nID, char* buffer, int maxSize) {
    if (buffer == nullptr || maxSize <= 0) return 0;
    const char* p = buffer;
    const int len1 = FieldLength(p);
    if (len1 == 0) return 0;
    // One separator character of any value, but never the end of the text.
    if (p[len1] == '\0') return 0;
    const char* q = p + len1 + 1;
    const int len2 = FieldLength(q);
    if (len2 == 0) return 0;
    const double v1 = FieldValue(p, len1);
    const double v2 = FieldValue(q, len2);
    std::snprintf(buffer, static_cast<std::size_t>(maxSize), "%02d %+05.1lf,%+05.1lf\r\n", nID, v1, v2);
    return 1;
}

void CAcquisition::SaveWiFiSensorData(int index, const char* buffer, int /*len*/) {
    CWiFiSensorDatabase& db = m_db;
    if (index < 0 || index >= db.GetNetDB()->GetRowCount()) return;
    SetSendCount(db, index, 0);
    SetConnected(db, index, true);
    m_events->SetDevConnectValue(index, 1);
    if (index >= db.RealCount()) return;

    if (index >= db.GetDevDB()->GetRowCount() || index >= db.GetLumoDB()->GetRowCount() ||
        index >= db.GetTableDB()->GetRowCount())
        return;
    const SystemTime poll = GetPollTime();
    const std::string name = GetSensorName(db, index);
    const std::filesystem::path folder = m_settings.GetDataPath() / GetSensorFolder(db, index);
    const std::filesystem::path hourFile = HourFilePath(folder, poll);
    CheckAndCreateUnicodeFile(hourFile);

    double h = 0.0, t = 0.0;
    ParseNormalisedReading(buffer, h, t);
    AddLogInfo("Save Folder:" + hourFile.string() + " Data:" + buffer);
    if (!SaveComRevData(buffer, 16, hourFile, poll.wMinute, poll.wSecond, &m_hourMeans))
        AddLogInfo("Save Failed! Folder:" + hourFile.string() + " Data:" + buffer);
    const SystemTime last = GetLastTime(db, index);
    CheckNeedSaveAvg(folder, last.wYear, last.wMonth, last.wDay, last.wHour, last.wMinute, last.wSecond,
                     poll);

    const CGlobalMember& settings = m_settings;
    const bool realTime = settings.GetShowMode() == 0;
    if (settings.GetViewMode() == 0 && realTime) m_events->ScrollRealTime(poll);
    // The row always shows the newest reading; Show governs only the curves.
    if (GetSensorShow(db, index) == 1) {
        AddLogInfo(Format("Show [%d|%s|%.1lf, %.1lf]", index, name.c_str(), h, t));
        if (realTime) m_events->AddLivePoint(index, poll, h, t);
    } else {
        AddLogInfo(Format("Not Show [%d|%s|%.1lf, %.1lf]", index, name.c_str(), h, t));
    }
    SetReadingTime(db, index,
                   Format("%04d-%d-%d %d:%d:%d", poll.wYear, poll.wMonth, poll.wDay, poll.wHour, poll.wMinute,
                          poll.wSecond));
    SetReadingHumidity(db, index, h);
    SetReadingTemperature(db, index, t);
    m_events->RefreshTableRow(index);
    const SensorLimits limits = GetSensorLimits(db, index);
    const double hMax = limits.hMax, hMin = limits.hMin, tMax = limits.tMax, tMin = limits.tMin;
    if (CheckSensorLimits(h, t, hMax, hMin, tMax, tMin).Any()) {
        SetAlarmState(db, index, 2);
        m_events->AlarmRaised(index);
        // Appends run here with the database lock held; clearings take the same lock, so the
        // two never overlap on the file.
        const AlarmAppendResult added = AddSensorAlarmDataToFile(folder / "Alarm.txt", poll, h, t);
        if (added.newSeenTime) SetSeenTime(db, index, *added.newSeenTime);
        if (!m_settings.GetAlarmMailInfo().smtpServer.empty()) m_events->SendAlarmMail(index, poll, h, t);
    }
    m_events->CheckLimits(index, h, t, hMax, hMin, tMax, tMin, poll);

    SetLastTime(db, index, poll);
}

} // namespace hygro

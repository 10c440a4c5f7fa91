/*
 * Polls the sensors, takes their answers over UDP or TCP, and stores each reading in its hour file
 * before updating the tables, the alarm state and the listeners. Timer ticks start a short-lived
 * poll thread that sends "S" to each row, or a search or connect command once a row has stayed
 * silent. A separate receive thread waits for data, collects answers under the database lock,
 * normalises and writes them first, and finishes each reading (tables, alarms, events) only when
 * no more data is waiting. The poll time set by a cycle is shared with the receive side under its
 * own mutex, and the send count in the database links the two: polling raises it and each stored
 * answer resets it.
 */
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
#include "util/thread_priority.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace hygro {
namespace {

// How long the receive loop waits for new data per pass while polling is on.
constexpr std::chrono::milliseconds kPass{100};
// Longer wait used while polling is off, when nothing is expected to be stored.
constexpr std::chrono::milliseconds kIdlePass{500};
// Hour files are held open only through a burst of answers, not from poll to poll: a
// file held open would keep its medium from being remounted read-only or unmounted.
constexpr std::chrono::milliseconds kHourFileIdle{250};
// Collected text is accepted only at 11 to 13 characters: shorter text is left to grow within the
// cycle, and longer text is dropped.
constexpr int kMinAnswer = 11;
constexpr int kMaxAnswer = 13;
// Holds an answer plus its NUL, and is also the room CheckBufferFormat rewrites into, so 99
// characters is the most ever copied.
constexpr std::size_t kAnswerBuffer = 100;

// One field: sign, one or two digits, point, one digit. Returns its length (4 or 5) or 0.
int FieldLength(const char* p) {
    // Example: "+45.2" gives 5, "-3.5" gives 4, "45.2" (no sign) and "+4.52" give 0. A later
    // character is read only after the one before it has matched, so a text that ends early is
    // never read past its NUL.
    if ((p[0] != '+' && p[0] != '-') || !IsDigit(p[1])) return 0;
    if (p[2] == '.') return IsDigit(p[3]) ? 4 : 0;
    if (IsDigit(p[2]) && p[3] == '.' && IsDigit(p[4])) return 5;
    return 0;
}

// The digits after the sign are parsed and the sign is applied afterwards: "-3.5" parses "3.5" and
// returns -3.5.
double FieldValue(const char* p, int len) {
    double v = 0.0;
    std::from_chars(p + 1, p + len, v);
    return p[0] == '-' ? -v : v;
}

AlarmRules RulesOf(const CWiFiSensorDatabase& db, int index) {
    return {GetAlarmAfter(db, index), GetSilentAfter(db, index)};
}

// Mail lines one per episode rather than one per alarmed reading (the mail settings change
// under the database lock, which the caller holds).
bool PerEpisode(CGlobalMember& settings) {
    return settings.GetAlarmMailInfo().lines == MailLines::PerEpisode;
}

} // namespace

// Marks the sensor connected first, then scrolls and adds the curve point only when flagged,
// refreshes the row, reports a raised alarm, and checks limits last with the limits captured in r.
void AcquisitionEvents::ReadingStored(const StoredReading& r) {
    SetDevConnectValue(r.index, 1);
    if (r.scroll) ScrollRealTime(r.poll);
    if (r.livePoint) AddLivePoint(r.index, r.poll, r.h, r.t);
    RefreshTableRow(r.index);
    if (r.alarmRaised) AlarmRaised(r.index);
    CheckLimits(r.index, r.h, r.t, r.hMax, r.hMin, r.tMax, r.tMin, r.poll);
}

// A null events pointer falls back to the member m_noEvents, so every m_events call in this file
// can skip a null check.
CAcquisition::CAcquisition(CGlobalMember& settings, CWiFiSensorDatabase& db, CDatabaseLock& dbLock,
                           CWiFiSensorNetOpt& net, CSensorProtocol& protocol, AcquisitionEvents* events)
    : m_settings(settings), m_db(db), m_dbLock(dbLock), m_net(net), m_protocol(protocol),
      m_events(events ? events : &m_noEvents) {}

// Joins the receive and poll threads before members they use are destroyed.
CAcquisition::~CAcquisition() {
    Stop();
}

// Any transport setting other than kProtoUdp is handled as TCP.
bool CAcquisition::TcpMode() const {
    return m_settings.GetBaseInfo()->GetUDPorTCP() != kProtoUdp;
}

// Called from SendSCmd with the database lock held. Only rows below RealCount are checked; a
// returned start time means this poll began a silence, which is logged and reported once. The
// collected names go to KeepOnly after every row has been checked.
void CAcquisition::TrackPolls(int rows) {
    CWiFiSensorDatabase& db = m_db;
    const SystemTime poll = GetPollTime();
    const int inUse = std::min(rows, db.RealCount());
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(std::max(0, inUse)));
    for (int i = 0; i < inUse; ++i) {
        names.push_back(GetSensorName(db, i));
        if (const std::optional<SystemTime> since = m_alarms.OnPoll(names.back(), poll, RulesOf(db, i))) {
            AddLogInfo(names.back() + " silent");
            m_events->ConditionChanged({ConditionNews::Kind::SilenceStarted, i, names.back(), poll, *since});
        }
    }
    m_alarms.KeepOnly(names);
}

// The poll thread writes the poll time and the receive thread reads it, so both accessors take
// m_pollTimeLock.
SystemTime CAcquisition::GetPollTime() const {
    std::lock_guard lock(m_pollTimeLock);
    return m_pollTime;
}

void CAcquisition::SetPollTime(const SystemTime& t) {
    std::lock_guard lock(m_pollTimeLock);
    m_pollTime = t;
}

// The count restarts at zero, so the first cycle comes only after a full interval of ticks.
void CAcquisition::StartTimerWorkThread() {
    m_seconds = 0;
    m_pollingEnabled = 1;
}

// Sets the count to the interval so the next tick reaches it: with an interval of 10, the next
// tick computes 11, which is not below 10, and a cycle starts.
void CAcquisition::PollSoon() {
    m_seconds = m_settings.GetBaseInfo()->GetTimeForNet();
}

// Example with an interval of 5: ticks 1 to 4 only store the count, and tick 5 starts a cycle.
// m_pollRunning is set before the thread is created, so a tick that arrives while the thread is
// starting already sees a cycle in progress.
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
        // The answers start to arrive while the polls of a cycle are still going out: on a
        // busy machine the threads that store them come first.
        YieldToStoring();
        SendSCmd();
        m_pollRunning = false;
    });
}

// Decides under the database lock and sends after releasing it. Send count rule: 0, 1 or 2 polls
// and adds one (1 and 2 also log a missed reply). 3 to 9 sends a search and jumps to 10. 10 or
// more sends a connect, clears connected and restarts at 0. A silent row therefore goes 0, 1, 2, 3
// through polls, then search (10), then connect (0). Each answer stored by WriteRecord resets the
// count to 0.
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
        // If the lock cannot be taken, the whole cycle is skipped and no poll time is set.
        if (!guard.owns()) return;
        const int n = db.TotalCount();
        if (n <= 0) return;
        if (tcp)
            net.ClearAllDevTcpRevData(db);
        else
            net.ClearAllDevUdpRevData(dataPort);
        // Stamped once per cycle: WriteRecord stores every answer under this time, whenever the
        // answer arrives.
        SetPollTime(GetLocalTime());
        protocol.RefreshAddressTable();

        // Clamped to the smallest of the three counts, so i is a valid row in every table read
        // below.
        const int rows = std::min({n, db.GetNetDB()->GetRowCount(), db.GetDevDB()->GetRowCount()});
        TrackPolls(rows);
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

    // UDP answers all arrive on the one data socket that CollectUdp reads, so it is requested at
    // most once per cycle however many rows lack a transport.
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

// Does nothing if the thread already exists. m_receiveEnded lets Stop tell a loop that has already
// returned from one that must be asked to stop.
void CAcquisition::StartCheckReceiveDataThread() {
    if (m_receiveThread.joinable()) return;
    m_receiveThread = std::jthread([this](std::stop_token st) {
        CheckReceiveData(st);
        m_receiveEnded = true;
    });
}

// Runs once. Polling is disabled before m_pollThreadLock is taken, so a later tick returns early
// and cannot start a new poll thread after the join.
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

// The seen counter carries across WaitForData calls so each call wakes only for data newer than
// the last. Idle hour files are closed on every pass. UDP takes the database lock only when bytes
// are pending, while TCP checks every pass. Writes are drained before readings are finished: a
// zero-length wait that finds new data sends the loop back to collecting, and only a quiet moment
// finishes the oldest written reading.
void CAcquisition::CheckReceiveData(std::stop_token stop) {
    CWiFiSensorNetOpt& net = m_net;
    std::uint64_t seen = 0;
    std::deque<Written> written;
    net.WaitForData(seen, kPass);
    while (!stop.stop_requested()) {
        m_hourMeans.CloseIdle(kHourFileIdle);
        if (!m_pollingEnabled.load()) {
            net.WaitForData(seen, kIdlePass);
            continue;
        }
        const bool tcp = TcpMode();
        const SocketExtPtr data = tcp ? nullptr : net.GetSocketExt(m_protocol.DataSocketName());
        if (tcp || (data && data->GetUdpServerRevDataTotalLength() > 0)) {
            CDatabaseLock::Guard guard(m_dbLock);
            // A lock timeout loses nothing: the data stays in its endpoint for the next pass.
            if (!guard.owns()) {
                AddLogInfo(tcp ? "[Rev2-Wait-Timeout]" : "[Rev1-Wait-Timeout]");
            } else {
                auto collect = [&] {
                    // The mode was read before the lock was taken; if it changed in between, this
                    // pass collects nothing.
                    if (TcpMode() != tcp) return;
                    if (tcp)
                        CollectTcp(written);
                    else
                        CollectUdp(written);
                };
                collect();
                // The rest of each reading waits while answers keep arriving: those are
                // written first.
                while (!written.empty()) {
                    if (net.WaitForData(seen, std::chrono::milliseconds(0))) {
                        collect();
                        continue;
                    }
                    FinishReading(written.front());
                    written.pop_front();
                }
            }
        }
        // Wakes as soon as an endpoint has new data, else after one pass.
        net.WaitForData(seen, kPass);
    }
}

// Copies complete answers out under the socket's receive lock, then formats and writes them after
// releasing it, still under the database lock. A sender is matched to a row by packed address and
// port, and data from an unknown sender is discarded.
void CAcquisition::CollectUdp(std::deque<Written>& written) {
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
            // Fragments are appended only while the text is at most 13 characters long, so a long
            // run of fragments stops at the first one that passes the limit.
            for (int k = 0; k < rec->GetDataCount() && text.size() <= kMaxAnswer; ++k)
                text += rec->GetData(k);
            // Keeps the copy below, size plus NUL, within the 100-byte text.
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
        if (!CheckBufferFormat(a.row + 1, a.text, static_cast<int>(kAnswerBuffer))) continue;
        if (auto w = WriteRecord(a.row, a.text)) written.push_back(std::move(*w));
    }
}

// Each row is checked in turn. Fewer than 11 bytes are left in place to grow, more than 13 are
// logged and cleared, and 11 to 13 are copied and cleared. text starts zeroed, so a copy of at
// most 13 bytes is always terminated.
void CAcquisition::CollectTcp(std::deque<Written>& written) {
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
        if (!complete || !CheckBufferFormat(i + 1, text, static_cast<int>(kAnswerBuffer))) continue;
        if (auto w = WriteRecord(i, text)) written.push_back(std::move(*w));
    }
}

// Rewrites buffer in place as a 16-character line. Example: nID 3 and "+45.2,-3.5" give "03
// +45.2,-03.5\r\n". Anything after the second field is ignored. Returns 0 and leaves buffer
// unchanged when either field fails to match.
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

// Writes and finishes in one step, with no draining between the two.
void CAcquisition::SaveWiFiSensorData(int index, const char* buffer, int /*len*/) {
    if (auto w = WriteRecord(index, buffer)) FinishReading(*w);
}

// Any valid net row is marked answered, even one that gets no file. Rows beyond RealCount or
// beyond the other tables only mark the device connected. The path is rebuilt only when the
// folder, data path or hour changes: for example, a poll at 23:59:59 followed by one at 00:00:00
// changes the day and hour and so gives a new file.
std::optional<CAcquisition::Written> CAcquisition::WriteRecord(int index, const char* buffer) {
    CWiFiSensorDatabase& db = m_db;
    if (index < 0 || index >= db.GetNetDB()->GetRowCount()) return std::nullopt;
    SetSendCount(db, index, 0);
    SetConnected(db, index, true);
    if (index >= db.RealCount()) {
        m_events->SetDevConnectValue(index, 1);
        return std::nullopt;
    }
    if (index >= db.GetDevDB()->GetRowCount() || index >= db.GetLumoDB()->GetRowCount() ||
        index >= db.GetTableDB()->GetRowCount()) {
        m_events->SetDevConnectValue(index, 1);
        return std::nullopt;
    }
    Written w{index, GetPollTime(), 0.0, 0.0, GetSensorName(db, index), {}};
    if (m_files.size() <= static_cast<std::size_t>(index))
        m_files.resize(static_cast<std::size_t>(index) + 1);
    SensorFiles& f = m_files[static_cast<std::size_t>(index)];
    std::string folderName = GetSensorFolder(db, index);
    const std::filesystem::path& dataPath = m_settings.GetDataPath();
    if (f.folderName != folderName || f.dataPath.native() != dataPath.native() || f.year != w.poll.wYear ||
        f.month != w.poll.wMonth || f.day != w.poll.wDay || f.hour != w.poll.wHour || f.hourFile.empty()) {
        f.folder = dataPath / folderName;
        f.hourFile = HourFilePath(f.folder, w.poll);
        f.dataPath = dataPath;
        f.folderName = std::move(folderName);
        f.year = w.poll.wYear, f.month = w.poll.wMonth, f.day = w.poll.wDay, f.hour = w.poll.wHour;
    }
    w.folder = f.folder;
    const std::filesystem::path& hourFile = f.hourFile;

    ParseNormalisedReading(buffer, w.h, w.t);
    AddLogInfo("Save Folder:" + hourFile.string() + " Data:" + buffer);
    // Makes the file (and its folders) only when its name leads nowhere.
    const bool saved = StoreReading(buffer, 16, hourFile, w.poll.wMinute, w.poll.wSecond, m_hourMeans);
    // The reading is returned even when the store failed, so FinishReading still updates the row
    // and the alarms.
    m_events->RecordWritten(index, w.poll, saved);
    if (!saved) AddLogInfo("Save Failed! Folder:" + hourFile.string() + " Data:" + buffer);
    return w;
}

// Passes the previous last time and this poll to CheckNeedSaveAvg, then updates the row, the alarm
// tracker and the events. SetLastTime runs last, so the next reading compares against this poll.
void CAcquisition::FinishReading(const Written& w) {
    CWiFiSensorDatabase& db = m_db;
    const int index = w.index;
    // The tables may have changed since the write (the lock was free in between): the row
    // must still be the same sensor.
    if (index >= db.RealCount() || index >= db.GetDevDB()->GetRowCount() ||
        index >= db.GetLumoDB()->GetRowCount() || index >= db.GetTableDB()->GetRowCount() ||
        GetSensorName(db, index) != w.name)
        return;
    const SystemTime& poll = w.poll;
    const double h = w.h, t = w.t;
    const SystemTime last = GetLastTime(db, index);
    CheckNeedSaveAvg(w.folder, last.wYear, last.wMonth, last.wDay, last.wHour, last.wMinute, last.wSecond,
                     poll);

    StoredReading r;
    r.index = index;
    r.poll = poll;
    r.h = h;
    r.t = t;
    const CGlobalMember& settings = m_settings;
    // Curve points need show mode 0, and scrolling also needs view mode 0.
    const bool realTime = settings.GetShowMode() == 0;
    r.scroll = settings.GetViewMode() == 0 && realTime;
    // The row always shows the newest reading; Show governs only the curves.
    if (GetSensorShow(db, index) == 1) {
        AddLogInfo(Format("Show [%d|%s|%.1lf, %.1lf]", index, w.name.c_str(), h, t));
        r.livePoint = realTime;
    } else {
        AddLogInfo(Format("Not Show [%d|%s|%.1lf, %.1lf]", index, w.name.c_str(), h, t));
    }
    SetReadingTime(db, index,
                   Format("%04d-%d-%d %d:%d:%d", poll.wYear, poll.wMonth, poll.wDay, poll.wHour, poll.wMinute,
                          poll.wSecond));
    SetReadingHumidity(db, index, h);
    SetReadingTemperature(db, index, t);
    const SensorLimits limits = GetSensorLimits(db, index);
    r.hMax = limits.hMax, r.hMin = limits.hMin, r.tMax = limits.tMax, r.tMin = limits.tMin;
    const ReadingVerdict& v = r.verdict = m_alarms.OnReading(w.name, poll, h, t, limits, RulesOf(db, index));
    const bool perEpisode = PerEpisode(m_settings);
    // A raised, acknowledged episode sets neither the cell state nor the raised flag, and marks
    // the record as seen at this poll. The reading is still appended to Alarm.txt.
    if (v.raise) {
        // Acknowledged for the rest of an episode (episode mail only): its records are seen
        // at once, so the cell stays quiet until the episode ends.
        const bool quiet = v.quiet && perEpisode;
        if (!quiet) SetAlarmState(db, index, 2);
        r.alarmRaised = !quiet;
        // Appends run here with the database lock held; clearings take the same lock, so the
        // two never overlap on the file.
        const AlarmAppendResult added = AddSensorAlarmDataToFile(w.folder / "Alarm.txt", poll, h, t);
        if (added.newSeenTime) SetSeenTime(db, index, *added.newSeenTime);
        if (quiet) SetSeenTime(db, index, poll);
        // With mail per reading every raise sends, with mail per episode only the raise that
        // starts an episode does, and in both cases only when an SMTP server is set.
        if ((!perEpisode || v.episodeStarted) && !m_settings.GetAlarmMailInfo().smtpServer.empty())
            m_events->SendAlarmMail(index, poll, h, t);
    }
    using Kind = ConditionNews::Kind;
    const auto news = [&](Kind kind, const SystemTime& since) {
        m_events->ConditionChanged({kind, index, w.name, poll, since});
    };
    if (v.silenceEnded) news(Kind::SilenceEnded, *v.silenceEnded);
    if (v.failingStarted) news(Kind::FailingStarted, v.failingSince);
    if (v.failingEnded) news(Kind::FailingEnded, v.failingSince);
    if (v.episodeStarted) news(Kind::EpisodeStarted, poll);
    if (v.episodeEnded) news(Kind::BackToNormal, poll);
    // These fields are read back from the tables just written, so listeners get the row as stored.
    r.timeText = GetReadingTime(db, index);
    r.rowH = GetReadingHumidity(db, index, NAN);
    r.rowT = GetReadingTemperature(db, index, NAN);
    r.alarm = GetAlarmState(db, index);
    SetLastTime(db, index, poll);
    m_events->ReadingStored(r);
}

} // namespace hygro

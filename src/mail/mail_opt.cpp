/*
 * Turns alarm data and mail settings into UTF-8 mail text and runs the sender thread that mails
 * it. Producers call AddMail or AddLine on any thread; Enqueue appends under m_lock and wakes
 * ThreadSendMail. The thread takes the whole queue, asks the summary source without the lock,
 * builds one mail in SendOne and sends it through SendNow, either with a test transport or with a
 * CSmtp client that Stop can abort. All shared state except m_test and m_thread is guarded by
 * m_lock, and every hook is copied under the lock and called outside it.
 */
#include "mail/mail_opt.h"

#include "mail/smtp.h"
#include "mail/smtp_auth.h"
#include "util/kx_log.h"
#include "util/numbers.h"
#include "util/text.h"

#include <algorithm>
#include <cstdio>

namespace hygro {

// Its destructor calls Stop, which joins the mail thread if it still runs.
CMailOpt g_MailSender;

namespace {

// The byte limit Narrow applies to every converted name and setting.
constexpr std::size_t kMaxText = 1024;
constexpr const char* kFullWidthComma = "\xEF\xBC\x8C"; // U+FF0C
constexpr const char* kDegreeCelsius = "\xE2\x84\x83";  // U+2103
// In minutes. It is both the smallest interval CheckAllMailInfo accepts and the interval a new
// CMailOpt starts with.
constexpr int kMinInterval = 5;

std::string Narrow(const std::u16string& text) {
    return TruncateUtf8(ToUtf8(text), kMaxText);
}

// An address needs an '@' after its first character.
bool HasAtAfterFirst(const std::u16string& s) {
    // Searching from index 1 rejects "@host" but accepts "a@", since nothing is required after the
    // '@'.
    return s.find(u'@', 1) != std::u16string::npos;
}

} // namespace

std::string FormatMailLine(const CSendMailInfo& a) {
    char rest[160];
    // Only the date, values and separators go into the fixed buffer; the name is narrowed apart
    // and prepended, so it can use its full 1024 bytes.
    std::snprintf(rest, sizeof rest, "%s %04d-%02d-%02d %02d:%02d:%02d%s H=%.1f%%%s T=%.1f%s\r\n",
                  kFullWidthComma, a.time.wYear, a.time.wMonth, a.time.wDay, a.time.wHour, a.time.wMinute,
                  a.time.wSecond, kFullWidthComma, a.h, kFullWidthComma, a.t, kDegreeCelsius);
    return Narrow(a.name) + rest;
}

namespace {

std::string Clock(const SystemTime& t) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", t.wHour, t.wMinute);
    return text;
}

std::string Stamp(const SystemTime& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond);
    return text;
}

std::string Line(const std::u16string& name, const char* between, const std::string& rest) {
    return Narrow(name) + between + rest + "\r\n";
}

} // namespace

std::string EpisodeStartLine(const CSendMailInfo& first) {
    return FormatMailLine(first);
}

std::string EpisodeSummaryLine(const std::u16string& name, const SystemTime& start, int readings,
                               const EpisodeWorst& worst) {
    // The quantity picks the unit: Humidity gives "%", anything else gives the Celsius sign.
    char value[400]; // room for any double in %.1f
    std::snprintf(value, sizeof value, "%s %.1f %s", worst.low ? "min" : "max", worst.value,
                  worst.quantity == EpisodeQuantity::Humidity ? "%" : kDegreeCelsius);
    // Readings of 1 give "1 reading, " and any other count gives the plural, so 0 also reads "0
    // readings, ".
    return Line(name, kFullWidthComma,
                " still outside since " + Clock(start) + ", " + std::to_string(readings) +
                    (readings == 1 ? " reading, " : " readings, ") + value);
}

std::string EpisodeEndLine(const std::u16string& name, const SystemTime& at) {
    return Line(name, kFullWidthComma, " back to normal at " + Clock(at));
}

std::string SilentLine(const std::u16string& name, const SystemTime& since) {
    return Line(name, " silent since ", Stamp(since));
}

std::string AnswersAgainLine(const std::u16string& name, const SystemTime& at) {
    return Line(name, " answers again at ", Stamp(at));
}

std::string SensorErrorLine(const std::u16string& name, const SystemTime& since) {
    return Line(name, " sensor error since ", Stamp(since));
}

std::string SensorErrorEndedLine(const std::u16string& name, const SystemTime& at) {
    return Line(name, " sensor error ended at ", Stamp(at));
}

PreparedMail PrepareMail(const CAlarmMailInfo& s) {
    PreparedMail m;
    m.server = Narrow(s.smtpServer);
    m.port = s.smtpPort;
    m.login = Narrow(s.user);
    m.password = Narrow(s.password);
    const std::size_t at = m.login.find('@');
    m.senderName = at == std::string::npos ? std::string() : m.login.substr(0, at);
    m.recipient = Narrow(s.mailTo);
    return m;
}

std::vector<std::pair<std::string, std::string>> MailSetupLines(const PreparedMail& m) {
    // The password is never copied here; this list goes to the log, and SendOne writes it there
    // before every mail.
    return {{"Svr", m.server + ":" + std::to_string(m.port)},
            {"Mode", "TLS"},
            {"User", m.login},
            {"Password", "******"},
            {"Name", m.senderName},
            {"From", m.login},
            {"Title", m.subject},
            {"To", m.recipient}};
}

void SendPreparedMail(const PreparedMail& mail, CSmtp& smtp) {
    // The settings are applied in a fixed order before Send; each message line is added as its own
    // line.
    smtp.SetSMTPServer(mail.server.c_str(), mail.port, true);
    smtp.SetSecurityType(USE_TLS);
    smtp.SetLogin(mail.login.c_str());
    smtp.SetPassword(mail.password.c_str());
    smtp.SetSenderName(mail.senderName.c_str());
    smtp.SetSenderMail(mail.login.c_str());
    smtp.SetSubject(mail.subject.c_str());
    smtp.AddRecipient(mail.recipient.c_str());
    smtp.SetXPriority(XPRIORITY_NORMAL);
    for (const std::string& line : mail.lines)
        smtp.AddMsgLine(line.c_str());
    smtp.Send();
}

std::string SmtpTrafficText(const std::string& text, int authFlag) {
    switch (authFlag) {
    case 1: {
        // Text shorter than a code, a space and one Base64 character is passed on unchanged, so
        // substr(4) never runs past the end.
        if (text.size() < 4) return text;
        const std::string decoded = base64_decode(text.substr(4));
        // The three-digit reply code is kept and only the part after the fourth character is
        // decoded.
        return text.substr(0, 3) + " " + decoded;
    }
    case 2: {
        // Credentials never leave the process in clear or in Base64.
        if (text.rfind("AUTH ", 0) == 0) {
            // The search starts after "AUTH ", so "AUTH PLAIN xyz" becomes "AUTH PLAIN ******";
            // "AUTH LOGIN" with nothing after it has no second space and becomes "******" alone.
            const std::size_t method = text.find(' ', 5);
            if (method != std::string::npos) return text.substr(0, method) + " ******\r\n";
        }
        return "******\r\n";
    }
    default:
        return text;
    }
}

CheckResult CheckAllMailInfo(const MailForm& f) {
    if (f.server.empty()) return {"Please set Server address!"};
    if (f.port.empty()) return {"Please set Port!"};
    unsigned long port = 0;
    for (char16_t c : f.port) {
        if (!IsDigit(c)) return {"Port's value error!"};
        // Clamping at 1000000 keeps long digit strings from overflowing while still failing the
        // range check below.
        port = std::min<unsigned long>(port * 10 + (c - u'0'), 1000000);
    }
    if (port == 0 || port >= 65535) return {"Port's value error!"};
    if (!HasAtAfterFirst(f.user)) return {"User error!"};
    if (!HasAtAfterFirst(f.mailTo)) return {"Mail To error!"};
    long interval = 0;
    // Unlike the port, the interval is read only up to its first non-digit, so "10m" gives 10; an
    // empty field gives 0 and fails.
    for (char16_t c : f.interval) {
        if (!IsDigit(c)) break;
        interval = std::min<long>(interval * 10 + (c - u'0'), 1000000);
    }
    if (interval < kMinInterval) return {"Mail interval must greater than 5!"};
    return {};
}

CMailOpt::CMailOpt() {
    m_settings.time = kMinInterval;
}

CMailOpt::~CMailOpt() {
    Stop();
}

int CMailOpt::AddMail(const std::u16string& strName, const SystemTime& pSysTime, double lfH, double lfT) {
    try {
        // FormatMailLine can throw bad_alloc before Enqueue runs, so it gets its own catch.
        return Enqueue(FormatMailLine({strName, pSysTime, lfH, lfT}));
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CMailOpt::AddLine(std::string utf8Line) {
    return Enqueue(std::move(utf8Line));
}

int CMailOpt::Enqueue(std::string line) {
    try {
        {
            std::lock_guard guard(m_lock);
            m_queue.push_back(std::move(line));
            // Trimming happens under the same lock as the push, so the queue never stays above
            // kMaxQueuedAlarms.
            TrimQueue();
        }
        // Notifying after the lock is released lets the woken thread take m_lock at once.
        m_wake.notify_all();
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

void CMailOpt::SetSummarySource(SummarySource source) {
    {
        std::unique_lock lock(m_lock);
        // The old source's owner may go once this returns: no call of it may still run.
        m_sourceDone.wait(lock, [&] { return !m_inSource; });
        m_summarySource = std::move(source);
    }
    m_wake.notify_all();
}

bool CMailOpt::SummariesDue() const {
    // Caller holds m_lock; both the source and the PerEpisode mode are needed.
    return m_summarySource && m_settings.lines == MailLines::PerEpisode;
}

void CMailOpt::TrimQueue() {
    if (m_queue.size() <= kMaxQueuedAlarms) return;
    const std::size_t excess = m_queue.size() - kMaxQueuedAlarms;
    // The oldest lines sit at the front, so erasing the first excess entries keeps the newest
    // kMaxQueuedAlarms.
    m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(excess));
    m_dropped += excess;
}

void CMailOpt::LogDropped() {
    std::size_t dropped = 0;
    {
        std::lock_guard guard(m_lock);
        // Swapping clears the count under the lock, so each dropped line is reported once; the log
        // is written outside the lock.
        std::swap(dropped, m_dropped);
    }
    if (dropped > 0)
        AddLogInfo("Alarm mail queue full: " + std::to_string(dropped) +
                   " oldest alarm lines dropped (at most " + std::to_string(kMaxQueuedAlarms) +
                   " wait for a mail)");
}

void CMailOpt::Start() {
    if (m_thread.joinable()) return;
    // The hook is set before the thread exists, so the first mail's traffic is already routed.
    RouteTraffic();
    m_thread = std::jthread([this](std::stop_token stop) { ThreadSendMail(stop); });
}

void CMailOpt::Stop() {
    if (!m_thread.joinable()) return;
    m_thread.request_stop();
    {
        // A mail in flight would hold the join for minutes of SMTP time-outs.
        std::lock_guard guard(m_lock);
        // m_stopping makes a SendNow that has not yet registered its client throw, so no new
        // client can start between these aborts and the join.
        m_stopping = true;
        for (CSmtp* smtp : m_active)
            smtp->Abort();
    }
    m_wake.notify_all();
    m_thread.join();
    m_thread = {};
    {
        std::lock_guard guard(m_lock);
        // Cleared after the join so that a later Start can send again.
        m_stopping = false;
    }
    // The hook captures this; clearing it keeps later SMTP traffic from reaching a stopped sender.
    SetSmtpTrafficHook({});
}

void CMailOpt::SetSettings(const CAlarmMailInfo& settings) {
    {
        std::lock_guard guard(m_lock);
        m_settings = settings;
    }
    // Per-episode mode may make summaries due.
    m_wake.notify_all();
}

CAlarmMailInfo CMailOpt::GetSettings() const {
    std::lock_guard guard(m_lock);
    return m_settings;
}

void CMailOpt::SetPause(int paused) {
    {
        std::lock_guard guard(m_lock);
        m_pause = paused;
    }
    m_wake.notify_all();
}

int CMailOpt::GetPause() const {
    std::lock_guard guard(m_lock);
    return m_pause;
}

void CMailOpt::SetTestFlags(int flag) {
    m_test = flag;
}
int CMailOpt::GetTestFlags() const {
    return m_test;
}

void CMailOpt::SetTestSink(TestSink sink) {
    std::lock_guard guard(m_lock);
    m_testSink = std::move(sink);
}

void CMailOpt::ShowLogForSmtp(const std::string& text) {
    const std::string shown = SmtpTrafficText(text, g_bFlagsAuthLogin.load());
    TestSink sink;
    // m_test is read without the lock. In test mode with an empty sink, the text falls through to
    // the log.
    if (m_test == 1) {
        std::lock_guard guard(m_lock);
        sink = m_testSink;
    }
    if (sink) {
        sink(ToUtf16(shown));
        return;
    }
    // The log gets the text as sent, except credentials, on one line: a server's reply must
    // not be able to end a log line and forge the next.
    std::string_view logged = g_bFlagsAuthLogin.load() == 2 ? shown : text;
    if (logged.ends_with("\r\n")) logged.remove_suffix(2);
    AddLogInfo(EscapeForLog(logged) + "\r\n");
}

void CMailOpt::RouteTraffic() {
    SetSmtpTrafficHook([this](const std::string& text) { ShowLogForSmtp(text); });
}

void CMailOpt::SetResultHook(ResultHook hook) {
    std::lock_guard guard(m_lock);
    m_resultHook = std::move(hook);
}

void CMailOpt::SendNow(const PreparedMail& mail) {
    Transport transport;
    {
        std::lock_guard guard(m_lock);
        // The transport is copied under the lock and called outside it, so SetTransport may run
        // during a send.
        transport = m_transport;
    }
    if (transport) {
        transport(mail);
        return;
    }
    CSmtp smtp;
    {
        std::lock_guard guard(m_lock);
        // Throwing ECSmtp makes SendOne treat this like any failed send, so the thread puts the
        // lines back into the queue.
        if (m_stopping) throw ECSmtp(400);
        m_active.push_back(&smtp);
    }
    struct Unregister {
        CMailOpt& self;
        CSmtp* smtp;
        // Removal runs on every exit, including a throw from SendPreparedMail, so Stop never
        // aborts a destroyed client.
        ~Unregister() {
            std::lock_guard guard(self.m_lock);
            std::erase(self.m_active, smtp);
        }
    } unregister{*this, &smtp};
    SendPreparedMail(mail, smtp);
}

void CMailOpt::SetTransport(Transport transport) {
    std::lock_guard guard(m_lock);
    m_transport = std::move(transport);
}

void CMailOpt::SetMinuteForTesting(std::chrono::milliseconds minute) {
    std::lock_guard guard(m_lock);
    m_minute = minute;
}

std::size_t CMailOpt::QueuedCount() const {
    std::lock_guard guard(m_lock);
    return m_queue.size();
}

void CMailOpt::ThreadSendMail(std::stop_token stop) {
    std::unique_lock lock(m_lock);
    while (!stop.stop_requested()) {
        // The stop_token overload returns false when stop is requested, which ends the loop even
        // while paused.
        if (!m_wake.wait(lock, stop, [&] { return m_pause == 0 && (!m_queue.empty() || SummariesDue()); }))
            break;
        std::vector<std::string> lines;
        // Swapping takes every queued line at once and leaves the queue empty for producers.
        lines.swap(m_queue);
        const CAlarmMailInfo settings = m_settings;
        const SummarySource source = SummariesDue() ? m_summarySource : SummarySource();
        // Summaries must not come faster than once a minute, whatever the stored interval.
        const auto interval = m_minute * (source ? std::max(1, settings.time) : std::max(0, settings.time));
        m_inSource = static_cast<bool>(source);
        lock.unlock();
        // LogDropped takes m_lock itself, so it runs only after the unlock.
        LogDropped();
        std::vector<std::string> summaries;
        if (source) {
            try {
                summaries = source();
            } catch (const std::exception& e) {
                AddLogInfo(std::string("Alarm mail summaries failed: ") + e.what());
            }
            {
                std::lock_guard guard(m_lock);
                m_inSource = false;
            }
            m_sourceDone.notify_all();
        }
        if (lines.empty() && summaries.empty()) {
            // Nothing to tell: ask again an interval later, or sooner for a queued line.
            lock.lock();
            // This wait also ends early when a new line is queued and not paused, so a line is not
            // held for the whole interval after an empty round.
            m_wake.wait_for(lock, stop, interval, [&] { return m_pause == 0 && !m_queue.empty(); });
            continue;
        }
        const bool sent = SendOne(lines, summaries, settings);
        lock.lock();
        if (!sent) {
            // Older than anything queued meanwhile: they go first in the next mail.
            m_queue.insert(m_queue.begin(), std::make_move_iterator(lines.begin()),
                           std::make_move_iterator(lines.end()));
            TrimQueue();
            lock.unlock();
            LogDropped();
            lock.lock();
        }
        // The predicate is always false, so after a mail only stop or the full interval ends this
        // wait, whatever gets queued meanwhile.
        m_wake.wait_for(lock, stop, interval, [] { return false; });
    }
}

bool CMailOpt::SendOne(const std::vector<std::string>& queued, const std::vector<std::string>& summaries,
                       const CAlarmMailInfo& settings) {
    PreparedMail mail = PrepareMail(settings);
    for (const auto& [label, value] : MailSetupLines(mail))
        AddLogInfo("Mail Log " + label + ": " + value);
    AddLogInfo("Contect:\r\n");
    // Queued lines come first, then the summaries, each also copied to the log.
    for (const auto* part : {&queued, &summaries})
        for (const std::string& line : *part) {
            mail.lines.push_back(line);
            AddLogInfo(line);
        }
    AddLogInfo("Send e-mail Start");
    std::string error;
    try {
        SendNow(mail);
    } catch (const ECSmtp& e) {
        error = e.GetErrorText();
        // An empty error text is replaced so that an empty string can always mean success for both
        // sent and the hook.
        if (error.empty()) error = "Undefined error id";
        AddLogInfo("Send Mail Error!Msg: " + error + "!");
    }
    const bool sent = error.empty();
    AddLogInfo(sent ? "Mail was successfully." : "Mail was Failed.");
    ResultHook hook;
    {
        std::lock_guard guard(m_lock);
        hook = m_resultHook;
    }
    if (hook) hook(error);
    return sent;
}

} // namespace hygro

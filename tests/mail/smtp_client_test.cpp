// The client against a scripted server on 127.0.0.1: framing, time-outs, error paths and
// what the traffic hook sees.
#include "mail/smtp.h"
#include "mail/smtp_auth.h"
#include "smtp_test_support.h"
#include "support/temp_dir.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace hygro {
namespace {

using Step = test::ScriptedSmtpServer::Step;
using Then = test::ScriptedSmtpServer::Then;
using namespace std::chrono_literals;

// Steps shared by most scripts. The greeting step has an empty command field. The EHLO reply has
// two lines and offers neither AUTH nor STARTTLS, so a connect that uses it goes on without a
// login.
const Step kGreeting{"", "220 peer.test ESMTP\r\n"};
const Step kPlainEhlo{"EHLO", "250-peer.test\r\n250 SIZE 1000\r\n"};

using test::ErrorOf;

// The default login tim and password pw are what the AUTH PLAIN check below expects, in encoded
// form.
void Connect(CSmtp& mail, const test::ScriptedSmtpServer& server, SMTP_SECURITY_TYPE type = NO_SECURITY,
             const char* login = "tim", const char* password = "pw") {
    mail.ConnectRemoteServer("127.0.0.1", server.port(), type, true, login, password);
}

// Sets a sender address and one recipient, the two things Send needs (see
// SenderAndRecipientAreRequired, where leaving either out gives 201 or 203).
void FillMessage(CSmtp& mail) {
    mail.SetSenderMail("station@hygrolog.test");
    mail.SetSenderName("Hygrolog");
    mail.SetSubject("Alarm");
    mail.AddRecipient("ops@example.test", "Ops");
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(SmtpClient, SilentServerTimesOutWith402) {
    // The elapsed time must fall between 900 ms and 5 s. This shows the client waited out the
    // shortened reply wait instead of failing at once or hanging.
    test::ShortTimeouts shortWaits; // 300 s become 1 s
    test::ScriptedSmtpServer server({{"", "", Then::Silent}});
    CSmtp mail;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { Connect(mail, server); }), 402);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 5s);
    // The server records no line, so the client sent nothing, not even QUIT.
    EXPECT_TRUE(server.Lines().empty()); // never greeted, so no QUIT either
}

TEST(SmtpClient, ReplyLimitIsTheReceiveBuffer) {
    // Builds a two-line EHLO reply of exactly total bytes. For 10239, the last line is 8 bytes and
    // the first is "250-" plus 10239 - 4 - 2 - 8 = 10225 x's plus CRLF, which is 10231 bytes, so
    // the sum is 10239.
    const auto ehloOfSize = [](std::size_t total) {
        const std::string last = "250 OK\r\n";
        const std::string first = "250-" + std::string(total - 4 - 2 - last.size(), 'x') + "\r\n";
        return first + last;
    };
    {
        test::ScriptedSmtpServer server({kGreeting, {"EHLO", ehloOfSize(10239)}});
        CSmtp mail;
        // 10239 bytes fit, 10240 give 408. A whole reply must therefore stay below 10240 bytes.
        EXPECT_EQ(ErrorOf([&] { Connect(mail, server); }), 0);
    }
    {
        test::ScriptedSmtpServer server({kGreeting, {"EHLO", ehloOfSize(10240)}});
        CSmtp mail;
        EXPECT_EQ(ErrorOf([&] { Connect(mail, server); }), 408);
    }
    {
        // 100000 bytes with no line end also end in 408, not in an endless read.
        test::ScriptedSmtpServer server({kGreeting, {"EHLO", "250-" + std::string(100000, 'y')}});
        CSmtp mail;
        EXPECT_EQ(ErrorOf([&] { Connect(mail, server); }), 408);
    }
}

// The client has to keep reading until the line that starts "250 " with a space, not stop at the
// first CRLF. With the step's last field set, the reply may reach it in several pieces. Either way
// the traffic hook must get the whole reply as one entry.
TEST(SmtpClient, MultiLineReplyIsReadToItsLastLineEvenWhenSplit) {
    test::TrafficLog traffic;
    const std::string ehlo = "250-peer.test\r\n250-SIZE 1000\r\n250-8BITMIME\r\n250 AUTH PLAIN\r\n";
    test::ScriptedSmtpServer server(
        {kGreeting, {"EHLO", ehlo, Then::Continue, true}, {"AUTH PLAIN", "235 ok\r\n"}});
    CSmtp mail;
    EXPECT_EQ(ErrorOf([&] { Connect(mail, server); }), 0);
    mail.DisconnectRemoteServer();
    const auto& lines = server.Lines();
    ASSERT_GE(lines.size(), 3u);
    // The AUTH PLAIN initial response is "tim", NUL, "tim", NUL, "pw", which is 3 + 1 + 3 + 1 + 2
    // = 10 bytes. Passing the length keeps the embedded NULs, which a C-string constructor would
    // stop at.
    EXPECT_EQ(lines[1], "AUTH PLAIN " + base64_encode(std::string("tim\0tim\0pw", 10)));
    EXPECT_EQ(lines.back(), "QUIT");
    // The hook got the reply whole, once.
    int whole = 0;
    for (const auto& e : traffic.Entries())
        whole += e.text == ehlo;
    EXPECT_EQ(whole, 1);
}

TEST(SmtpClient, FailedLoginEndsWithQuitUnlessTheServerSaid530) {
    // A 535 refusal and a 530 refusal both raise 303. Only after 530 does the client leave without
    // sending QUIT.
    const struct {
        const char* reply;
        bool quit;
    } cases[] = {{"535 no\r\n", true}, {"530 Must issue a STARTTLS command first\r\n", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        test::ScriptedSmtpServer server({kGreeting, {"EHLO", "250 AUTH LOGIN\r\n"}, {"AUTH LOGIN", c.reply}});
        CSmtp mail;
        EXPECT_EQ(ErrorOf([&] { Connect(mail, server); }), 303);
        EXPECT_EQ(Contains(server.Lines(), "QUIT"), c.quit);
    }
}

// A 504 answer to AUTH CRAM-MD5 is its own error, 304, and the session still ends with QUIT.
TEST(SmtpClient, AuthCramMd5RefusedIs304) {
    test::ScriptedSmtpServer server({kGreeting,
                                     {"EHLO", "250 AUTH CRAM-MD5\r\n"},
                                     {"AUTH CRAM-MD5", "504 Unrecognized authentication type\r\n"}});
    CSmtp mail;
    EXPECT_EQ(ErrorOf([&] { Connect(mail, server); }), 304);
    EXPECT_EQ(server.Lines().back(), "QUIT");
}

TEST(SmtpClient, DigestMd5UsesThePeerAddressAsDigestUri) {
    // "*" steps match whatever the client sends next. The server lines are EHLO, AUTH DIGEST-MD5,
    // the digest response, the empty line that answers rspauth, and QUIT, which makes five.
    const std::string challenge =
        "realm=\"peer.test\",nonce=\"abc123\",qop=\"auth\",charset=utf-8,algorithm=md5-sess";
    test::ScriptedSmtpServer server({kGreeting,
                                     {"EHLO", "250-peer.test\r\n250 AUTH DIGEST-MD5\r\n"},
                                     {"AUTH DIGEST-MD5", "334 " + base64_encode(challenge) + "\r\n"},
                                     {"*", "334 " + base64_encode("rspauth=0123") + "\r\n"},
                                     {"*", "235 ok\r\n"}});
    CSmtp mail;
    EXPECT_EQ(ErrorOf([&] { Connect(mail, server, NO_SECURITY, "chris", "secret"); }), 0);
    mail.DisconnectRemoteServer();
    const auto& lines = server.Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], ""); // the empty line after rspauth
    // The client picks its own cnonce. The test pulls it out of the decoded response and
    // recomputes the whole response with it, so that only the digest-uri and the credentials are
    // really under test.
    const std::string response = base64_decode(lines[2]);
    const std::size_t at = response.find("cnonce=\"");
    ASSERT_NE(at, std::string::npos) << response;
    // at + 8 skips the 8 characters of cnonce=" and the length runs to the next quote.
    const std::string cnonce = response.substr(at + 8, response.find('"', at + 8) - at - 8);
    EXPECT_EQ(response, DigestMd5Response("chris", "secret", challenge, cnonce, "smtp/127.0.0.1"));
}

TEST(SmtpClient, HookSeesEveryTextAndTheFlagMarksCredentials) {
    test::TrafficLog traffic;
    test::ScriptedSmtpServer server({kGreeting,
                                     {"EHLO", "250-peer.test\r\n250 AUTH LOGIN PLAIN\r\n"},
                                     {"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
                                     {"*", "334 UGFzc3dvcmQ6\r\n"},
                                     {"*", "235 ok\r\n"}});
    {
        CSmtp mail;
        // A fixed local name lets the expected EHLO line be written out in the list below.
        mail.SetLocalHostName("station");
        Connect(mail, server, NO_SECURITY, "tim", "s3cret");
    } // the destructor says QUIT
    std::vector<std::pair<std::string, int>> seen;
    for (const auto& e : traffic.Entries())
        seen.emplace_back(e.text, e.flag);
    // Flag 0 marks ordinary traffic, 1 marks the server's prompts during AUTH LOGIN, and 2 marks
    // the encoded user name and password the client sends. The 221 reply to QUIT is not in the
    // script, so the scripted server adds it itself.
    const std::vector<std::pair<std::string, int>> expected = {
        {"220 peer.test ESMTP\r\n", 0},
        {"EHLO station\r\n", 0},
        {"250-peer.test\r\n250 AUTH LOGIN PLAIN\r\n", 0},
        {"AUTH LOGIN\r\n", 0},
        {"334 VXNlcm5hbWU6\r\n", 1},
        {base64_encode("tim") + "\r\n", 2},
        {"334 UGFzc3dvcmQ6\r\n", 1},
        {base64_encode("s3cret") + "\r\n", 2},
        {"235 ok\r\n", 0},
        {"QUIT\r\n", 0},
        {"221 bye\r\n", 0},
    };
    EXPECT_EQ(seen, expected);
    // The login flag must be back at 0 once the session has ended.
    EXPECT_EQ(g_bFlagsAuthLogin.load(), 0);
}

TEST(SmtpClient, SendFramesTheMessage) {
    // One RCPT TO step each for the To, Cc and Bcc recipients, in that order. The "." step answers
    // the end of the message data.
    test::ScriptedSmtpServer server({kGreeting,
                                     kPlainEhlo,
                                     {"MAIL FROM:", "250 ok\r\n"},
                                     {"RCPT TO:", "250 ok\r\n"},
                                     {"RCPT TO:", "250 ok\r\n"},
                                     {"RCPT TO:", "250 ok\r\n"},
                                     {"DATA", "354 go ahead\r\n"},
                                     {".", "250 queued\r\n"}});
    CSmtp mail;
    mail.SetSMTPServer("127.0.0.1", server.port());
    FillMessage(mail);
    mail.AddCCRecipient("cc@example.test");
    mail.AddBCCRecipient("bcc@example.test", "Hidden");
    mail.AddMsgLine("first line");
    mail.AddMsgLine("");
    // Leading spaces and the non-ASCII degree sign must reach the server unchanged.
    mail.AddMsgLine("  indented, 23.5℃");
    mail.Send();
    mail.DisconnectRemoteServer();

    const auto& lines = server.Lines();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "EHLO " + mail.GetLocalHostName());
    EXPECT_EQ(lines[1], "MAIL FROM:<station@hygrolog.test>");
    EXPECT_EQ(lines[2], "RCPT TO:<ops@example.test>");
    EXPECT_EQ(lines[3], "RCPT TO:<cc@example.test>");
    EXPECT_EQ(lines[4], "RCPT TO:<bcc@example.test>");
    EXPECT_EQ(lines[5], "DATA");
    // The last 8 lines are the final header line, the blank line that ends the header, the three
    // body lines, one blank line before the lone dot, the dot and QUIT.
    const std::vector<std::string> tail(lines.end() - 8, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"X-MimeOLE: Produced By Brivel V16.4.3505.912", "",
                                              "first line", "", "  indented, 23.5℃", "", ".", "QUIT"}));
    EXPECT_TRUE(Contains(lines, "Cc: <cc@example.test>"));
    // The Bcc header is sent but left empty. The hidden address reaches the server only through
    // RCPT TO.
    EXPECT_TRUE(Contains(lines, "Bcc: "));
}

// With no body lines the client still sends one line holding a single space, framed by blank lines
// before the dot.
TEST(SmtpClient, NoLinesSendsOneBlank) {
    test::ScriptedSmtpServer server({kGreeting,
                                     kPlainEhlo,
                                     {"MAIL FROM:", "250 ok\r\n"},
                                     {"RCPT TO:", "250 ok\r\n"},
                                     {"DATA", "354 go ahead\r\n"},
                                     {".", "250 queued\r\n"}});
    CSmtp mail;
    mail.SetSMTPServer("127.0.0.1", server.port());
    FillMessage(mail);
    mail.Send();
    mail.DisconnectRemoteServer();
    const auto& lines = server.Lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
              (std::vector<std::string>{"", " ", "", ".", "QUIT"}));
}

TEST(SmtpClient, TransferErrorsEndWithQuit) {
    // Each refused step has its own code: MAIL FROM gives 300, RCPT TO gives 309, DATA gives 307
    // and the end of the message gives 310. In all four the last line the server records is QUIT.
    const struct {
        const char* name;
        std::vector<Step> script;
        int error;
    } cases[] = {
        {"MAIL FROM refused", {kGreeting, kPlainEhlo, {"MAIL FROM:", "553 no\r\n"}}, 300},
        {"RCPT TO refused",
         {kGreeting, kPlainEhlo, {"MAIL FROM:", "250 ok\r\n"}, {"RCPT TO:", "550 no such user\r\n"}},
         309},
        {"DATA refused",
         {kGreeting,
          kPlainEhlo,
          {"MAIL FROM:", "250 ok\r\n"},
          {"RCPT TO:", "250 ok\r\n"},
          {"DATA", "451 later\r\n"}},
         307},
        {"message refused",
         {kGreeting,
          kPlainEhlo,
          {"MAIL FROM:", "250 ok\r\n"},
          {"RCPT TO:", "250 ok\r\n"},
          {"DATA", "354 go\r\n"},
          {".", "554 spam\r\n"}},
         310},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedSmtpServer server(c.script);
        CSmtp mail;
        mail.SetSMTPServer("127.0.0.1", server.port());
        FillMessage(mail);
        EXPECT_EQ(ErrorOf([&] { mail.Send(); }), c.error);
        EXPECT_EQ(server.Lines().back(), "QUIT");
    }
}

TEST(SmtpClient, ServerClosingMidDialogueIs400) {
    // The server closes the connection where a MAIL FROM reply was due, and the client reports
    // 400.
    test::ScriptedSmtpServer server({kGreeting, kPlainEhlo, {"MAIL FROM:", "", Then::Close}});
    CSmtp mail;
    mail.SetSMTPServer("127.0.0.1", server.port());
    FillMessage(mail);
    EXPECT_EQ(ErrorOf([&] { mail.Send(); }), 400);
}

TEST(SmtpClient, AttachmentsAreCheckedBeforeMailFrom) {
    test::TempDir dir;
    const auto big = dir / "big.bin";
    test::WriteFile(big, "");
    // 26214400 is 25 × 1024 × 1024. Adding 1024 makes the file just over that size, which gives
    // 405.
    ASSERT_EQ(::truncate(big.c_str(), 26214400 + 1024), 0); // sparse: costs no disk
    const struct {
        std::string path;
        int error;
    } cases[] = {{(dir / "missing.bin").string(), 404}, {dir.path().string(), 404}, {big.string(), 405}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        test::ScriptedSmtpServer server({kGreeting, kPlainEhlo});
        CSmtp mail;
        mail.SetSMTPServer("127.0.0.1", server.port());
        FillMessage(mail);
        mail.AddAttachment(c.path.c_str());
        EXPECT_EQ(ErrorOf([&] { mail.Send(); }), c.error);
        // The server sees only EHLO and QUIT, so the attachment check fails before MAIL FROM is
        // sent.
        EXPECT_EQ(server.Lines(), (std::vector<std::string>{"EHLO " + mail.GetLocalHostName(), "QUIT"}));
    }
}

TEST(SmtpClient, SenderAndRecipientAreRequired) {
    const struct {
        bool sender, recipient;
        int error;
    } cases[] = {{false, true, 201}, {true, false, 203}};
    for (const auto& c : cases) {
        test::ScriptedSmtpServer server({kGreeting, kPlainEhlo, {"MAIL FROM:", "250 ok\r\n"}});
        CSmtp mail;
        mail.SetSMTPServer("127.0.0.1", server.port());
        if (c.sender) mail.SetSenderMail("station@hygrolog.test");
        if (c.recipient) mail.AddRecipient("ops@example.test");
        EXPECT_EQ(ErrorOf([&] { mail.Send(); }), c.error);
        EXPECT_EQ(server.Lines().back(), "QUIT");
    }
}

TEST(SmtpClient, StartTlsFallsBackOrFails) {
    {
        // Not offered, and the server asks for no login: the mail goes on without protection.
        test::ScriptedSmtpServer server({kGreeting, kPlainEhlo});
        CSmtp mail;
        EXPECT_EQ(ErrorOf([&] { Connect(mail, server, USE_TLS); }), 0);
        // The asked-for USE_TLS is lowered to NO_SECURITY, and GetSecurityType reports the type
        // actually used.
        EXPECT_EQ(mail.GetSecurityType(), NO_SECURITY);
    }
    {
        test::ScriptedSmtpServer server({kGreeting,
                                         {"EHLO", "250-peer.test\r\n250 STARTTLS\r\n"},
                                         {"STARTTLS", "454 TLS not available\r\n"}});
        CSmtp mail;
        // STARTTLS is offered but refused with 454, which gives 413.
        EXPECT_EQ(ErrorOf([&] { Connect(mail, server, USE_TLS); }), 413);
        EXPECT_EQ(server.Lines().back(), "QUIT");
    }
    {
        // The server agrees but then speaks no TLS.
        test::ShortTimeouts shortWaits;
        test::ScriptedSmtpServer server({kGreeting,
                                         {"EHLO", "250-peer.test\r\n250 STARTTLS\r\n"},
                                         {"STARTTLS", "220 go ahead\r\n"},
                                         {"", "HTTP/1.1 400 Bad Request\r\n\r\n", Then::Close}});
        CSmtp mail;
        EXPECT_EQ(ErrorOf([&] { Connect(mail, server, USE_TLS); }), 414);
    }
}

// An unreachable server: what an operator reads for each way a mail can fail, never
// "Undefined error id".
TEST(SmtpClient, EveryFailureSaysWhatHappened) {
    test::ShortTimeouts shortWaits; // 180 s connect and 300 s reply waits become about 1 s
    // A port where nothing listens.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(probe);
    const std::uint16_t closedPort = ntohs(addr.sin_port);

    // A listener whose accept queue is full: the kernel drops further SYNs, so a connect
    // never completes.
    const int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 again, for a second free port for the listener.
    addr.sin_port = 0;
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A backlog of 0, together with the one filler connection below, leaves no room in the accept
    // queue.
    ASSERT_EQ(::listen(full, 0), 0);
    ASSERT_EQ(::getsockname(full, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::uint16_t fullPort = ntohs(addr.sin_port);

    // Names never reach a real resolver here.
    SetSmtpResolverForTesting([](const std::string& host, std::uint32_t&) {
        // Names ending in .invalid give EAI_NONAME and any other name gives EAI_AGAIN, so a case
        // that reached a lookup by mistake would show a different text.
        return host.ends_with(".invalid") ? EAI_NONAME : EAI_AGAIN;
    });

    const struct {
        const char* name;
        std::function<std::uint16_t()> server; // port of a server made for the case
        const char* host;
        int error;
        std::string text;
    } cases[] = {
        {"connection refused", [&] { return closedPort; }, "127.0.0.1", 104,
         "Function connect failed: Connection refused (127.0.0.1:" + std::to_string(closedPort) + ")"},
        {"connect time-out", [&] { return fullPort; }, "127.0.0.1", 403,
         "Connection timed out: 127.0.0.1:" + std::to_string(fullPort)},
        {"name not found", [] { return std::uint16_t{25}; }, "nonexistent.invalid", 105,
         "Unable to determine remote server: nonexistent.invalid: Name or service not known"},
        {"a name that would fake a log line", [] { return std::uint16_t{25}; }, "x\r\n12:00 sent.invalid",
         105, "Unable to determine remote server: x??12:00 sent.invalid: Name or service not known"},
        {"no name", [] { return std::uint16_t{25}; }, "", 105,
         "Unable to determine remote server: no server name"},
        {"no name at all", [] { return std::uint16_t{25}; }, nullptr, 105,
         "Unable to determine remote server: no server name"},
    };
    // Each case must throw ECSmtp. If the connect returns, that is recorded as a failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSmtp mail;
        try {
            mail.ConnectRemoteServer(c.host, c.server());
            ADD_FAILURE() << "connected";
        } catch (const ECSmtp& e) {
            EXPECT_EQ(e.GetErrorNum(), c.error);
            EXPECT_EQ(e.GetErrorText(), c.text);
        }
    }
    // The test resolver is handed an empty function before the listening sockets close and the
    // scripted dialogues run.
    SetSmtpResolverForTesting({});
    ::close(filler);
    ::close(full);

    // Failures inside the dialogue, against a scripted server.
    const struct {
        const char* name;
        std::vector<Step> script;
        SMTP_SECURITY_TYPE type;
        int error;
        std::string text;
    } dialogues[] = {
        {"no reply", {{"", "", Then::Silent}}, NO_SECURITY, 402, "Server not responding"},
        {"TLS failure",
         {kGreeting,
          {"EHLO", "250-peer.test\r\n250 STARTTLS\r\n"},
          {"STARTTLS", "220 go ahead\r\n"},
          {"", "HTTP/1.1 400 Bad Request\r\n\r\n", Then::Silent}},
         USE_TLS,
         414,
         "SSL problem: TLS handshake failed (wrong version number)"},
        {"login refused",
         {kGreeting, {"EHLO", "250 AUTH PLAIN\r\n"}, {"AUTH PLAIN", "535 5.7.8 bad credentials dGlt\r\n"}},
         NO_SECURITY,
         302,
         "Server returned error after sending AUTH PLAIN: server replied 535"},
        {"recipient refused",
         {kGreeting, kPlainEhlo, {"MAIL FROM:", "250 ok\r\n"}, {"RCPT TO:", "550 No such\x01 user\r\n"}},
         NO_SECURITY,
         309,
         "Server returned error after sending RCPT TO: server replied 550 No such? user"},
    };
    for (const auto& d : dialogues) {
        SCOPED_TRACE(d.name);
        test::ScriptedSmtpServer server(d.script);
        CSmtp mail;
        mail.SetSMTPServer("127.0.0.1", server.port());
        // Here the type, login and password come from setters, and Send makes the connection
        // itself.
        mail.SetSecurityType(d.type);
        mail.SetLogin("tim");
        mail.SetPassword("pw");
        FillMessage(mail);
        try {
            mail.Send();
            ADD_FAILURE() << "sent";
        } catch (const ECSmtp& e) {
            EXPECT_EQ(e.GetErrorNum(), d.error);
            EXPECT_EQ(e.GetErrorText(), d.text);
        }
    }
}

// STARTTLS missing from the reply (a stripped word on the path): the session may go on
// unprotected only as long as no credential is sent.
TEST(SmtpClient, NoStartTlsMeansNoLoginInClear) {
    // The two cases pass USE_TLS in different ways: through SetSecurityType followed by DO_NOT_SET
    // at connect, or directly to ConnectRemoteServer. Both must refuse in the same way.
    const struct {
        const char* name;
        bool setter; // the type given by SetSecurityType, else by ConnectRemoteServer
    } cases[] = {{"type given to connect", false}, {"type set before", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TrafficLog traffic;
        test::ScriptedSmtpServer server({kGreeting,
                                         {"EHLO", "250-peer.test\r\n250 AUTH LOGIN PLAIN CRAM-MD5\r\n"},
                                         {"AUTH", "334 \r\n"}});
        CSmtp mail;
        mail.SetLocalHostName("station");
        if (c.setter) mail.SetSecurityType(USE_TLS);
        int error = 0;
        try {
            mail.ConnectRemoteServer("127.0.0.1", server.port(), c.setter ? DO_NOT_SET : USE_TLS, true, "tim",
                                     "s3cret");
        } catch (const ECSmtp& e) {
            error = e.GetErrorNum();
            EXPECT_EQ(e.GetErrorText(), "Server offers no STARTTLS: login not sent unencrypted");
        }
        EXPECT_EQ(error, 418);
        // The server sees only EHLO and QUIT.
        EXPECT_EQ(server.Lines(), (std::vector<std::string>{"EHLO station", "QUIT"}));
        // No hook entry may hold the password, either in clear or base64-encoded.
        for (const auto& e : traffic.Entries()) {
            EXPECT_EQ(e.text.find("s3cret"), std::string::npos) << e.text;
            EXPECT_EQ(e.text.find(base64_encode("s3cret")), std::string::npos) << e.text;
        }
    }
}

TEST(SmtpClient, DisconnectSaysQuitOnce) {
    test::ScriptedSmtpServer server({kGreeting, kPlainEhlo});
    CSmtp mail;
    Connect(mail, server);
    mail.DisconnectRemoteServer();
    // A second disconnect sends nothing, so the server records QUIT only once.
    mail.DisconnectRemoteServer(); // not connected any more: nothing to say
    EXPECT_EQ(server.Lines(), (std::vector<std::string>{"EHLO " + mail.GetLocalHostName(), "QUIT"}));
}

} // namespace
} // namespace hygro

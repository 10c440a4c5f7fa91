/*
 * Unit tests for the SMTP authentication helpers: base64, HMAC-MD5, the CRAM-MD5 and DIGEST-MD5
 * responses checked against the RFCs' worked examples, and the digest URI taken from a socket.
 * SmtpLogin is driven through FakeChannel, which replays scripted server replies in order and
 * records every send and receive together with the value of g_bFlagsAuthLogin at that moment.
 * Those records let the tests check which method is picked from the EHLO offer, what lines go out,
 * which ECSmtp error number each refused step raises, and that the flag is back to 0 afterwards.
 */
#include "mail/smtp.h"
#include "mail/smtp_auth.h"
#include "mail/smtp_protocol.h"
#include "settings/md5.h"

#include <arpa/inet.h>
#include <deque>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace hygro {
namespace {

using namespace std::string_literals;

// Returns the MD5 digest as raw bytes rather than hex, the form HMAC uses for a key it shortens,
// so tests can pass it back in as a key.
std::string Md5RawText(const std::string& data) {
    MD5 md5;
    md5.Update(data);
    const auto digest = md5.Final();
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// Each vector goes through both base64_encode overloads and back through base64_decode; a null
// pointer with a nonzero length must still give an empty string.
TEST(Base64, Rfc4648Vectors) {
    const struct {
        std::string plain, encoded;
    } vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        // every byte value class, including the two non-alphanumeric digits
        {"\x00\xFF\xFE\xFB\xEF\xBF"s, "AP/++++/"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(base64_encode(v.plain), v.encoded) << v.encoded;
        EXPECT_EQ(base64_encode(reinterpret_cast<const unsigned char*>(v.plain.data()),
                                static_cast<unsigned>(v.plain.size())),
                  v.encoded);
        EXPECT_EQ(base64_decode(v.encoded), v.plain) << v.encoded;
    }
    EXPECT_EQ(base64_encode(nullptr, 5), "");
}

// Decoding keeps the whole bytes gathered so far and stops at the first "=" or character outside
// the alphabet; "Zm9vYmF" carries 7 × 6 = 42 bits, which make five whole bytes, while "Z" carries
// six bits and makes none.
TEST(Base64, DecodeStopsAtPaddingAndAtForeignCharacters) {
    const struct {
        const char* encoded;
        std::string plain;
    } cases[] = {
        {"Zm9vYg==\r\n", "foob"},   // a challenge line with its CR LF
        {"Zm9vYmFy\r\n", "foobar"}, // CR LF without padding
        {"Zm9v=YmFy", "foo"},       // nothing after the first "="
        {"Zm9v YmFy", "foo"},       // a blank is outside the alphabet
        {"Zm9vYmF", "fooba"},       // a missing pad still gives the complete bytes
        {"Z", ""},                  // six bits make no byte
        {"\xC3\xA4Zm9v", ""},       // UTF-8 up front: nothing decoded
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64_decode(c.encoded), c.plain) << c.encoded;
}

// The copy holds the text plus its terminating zero, so four bytes are compared for the
// three-character input; null in gives null out, while an empty string still gives a buffer
// holding the zero.
TEST(CharToUnsignedChar, CopiesTheTextWithItsZero) {
    const auto copy = CharToUnsignedChar("a^b");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.get()), 4), "a^b\0"s);
    EXPECT_EQ(CharToUnsignedChar(nullptr), nullptr);
    const auto empty = CharToUnsignedChar("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
}

TEST(HmacMd5, Rfc2202Vectors) {
    const struct {
        std::string key, data, hex;
    } vectors[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        // keys longer than a block are digested first
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const auto& v : vectors)
        EXPECT_EQ(HmacMd5Hex(v.key, v.data), v.hex) << v.data;
    // 65 bytes are digested first; exactly one block is used as it is.
    EXPECT_EQ(HmacMd5Hex(std::string(65, 'k'), "x"), HmacMd5Hex(Md5RawText(std::string(65, 'k')), "x"));
    EXPECT_NE(HmacMd5Hex(std::string(64, 'k'), "x"), HmacMd5Hex(Md5RawText(std::string(64, 'k')), "x"));
}

// The challenge is decoded and compared first, so a decoding fault cannot hide behind the response
// check; the last line is the response base64-encoded, as the client sends it.
TEST(CramMd5, Rfc2195WorkedExample) {
    const std::string challenge = base64_decode("PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+");
    EXPECT_EQ(challenge, "<1896.697170952@postoffice.reston.mci.net>");
    const std::string response = CramMd5Response("tim", "tanstaaftanstaaf", challenge);
    EXPECT_EQ(response, "tim b913a602c7eda7a495b4e6e7334d3890");
    EXPECT_EQ(base64_encode(response), "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
}

// The RFC 2831 example pair; the response also depends on the cnonce and digest-uri, which the
// tests pass in fixed so the output can be matched exactly.
constexpr const char* kRfc2831Challenge =
    "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",algorithm=md5-sess,charset=utf-8";
constexpr const char* kRfc2831Response =
    "charset=utf-8,username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",nc=00000001,"
    "cnonce=\"OA6MHXh6VqTrRk\",digest-uri=\"imap/elwood.innosoft.com\","
    "response=d388dad90d4bbd760a152321f2143af7,qop=auth";

// With the example's cnonce and digest-uri supplied, the whole response must match byte for byte,
// directive order included.
TEST(DigestMd5, Rfc2831WorkedExample) {
    EXPECT_EQ(
        DigestMd5Response("chris", "secret", kRfc2831Challenge, "OA6MHXh6VqTrRk", "imap/elwood.innosoft.com"),
        kRfc2831Response);
}

TEST(DigestMd5, ChallengeShapes) {
    // Without a realm the response has none, and the digest is taken over an empty realm.
    const std::string noRealm =
        DigestMd5Response("u", "p", "nonce=\"abc\",qop=\"auth\"", "c", "smtp/10.0.0.1");
    EXPECT_EQ(noRealm.find("realm="), std::string::npos);
    EXPECT_NE(noRealm.find(",nonce=\"abc\",nc=00000001,cnonce=\"c\",digest-uri=\"smtp/10.0.0.1\",response="),
              std::string::npos);

    // Directives are matched by their whole name, wherever they stand.
    struct Shape {
        const char* challenge;
        const char* nonce;
        const char* realm; // as the response quotes it; nullptr: none in the response
    };
    // Each shape tests the directive parser: "cnonce" must not be read as "nonce", a comma or
    // "nonce=" inside a quoted realm must not split it, blanks around names and "=" are skipped,
    // names match in any case, unquoted values are read, an escaped quote stays in the realm as
    // received, and a bare name with no value is passed over.
    for (const Shape& c : {
             Shape{"cnonce=\"evil\",nonce=\"abc\"", "abc", nullptr},
             Shape{"realm=\"a,nonce=b\",nonce=\"abc\"", "abc", "a,nonce=b"},
             Shape{" nonce = \"abc\" , realm = \"r\" ", "abc", "r"},
             Shape{"NONCE=\"abc\",Realm=\"r\"", "abc", "r"},
             Shape{"nonce=abc,qop=auth", "abc", nullptr},
             Shape{"realm=\"x\\\"y\",nonce=\"abc\"", "abc", "x\\\"y"},
             Shape{"qop,nonce=\"abc\"", "abc", nullptr},
         }) {
        SCOPED_TRACE(c.challenge);
        const std::string r = DigestMd5Response("u", "p", c.challenge, "c", "smtp/10.0.0.1");
        EXPECT_NE(r.find(std::string(",nonce=\"") + c.nonce + "\","), std::string::npos) << r;
        if (c.realm)
            EXPECT_NE(r.find(std::string(",realm=\"") + c.realm + "\","), std::string::npos) << r;
        else
            EXPECT_EQ(r.find("realm="), std::string::npos) << r;
    }

    // Each of these must throw ECSmtp 207: no nonce, a quoted value never closed, a name with
    // nothing after it, or an empty challenge.
    const char* broken[] = {
        "realm=\"x\",qop=\"auth\"",       // no nonce
        "nonce=\"abc",                    // nonce never closed
        "nonce=\"abc\",realm=\"unclosed", // realm never closed
        "nonce",                          // the name at the very end
        "",
    };
    for (const char* challenge : broken) {
        try {
            DigestMd5Response("u", "p", challenge, "c", "smtp/10.0.0.1");
            ADD_FAILURE() << "no error for " << challenge;
        } catch (const ECSmtp& e) {
            EXPECT_EQ(e.GetErrorNum(), 207) << challenge;
        }
    }
}

TEST(DigestMd5, UriIsTheSocketsIPv4Peer) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The zeroed address asks for port 0, so the kernel picks a free loopback port, which
    // getsockname then writes back into addr for the connect.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The connect completes without an accept because the listen backlog takes it; the URI is then
    // built from the client socket's IPv4 peer.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(DigestMd5Uri(client), "smtp/127.0.0.1");

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Each of these must throw ECSmtp 208: the listener has no peer, a socketpair end is a Unix
    // socket rather than IPv4, and -1 is no socket at all.
    for (const int fd : {listener, pair[0], -1}) { // not connected, not IPv4, no socket
        try {
            DigestMd5Uri(fd);
            ADD_FAILURE() << "no error for fd " << fd;
        } catch (const ECSmtp& e) {
            EXPECT_EQ(e.GetErrorNum(), 208);
        }
    }
    // Closes every descriptor opened above; -1 was never opened, so it is left out.
    for (const int fd : {listener, client, pair[0], pair[1]})
        ::close(fd);
}

// The client's side of a login, scripted: records what was sent and the login flag at
// every send and receive.
class FakeChannel : public SmtpAuthChannel {
  public:
    // One record per call: sent is true for SendCommand and false for ReceiveReply, text is filled
    // only for sends, and flag is g_bFlagsAuthLogin read at that moment.
    struct Event {
        bool sent;
        int command;
        std::string text;
        int flag;
    };

    // The replies are consumed front to back, one for each ReceiveReply.
    explicit FakeChannel(std::vector<std::string> replies) : m_replies(replies.begin(), replies.end()) {}

    void SendCommand(int command, const std::string& text) override {
        events.push_back({true, command, text, g_bFlagsAuthLogin.load()});
    }
    // Running out of replies throws 402; a reply whose final code is not the command entry's
    // valid_reply_code throws that entry's error number, which is how each refused step in the
    // tests gets its own id.
    std::string ReceiveReply(int command) override {
        events.push_back({false, command, {}, g_bFlagsAuthLogin.load()});
        if (m_replies.empty()) throw ECSmtp(402);
        const std::string reply = m_replies.front();
        m_replies.pop_front();
        const tagCommand_Entry& entry = FindCommandEntry(command);
        if (FinalReplyCode(reply) != entry.valid_reply_code) throw ECSmtp(entry.error);
        return reply;
    }
    // Returns the uri member instead of inspecting a socket, so a test can set the RFC example's
    // digest-uri.
    std::string DigestUri() override { return uri; }

    // Only the sent texts, in order, leaving out the receives.
    std::vector<std::string> Sent() const {
        std::vector<std::string> out;
        for (const Event& e : events)
            if (e.sent) out.push_back(e.text);
        return out;
    }
    // One flag per event, sends and receives alike, matching the order of the cases' flags lists.
    std::vector<int> Flags() const {
        std::vector<int> out;
        for (const Event& e : events)
            out.push_back(e.flag);
        return out;
    }

    std::vector<Event> events;
    std::string uri = "smtp/192.0.2.7";

  private:
    std::deque<std::string> m_replies;
};

// Builds a 334 continuation reply carrying the given challenge in base64.
std::string Reply334(const std::string& decoded) {
    return "334 " + base64_encode(decoded) + "\r\n";
}

// Where two methods are offered, the expected pick follows the client's order LOGIN, PLAIN,
// CRAM-MD5, DIGEST-MD5, whatever order the server lists them in. In the LOGIN case the six flags
// run: AUTH LOGIN sent at 0, prompt awaited at 1, name sent at 2, awaited at 1, password sent at
// 2, final reply at 0. PLAIN puts the credentials in the AUTH line itself, hence 2 on its only
// send; after DIGEST-MD5's rspauth reply the client sends an empty line.
TEST(SmtpLogin, MethodFollowsTheOfferInFixedOrderAndFlagsMarkCredentialLines) {
    const std::string challenge = "<1896.697170952@postoffice.reston.mci.net>";
    const std::string digestChallenge = "realm=\"r\",nonce=\"n\",qop=\"auth\"";
    const struct {
        const char* name;
        const char* ehlo;
        std::vector<std::string> replies;
        std::vector<std::string> sent;
        std::vector<int> flags; // at each send and receive, in order
    } cases[] = {
        {"LOGIN before PLAIN",
         "250-peer\r\n250-AUTH LOGIN PLAIN\r\n250 OK\r\n",
         {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "235 ok\r\n"},
         {"AUTH LOGIN\r\n", "dGlt\r\n", "dGFuc3RhYWZ0YW5zdGFhZg==\r\n"},
         {0, 1, 2, 1, 2, 0}},
        {"LOGIN offered with =",
         "250-peer\r\n250 AUTH=LOGIN\r\n",
         {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "235 ok\r\n"},
         {"AUTH LOGIN\r\n", "dGlt\r\n", "dGFuc3RhYWZ0YW5zdGFhZg==\r\n"},
         {0, 1, 2, 1, 2, 0}},
        {"PLAIN before CRAM-MD5",
         "250-peer\r\n250 AUTH CRAM-MD5 PLAIN\r\n",
         {"235 ok\r\n"},
         {"AUTH PLAIN " + base64_encode("tim\0tim\0tanstaaftanstaaf"s) + "\r\n"},
         {2, 0}},
        {"CRAM-MD5 before DIGEST-MD5",
         "250-peer\r\n250 AUTH DIGEST-MD5 CRAM-MD5\r\n",
         {Reply334(challenge), "235 ok\r\n"},
         {"AUTH CRAM-MD5\r\n", base64_encode("tim b913a602c7eda7a495b4e6e7334d3890") + "\r\n"},
         {0, 0, 2, 0}},
        {"DIGEST-MD5 alone",
         "250-peer\r\n250 AUTH DIGEST-MD5\r\n",
         {Reply334(digestChallenge), Reply334("rspauth=x"), "235 ok\r\n"},
         {"AUTH DIGEST-MD5\r\n",
          base64_encode(
              DigestMd5Response("tim", "tanstaaftanstaaf", digestChallenge, "c0ffee", "smtp/192.0.2.7")) +
              "\r\n",
          "\r\n"},
         {0, 0, 2, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChannel channel(c.replies);
        // "c0ffee" is passed as the cnonce, so the DIGEST-MD5 case's expected response can be
        // computed in advance.
        SmtpLogin(channel, c.ehlo, "tim", "tanstaaftanstaaf", "c0ffee");
        EXPECT_EQ(channel.Sent(), c.sent);
        EXPECT_EQ(channel.Flags(), c.flags);
        // The flag must be back to 0 after every successful login.
        EXPECT_EQ(g_bFlagsAuthLogin.load(), 0);
    }
}

// PLAIN sends the login twice, as authorization and authentication identity, joined to the
// password by real zero bytes, and carets pass through unchanged.
TEST(SmtpLogin, PlainKeepsCaretsAndJoinsWithRealZeros) {
    FakeChannel channel({"235 ok\r\n"});
    SmtpLogin(channel, "250 AUTH PLAIN\r\n", "a^b", "pa^ss");
    ASSERT_EQ(channel.Sent().size(), 1u);
    const std::string line = channel.Sent()[0];
    ASSERT_TRUE(line.starts_with("AUTH PLAIN ") && line.ends_with("\r\n")) << line;
    // substr(11) skips "AUTH PLAIN "; the decode stops at the trailing CR LF.
    EXPECT_EQ(base64_decode(line.substr(11)), "a^b\0a^b\0pa^ss"s);
}

// The first login uses the RFC example's cnonce and digest-uri, so its second sent line must
// decode to the RFC response exactly.
TEST(SmtpLogin, DigestUsesTheInjectedCnonceOrAFreshRandomOne) {
    const std::string challenge = "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\"";
    FakeChannel injected({Reply334(challenge), Reply334("rspauth=x"), "235 ok\r\n"});
    injected.uri = "imap/elwood.innosoft.com";
    SmtpLogin(injected, "250 AUTH DIGEST-MD5\r\n", "chris", "secret", "OA6MHXh6VqTrRk");
    EXPECT_EQ(base64_decode(injected.Sent().at(1)), kRfc2831Response);

    // Two logins within one second: a clock-made cnonce would repeat, a random one does not.
    std::vector<std::string> cnonces;
    for (int k = 0; k < 2; ++k) {
        FakeChannel channel({Reply334(challenge), Reply334("rspauth=x"), "235 ok\r\n"});
        SmtpLogin(channel, "250 AUTH DIGEST-MD5\r\n", "chris", "secret");
        const std::string text = base64_decode(channel.Sent().at(1));
        const std::size_t at = text.find("cnonce=\"");
        ASSERT_NE(at, std::string::npos);
        // The offset 8 skips `cnonce="`, and the length runs up to the closing quote.
        const std::string cnonce = text.substr(at + 8, text.find('"', at + 8) - at - 8);
        // A fresh cnonce must be 32 lowercase hex digits.
        EXPECT_EQ(cnonce.size(), 32u) << cnonce;
        EXPECT_EQ(cnonce.find_first_not_of("0123456789abcdef"), std::string::npos) << cnonce;
        // The response is the RFC's digest over that cnonce.
        EXPECT_EQ(text, DigestMd5Response("chris", "secret", challenge, cnonce, channel.uri));
        cnonces.push_back(cnonce);
    }
    EXPECT_NE(cnonces[0], cnonces[1]);
}

// Each case names the ECSmtp error number expected and how many lines went out before it.
TEST(SmtpLogin, FailuresCarryTheStepsIdAndClearTheFlag) {
    const struct {
        const char* name;
        const char* ehlo;
        const char* login;
        const char* password;
        std::vector<std::string> replies;
        int error;
        std::size_t sent; // lines sent before the failure
    } cases[] = {
        {"no login", "250 AUTH LOGIN\r\n", "", "pw", {}, 204, 0},
        {"no password", "250 AUTH LOGIN\r\n", "tim", "", {}, 205, 0},
        {"no known method", "250 AUTH XOAUTH2 NTLM\r\n", "tim", "pw", {}, 417, 0},
        {"no AUTH line at all", "250-peer\r\n250 SIZE 100\r\n", "tim", "pw", {}, 417, 0},
        {"AUTH LOGIN refused", "250 AUTH LOGIN\r\n", "tim", "pw", {"504 no\r\n"}, 303, 1},
        {"login name refused", "250 AUTH LOGIN\r\n", "tim", "pw", {"334 x\r\n", "535 no\r\n"}, 407, 2},
        {"password refused",
         "250 AUTH LOGIN\r\n",
         "tim",
         "pw",
         {"334 x\r\n", "334 y\r\n", "535 no\r\n"},
         406,
         3},
        {"PLAIN refused", "250 AUTH PLAIN\r\n", "tim", "pw", {"535 no\r\n"}, 302, 1},
        {"AUTH CRAM-MD5 refused", "250 AUTH CRAM-MD5\r\n", "tim", "pw", {"504 no\r\n"}, 304, 1},
        {"CRAM-MD5 response refused",
         "250 AUTH CRAM-MD5\r\n",
         "tim",
         "pw",
         {Reply334("<1@x>"), "535 no\r\n"},
         406,
         2},
        {"AUTH DIGEST-MD5 refused", "250 AUTH DIGEST-MD5\r\n", "tim", "pw", {"504 no\r\n"}, 305, 1},
        {"challenge without nonce",
         "250 AUTH DIGEST-MD5\r\n",
         "tim",
         "pw",
         {Reply334("realm=\"r\"")},
         207,
         1},
        {"digest response refused",
         "250 AUTH DIGEST-MD5\r\n",
         "tim",
         "pw",
         {Reply334("nonce=\"n\""), "535 no\r\n"},
         306,
         2},
        {"digest final refused",
         "250 AUTH DIGEST-MD5\r\n",
         "tim",
         "pw",
         {Reply334("nonce=\"n\""), Reply334("rspauth=x"), "535 no\r\n"},
         406,
         3},
    };
    // The sent count shows where the login stopped: a missing login or password, or no usable
    // method, throws before anything is sent, and a refused step throws after exactly the lines
    // that led up to it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChannel channel(c.replies);
        try {
            SmtpLogin(channel, c.ehlo, c.login, c.password);
            ADD_FAILURE() << "no error";
        } catch (const ECSmtp& e) {
            EXPECT_EQ(e.GetErrorNum(), c.error);
        }
        EXPECT_EQ(channel.Sent().size(), c.sent);
        // The flag must be cleared even when the login throws part way through.
        EXPECT_EQ(g_bFlagsAuthLogin.load(), 0);
    }
}

// A 100-byte password is longer than a 64-byte block, so HMAC keys with its MD5 digest, and the
// expected line is "tim " followed by the hex digest of the challenge under that key.
TEST(SmtpLogin, CramMd5WithALongPasswordUsesItsDigestAsKey) {
    const std::string password(100, 'p');
    FakeChannel channel({Reply334("<1@x>"), "235 ok\r\n"});
    SmtpLogin(channel, "250 AUTH CRAM-MD5\r\n", "tim", password);
    EXPECT_EQ(base64_decode(channel.Sent().at(1)), "tim " + HmacMd5Hex(Md5RawText(password), "<1@x>"));
}

} // namespace
} // namespace hygro

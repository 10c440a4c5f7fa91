// The server's side of the login: any Base64 challenge after "334 " is decoded and
// answered (CRAM-MD5, DIGEST-MD5) or refused with the documented error, and the whole
// login step survives any replies a server sends.
// Input: the first byte picks the offered method, the rest is split at 0xFF into the
// server's replies in order.
#include "mail/smtp_auth.h"

#include "input_support.h"
#include "mail/smtp.h"
#include "mail/smtp_protocol.h"

#include <cctype>
#include <cstdint>
#include <deque>
#include <string>

namespace {

using namespace hygro;

class ScriptedServer : public SmtpAuthChannel {
  public:
    explicit ScriptedServer(std::deque<std::string> replies) : m_replies(std::move(replies)) {}
    void SendCommand(int command, const std::string& text) override {
        HYGRO_FUZZ_CHECK(text.ends_with("\r\n"));
        m_last = command;
    }
    std::string ReceiveReply(int command) override {
        HYGRO_FUZZ_CHECK(command == m_last);
        if (m_replies.empty()) throw ECSmtp(400); // the server closed
        std::string r = std::move(m_replies.front());
        m_replies.pop_front();
        // As the client does: a reply counts once its final line is complete.
        const auto code = FinalReplyCode(r);
        if (!code) throw ECSmtp(408);
        if (*code != FindCommandEntry(command).valid_reply_code)
            throw ECSmtp(FindCommandEntry(command).error);
        return r;
    }
    std::string DigestUri() override { return "smtp/127.0.0.1"; }

  private:
    std::deque<std::string> m_replies;
    int m_last = -1;
};

bool IsHex32(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)fuzz::Scratch::Get();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Base64 both ways: what we encode decodes back, whatever we decode is bounded.
    const std::string decoded = base64_decode(bytes);
    HYGRO_FUZZ_CHECK(decoded.size() <= bytes.size() * 3 / 4 + 1);
    HYGRO_FUZZ_CHECK(base64_decode(base64_encode(bytes)) == bytes);
    HYGRO_FUZZ_CHECK(base64_decode(base64_encode(bytes) + "\r\n") == bytes);

    const std::string cram = CramMd5Response("user", "secret", decoded);
    HYGRO_FUZZ_CHECK(cram.starts_with("user ") && IsHex32(cram.substr(5)));
    HYGRO_FUZZ_CHECK(IsHex32(HmacMd5Hex(bytes, decoded)));
    try {
        const std::string text = DigestMd5Response("user", "secret", decoded, "0a1b2c3d", "smtp/127.0.0.1");
        HYGRO_FUZZ_CHECK(text.starts_with("charset=utf-8,username=\"user\""));
        HYGRO_FUZZ_CHECK(text.find(",qop=auth") != std::string::npos);
        std::string lower = decoded; // directive names match in any case
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        HYGRO_FUZZ_CHECK(lower.find("nonce") != std::string::npos);
    } catch (const ECSmtp& e) {
        HYGRO_FUZZ_CHECK(e.GetErrorNum() == 207);
    }

    if (size == 0) return 0;
    static const char* const kEhlo[] = {"250-AUTH LOGIN\r\n250 OK\r\n", "250-AUTH PLAIN\r\n250 OK\r\n",
                                        "250-AUTH CRAM-MD5\r\n250 OK\r\n",
                                        "250-AUTH DIGEST-MD5\r\n250 OK\r\n"};
    std::deque<std::string> replies;
    for (std::size_t from = 1; from <= size;) {
        const std::size_t end = std::min(bytes.find('\xFF', from), size);
        replies.emplace_back(bytes.substr(from, end - from));
        from = end + 1;
    }
    ScriptedServer server(std::move(replies));
    try {
        SmtpLogin(server, kEhlo[data[0] % 4], "user", "secret", "0a1b2c3d");
    } catch (const ECSmtp&) {
        // A refused or broken login is an error the client reports.
    }
    return 0;
}

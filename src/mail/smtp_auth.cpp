/*
 * Implements the SMTP client's login step and the Base64 and digest helpers it rests on. SmtpLogin
 * picks the first offered method in a fixed order and exchanges lines through an SmtpAuthChannel.
 * For CRAM-MD5 and DIGEST-MD5 it decodes the 334 challenge and builds the answer with HmacMd5Hex
 * or DigestMd5Response, both built on the MD5 class. While credential lines travel, an AuthFlag
 * guard sets the process-wide g_bFlagsAuthLogin and clears it on every way out.
 */
#include "mail/smtp_auth.h"

#include "mail/smtp.h"
#include "mail/smtp_protocol.h"
#include "settings/md5.h"

#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <openssl/rand.h>
#include <sys/socket.h>

namespace hygro {

std::atomic<int> g_bFlagsAuthLogin{0};

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::array<std::uint8_t, 16> Md5Raw(std::string_view data) {
    MD5 md5;
    md5.Update(data);
    return md5.Final();
}

std::string Md5Hex(std::string_view data) {
    return MD5::HexDigest(data);
}

// Views the digest bytes as text without copying, so the array must outlive the view; HmacMd5Hex
// declares its shortened key outside the if for that reason.
std::string_view AsText(const std::array<std::uint8_t, 16>& digest) {
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// The value of directive `name` in a DIGEST-MD5 challenge: comma-separated name=value
// pairs, the value a quoted string (with \ escapes) or a token (RFC 2831). Matching whole
// names keeps "nonce" from being read out of "cnonce" or out of another value. Absent:
// 207 when required, else empty; a quoted string never closed is 207.
std::string QuotedValue(std::string_view challenge, std::string_view name, bool required) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const auto trim = [&](std::string_view v) {
        while (!v.empty() && blank(v.front()))
            v.remove_prefix(1);
        while (!v.empty() && blank(v.back()))
            v.remove_suffix(1);
        return v;
    };
    const auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t k = 0; k < a.size(); ++k)
            if (std::tolower(static_cast<unsigned char>(a[k])) !=
                std::tolower(static_cast<unsigned char>(b[k])))
                return false;
        return true;
    };
    std::size_t i = 0;
    const std::size_t n = challenge.size();
    while (i < n) {
        if (blank(challenge[i]) || challenge[i] == ',') {
            ++i;
            continue;
        }
        const std::size_t keyStart = i;
        while (i < n && challenge[i] != '=' && challenge[i] != ',')
            ++i;
        const std::string_view key = trim(challenge.substr(keyStart, i - keyStart));
        if (i >= n || challenge[i] == ',') continue; // a name without a value
        ++i;                                         // '='
        while (i < n && blank(challenge[i]))
            ++i;
        std::string value;
        if (i < n && challenge[i] == '"') {
            ++i;
            while (i < n && challenge[i] != '"') {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value; a backslash as the very last character is kept.
                if (challenge[i] == '\\' && i + 1 < n) ++i;
                value += challenge[i++];
            }
            // Thrown whether or not this pair is the one sought, since the rest cannot be split
            // once a quote is left open.
            if (i >= n) throw ECSmtp(207);
            ++i; // the closing quote
        } else {
            const std::size_t valueStart = i;
            while (i < n && challenge[i] != ',')
                ++i;
            value = std::string(trim(challenge.substr(valueStart, i - valueStart)));
        }
        // Whole names compare without regard to case, so for cnonce="x",nonce="y" the search for
        // nonce skips cnonce by its length and returns y; the first match wins.
        if (same(key, name)) return value;
    }
    if (required) throw ECSmtp(207);
    return {};
}

// The Base64 challenge after "334 ".
std::string Challenge(const std::string& reply) {
    // Decodes from index 4, past the code and blank; base64_decode stops at the trailing CR LF,
    // and a reply of four characters or fewer gives an empty challenge.
    return reply.size() > 4 ? base64_decode(std::string_view(reply).substr(4)) : std::string();
}

// Sets the process-wide login flag for the traffic hook; back to 0 when the login ends.
class AuthFlag {
  public:
    AuthFlag() = default;
    AuthFlag(const AuthFlag&) = delete;
    AuthFlag& operator=(const AuthFlag&) = delete;
    // Runs on every way out of SmtpLogin, exceptions included, so the flag never stays at 1 or 2
    // once a login is over.
    ~AuthFlag() { g_bFlagsAuthLogin = 0; }
    void Set(int value) { g_bFlagsAuthLogin = value; }
};

// 128 random bits as lowercase hex: a cnonce nobody can foresee (RFC 2831 2.1.2).
std::string RandomCnonce() {
    std::array<unsigned char, 16> bytes{};
    // RAND_bytes returns 1 only on success; any other result throws 414 instead of using the
    // zeroed bytes.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw ECSmtp(414, "no random bytes");
    std::string hex;
    for (const unsigned char b : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

} // namespace

// Every three bytes become four characters: 4 input bytes give 8, matching the reserve (4+2)/3*4 =
// 8. A null pointer gives an empty string.
std::string base64_encode(const unsigned char* bytes, unsigned int in_len) {
    std::string out;
    if (!bytes) return out;
    out.reserve((in_len + 2) / 3 * 4);
    unsigned int i = 0;
    for (; i + 3 <= in_len; i += 3) {
        const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    const unsigned rest = in_len - i;
    if (rest > 0) {
        // A two-byte tail gives three characters and one '=', a one-byte tail two characters and
        // '=='; the missing low bits are zero.
        const unsigned v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<unsigned>(bytes.size()));
}

// Each alphabet character adds six bits to an accumulator, and whenever eight are pending the top
// eight become a byte: three characters before '=' give 18 bits, two bytes, and two bits dropped.
std::string base64_decode(std::string_view encoded) {
    std::string out;
    out.reserve(encoded.size() / 4 * 3);
    unsigned acc = 0;
    int bits = 0;
    for (const char c : encoded) {
        const int v = Base64Value(c);
        if (v < 0) break; // "=" included
        // At most 13 bits are ever pending, so the 24-bit mask loses none of them and keeps the
        // shift from overflowing.
        acc = (acc << 6 | static_cast<unsigned>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(acc >> bits & 0xFF);
        }
    }
    return out;
}

std::unique_ptr<unsigned char[]> CharToUnsignedChar(const char* strIn) {
    if (!strIn) return nullptr;
    const std::size_t n = std::strlen(strIn) + 1;
    try {
        auto out = std::make_unique_for_overwrite<unsigned char[]>(n);
        std::memcpy(out.get(), strIn, n);
        return out;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::string HmacMd5Hex(std::string_view key, std::string_view text) {
    std::array<std::uint8_t, 16> shortened{};
    // Per RFC 2104, a key longer than the 64-byte MD5 block is replaced by its raw digest; shorter
    // keys are zero-padded by the value-initialized pads.
    if (key.size() > 64) {
        shortened = Md5Raw(key);
        key = AsText(shortened);
    }
    std::array<char, 64> ipad{}, opad{};
    std::memcpy(ipad.data(), key.data(), key.size());
    std::memcpy(opad.data(), key.data(), key.size());
    for (std::size_t i = 0; i < 64; ++i) {
        ipad[i] = static_cast<char>(ipad[i] ^ 0x36);
        opad[i] = static_cast<char>(opad[i] ^ 0x5C);
    }
    // The inner hash covers key XOR ipad, then the text; the outer hash covers key XOR opad, then
    // the inner digest as raw bytes, not hex.
    MD5 inner;
    inner.Update({ipad.data(), ipad.size()});
    inner.Update(text);
    const auto innerDigest = inner.Final();
    MD5 outer;
    outer.Update({opad.data(), opad.size()});
    outer.Update(AsText(innerDigest));
    std::string hex;
    for (const std::uint8_t b : outer.Final()) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// The password is the HMAC key and the decoded challenge the text, so login u gives "u " and 32
// hex digits; SmtpLogin Base64-encodes this.
std::string CramMd5Response(std::string_view login, std::string_view password, std::string_view challenge) {
    std::string out(login);
    out += ' ';
    out += HmacMd5Hex(password, challenge);
    return out;
}

std::string DigestMd5Response(std::string_view login, std::string_view password, std::string_view challenge,
                              std::string_view cnonce, std::string_view digestUri) {
    // The nonce is required, the realm optional; without a realm A1 becomes login::password and no
    // realm field is sent.
    const std::string nonce = QuotedValue(challenge, "nonce", true);
    const std::string realm = QuotedValue(challenge, "realm", false);
    const std::string nc = "00000001";
    const std::string qop = "auth";

    std::string a1(login);
    a1 += ':';
    a1 += realm;
    a1 += ':';
    a1 += password;
    // HA1 hashes the raw MD5 of login:realm:password followed by :nonce:cnonce; HA2 covers
    // AUTHENTICATE: and the URI; the response joins HA1, nonce, nc, cnonce, qop and HA2 with
    // colons.
    std::string ha1Input(AsText(Md5Raw(a1)));
    ha1Input += ':' + nonce + ':';
    ha1Input += cnonce;
    const std::string ha1 = Md5Hex(ha1Input);
    const std::string ha2 = Md5Hex("AUTHENTICATE:" + std::string(digestUri));
    const std::string response =
        Md5Hex(ha1 + ':' + nonce + ':' + nc + ':' + std::string(cnonce) + ':' + qop + ':' + ha2);

    // Quoted again as they came: a quote or backslash inside is escaped.
    const auto quoted = [](std::string_view v) {
        std::string q = "\"";
        for (const char c : v) {
            if (c == '"' || c == '\\') q += '\\';
            q += c;
        }
        return q + '"';
    };
    std::string text = "charset=utf-8,username=" + quoted(login);
    if (!realm.empty()) text += ",realm=" + quoted(realm);
    text += ",nonce=" + quoted(nonce);
    text += ",nc=" + nc;
    text += ",cnonce=\"" + std::string(cnonce) + "\"";
    text += ",digest-uri=\"" + std::string(digestUri) + "\"";
    text += ",response=" + response;
    text += ",qop=" + qop;
    return text;
}

std::string DigestMd5Uri(int socket) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    // Only an IPv4 peer yields a URI; a negative or unconnected socket, or an IPv6 peer, throws
    // 208.
    if (socket < 0 || ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
        peer.ss_family != AF_INET)
        throw ECSmtp(208);
    char dotted[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
    if (!::inet_ntop(AF_INET, &in->sin_addr, dotted, sizeof dotted)) throw ECSmtp(208);
    return std::string("smtp/") + dotted;
}

void SmtpLogin(SmtpAuthChannel& channel, std::string_view ehloReply, const std::string& login,
               const std::string& password, std::string cnonce) {
    if (login.empty()) throw ECSmtp(204);
    if (password.empty()) throw ECSmtp(205);

    AuthFlag flag;
    try {
        if (IsKeywordSupported(ehloReply, "LOGIN")) {
            channel.SendCommand(command_AUTHLOGIN, "AUTH LOGIN\r\n");
            // The flag goes to 1 before each prompt is awaited and to 2 just before each
            // credential line, so only the Base64 login name and password are masked; it is 0
            // again before the 235 reply is read.
            flag.Set(1);
            channel.ReceiveReply(command_AUTHLOGIN);
            flag.Set(2);
            channel.SendCommand(command_USER, base64_encode(login) + "\r\n");
            flag.Set(1);
            channel.ReceiveReply(command_USER);
            flag.Set(2);
            channel.SendCommand(command_PASSWORD, base64_encode(password) + "\r\n");
            flag.Set(0);
            channel.ReceiveReply(command_PASSWORD);
        } else if (IsKeywordSupported(ehloReply, "PLAIN")) {
            // authzid NUL authcid NUL password: a "^" in either stays a "^".
            std::string token = login;
            // For login u and password p the token is the five bytes u, NUL, u, NUL, p: the login
            // is both authorization and authentication identity.
            token += '\0';
            token += login;
            token += '\0';
            token += password;
            flag.Set(2);
            channel.SendCommand(command_AUTHPLAIN, "AUTH PLAIN " + base64_encode(token) + "\r\n");
            flag.Set(0);
            channel.ReceiveReply(command_AUTHPLAIN);
        } else if (IsKeywordSupported(ehloReply, "CRAM-MD5")) {
            channel.SendCommand(command_AUTHCRAMMD5, "AUTH CRAM-MD5\r\n");
            // The answer is computed before the flag is raised, so only its sending counts as a
            // credential line.
            const std::string challenge = Challenge(channel.ReceiveReply(command_AUTHCRAMMD5));
            const std::string line = base64_encode(CramMd5Response(login, password, challenge)) + "\r\n";
            flag.Set(2);
            channel.SendCommand(command_PASSWORD, line);
            flag.Set(0);
            channel.ReceiveReply(command_PASSWORD);
        } else if (IsKeywordSupported(ehloReply, "DIGEST-MD5")) {
            channel.SendCommand(command_AUTHDIGESTMD5, "AUTH DIGEST-MD5\r\n");
            const std::string challenge = Challenge(channel.ReceiveReply(command_AUTHDIGESTMD5));
            if (cnonce.empty()) cnonce = RandomCnonce();
            const std::string text =
                DigestMd5Response(login, password, challenge, cnonce, channel.DigestUri());
            flag.Set(2);
            channel.SendCommand(command_DIGESTMD5, base64_encode(text) + "\r\n");
            flag.Set(0);
            channel.ReceiveReply(command_DIGESTMD5);
            // After the response the table expects another 334 under command_DIGESTMD5; an empty
            // line answers it, and the final 235 is awaited under command_PASSWORD.
            channel.SendCommand(command_PASSWORD, "\r\n");
            channel.ReceiveReply(command_PASSWORD);
        } else {
            throw ECSmtp(417);
        }
    } catch (const std::bad_alloc&) {
        // Only allocation failures are mapped, to 206; ECSmtp errors from the channel or helpers
        // pass through unchanged, and the flag is still reset as the exception leaves.
        throw ECSmtp(206);
    }
}

} // namespace hygro

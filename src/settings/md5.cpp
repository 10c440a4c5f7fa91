/*
 * Computes MD5 digests through OpenSSL's EVP interface, either for one whole file or for data fed
 * to an MD5 object. An object hashes its input through update or Update and is then closed with
 * finalize or Final; the constructors that take a FILE or a stream do both steps at once. Any
 * OpenSSL failure drops the context, so later input is ignored and the digest reads as sixteen
 * zero bytes. GetMd5 hashes a file on its own context and returns the digest as lowercase hex.
 */
#include "settings/md5.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <openssl/evp.h>
#include <vector>

namespace hygro {
namespace {

// Bytes read per chunk by update from a FILE or a stream.
constexpr std::size_t kPiece = 1024;

// Appends two lowercase hex digits per byte, high nibble first, giving 32 characters in all; the
// byte 0xA7 becomes "a7".
void AppendHex(std::string& out, const std::array<std::uint8_t, 16>& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (const std::uint8_t b : digest) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
}

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

struct EvpFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Misuse is reported on stderr and the caller then returns without changing any state.
void ReportMisuse(const char* what) {
    std::cerr << what << std::endl;
}

constexpr const char* kUpdateFinalized = "MD5::update:  Can't update a finalized digest!";

} // namespace

void MD5::CtxFree::operator()(evp_md_ctx_st* ctx) const {
    EVP_MD_CTX_free(ctx);
}

// If allocation or init fails, m_ctx stays null and every later Digest call does nothing.
MD5::MD5() : m_ctx(EVP_MD_CTX_new()) {
    if (m_ctx && EVP_DigestInit_ex(m_ctx.get(), EVP_md5(), nullptr) != 1) m_ctx.reset();
}

// These constructors hash the whole input and finalize, so the digest can be read at once.
MD5::MD5(std::FILE* file) : MD5() {
    update(file);
    finalize();
}

MD5::MD5(std::istream& stream) : MD5() {
    update(stream);
    finalize();
}

MD5::MD5(std::ifstream& stream) : MD5() {
    update(stream);
    finalize();
}

MD5::~MD5() = default;

// Empty input is skipped; a failed update drops the context, so the final digest is all zeros.
void MD5::Digest(const void* data, std::size_t size) {
    if (m_ctx && size > 0 && EVP_DigestUpdate(m_ctx.get(), data, size) != 1) m_ctx.reset();
}

// A context dropped after a failure is allocated again, so a restarted object can digest the next
// message.
void MD5::Restart() {
    m_finalized = false;
    m_digest.fill(0);
    if (!m_ctx) m_ctx.reset(EVP_MD_CTX_new());
    if (m_ctx && EVP_DigestInit_ex(m_ctx.get(), EVP_md5(), nullptr) != 1) m_ctx.reset();
}

void MD5::update(const unsigned char* input, unsigned int input_length) {
    if (m_finalized) {
        ReportMisuse(kUpdateFinalized);
        return;
    }
    if (input) Digest(input, input_length);
}

void MD5::update(std::FILE* file) {
    if (m_finalized) {
        ReportMisuse(kUpdateFinalized);
        return;
    }
    if (!file) return;
    unsigned char buf[kPiece];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0)
        Digest(buf, n);
}

void MD5::update(std::istream& stream) {
    if (m_finalized) {
        ReportMisuse(kUpdateFinalized);
        return;
    }
    char buf[kPiece];
    // A short last read sets failbit but still reports its bytes through gcount, so those bytes
    // are hashed before the loop ends.
    while (stream) {
        stream.read(buf, sizeof buf);
        const std::streamsize n = stream.gcount();
        if (n <= 0) break;
        Digest(buf, static_cast<std::size_t>(n));
    }
}

void MD5::update(std::ifstream& stream) {
    update(static_cast<std::istream&>(stream));
}

// On a dropped context or a failed final step the digest stays zeroed; it is marked finalized
// either way.
void MD5::finalize() {
    if (m_finalized) {
        ReportMisuse("MD5::finalize:  Already finalized this digest!");
        return;
    }
    m_digest.fill(0);
    unsigned int len = 0;
    if (m_ctx && (EVP_DigestFinal_ex(m_ctx.get(), m_digest.data(), &len) != 1 || len != m_digest.size()))
        m_digest.fill(0);
    m_finalized = true;
}

// Returns a 16-byte buffer that the caller owns, or nullptr before finalize.
std::unique_ptr<unsigned char[]> MD5::raw_digest() const {
    if (!m_finalized) {
        ReportMisuse("MD5::raw_digest:  Can't get digest if you haven't finalized the digest!");
        return nullptr;
    }
    auto out = std::make_unique<unsigned char[]>(m_digest.size());
    std::copy(m_digest.begin(), m_digest.end(), out.get());
    return out;
}

std::string MD5::hex_digest() const {
    if (!m_finalized) {
        ReportMisuse("MD5::hex_digest:  Can't get digest if you haven't finalized the digest!");
        return {};
    }
    std::string out;
    out.reserve(32);
    AppendHex(out, m_digest);
    return out;
}

void MD5::Update(std::string_view data) {
    if (m_finalized) {
        ReportMisuse(kUpdateFinalized);
        return;
    }
    Digest(data.data(), data.size());
}

// Because Restart clears the finalized flag, a following raw_digest or hex_digest call is reported
// as misuse.
std::array<std::uint8_t, 16> MD5::Final() {
    if (!m_finalized) finalize();
    const std::array<std::uint8_t, 16> digest = m_digest;
    // Start over so the object can digest the next message.
    Restart();
    return digest;
}

std::string MD5::HexDigest(std::string_view data) {
    MD5 md5;
    md5.Update(data);
    std::string out;
    out.reserve(32);
    AppendHex(out, md5.Final());
    return out;
}

// Returns 0 if the file cannot be opened, read or digested, leaving out as it was; returns 1 after
// appending 32 hex characters, so out is not cleared first.
int GetMd5(const std::filesystem::path& file, std::string& out) {
    const std::unique_ptr<std::FILE, FileClose> f(std::fopen(file.c_str(), "rb"));
    if (!f) return 0;
    const std::unique_ptr<EVP_MD_CTX, EvpFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return 0;

    // The file is digested as it is read: the same digest as reading it whole first.
    std::vector<char> buf(64 * 1024);
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) {
        if (EVP_DigestUpdate(ctx.get(), buf.data(), n) != 1) return 0;
    }
    if (std::ferror(f.get())) return 0; // for example a folder: opens, but cannot be read

    std::array<std::uint8_t, 16> digest{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != digest.size()) return 0;
    AppendHex(out, digest);
    return 1;
}

} // namespace hygro

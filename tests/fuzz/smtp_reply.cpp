// What an SMTP server answers: the final reply code is found in any bytes, never changes
// once the final line is complete, and the EHLO keyword check reads any reply safely.
#include "input_support.h"
#include "mail/smtp_protocol.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hygro;
    const std::string_view reply(reinterpret_cast<const char*>(data), size);

    const std::optional<int> code = FinalReplyCode(reply);
    if (code) {
        HYGRO_FUZZ_CHECK(*code >= 0 && *code <= 999);
        // More data after a complete reply never changes what it said.
        HYGRO_FUZZ_CHECK(FinalReplyCode(std::string(reply) + "500 later\r\n") == code);
        HYGRO_FUZZ_CHECK(reply.find("\r\n") != std::string_view::npos);
    } else {
        // An incomplete reply may still be completed by the rest of it.
        HYGRO_FUZZ_CHECK(FinalReplyCode(std::string(reply) + "\r\n250 OK\r\n").has_value());
    }
    // Every prefix of the reply is a piece the client may have seen first.
    for (std::size_t cut = 0; cut < reply.size(); cut += 1 + reply.size() / 8) {
        const auto early = FinalReplyCode(reply.substr(0, cut));
        if (early) HYGRO_FUZZ_CHECK(early == code);
    }

    for (const char* keyword : {"LOGIN", "PLAIN", "CRAM-MD5", "DIGEST-MD5", "STARTTLS", "AUTH", ""}) {
        const bool offered = IsKeywordSupported(reply, keyword);
        if (offered) HYGRO_FUZZ_CHECK(*keyword != '\0' && reply.size() > std::string_view(keyword).size());
    }
    // The keyword itself may come from the reply's own bytes.
    if (size > 1) (void)IsKeywordSupported(reply, reply.substr(size / 2));
    return 0;
}

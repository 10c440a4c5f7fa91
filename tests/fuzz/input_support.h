// What the outside-input fuzz targets share: one scratch folder per process (in RAM when
// /dev/shm exists), emptied before each input and removed at exit, and operator messages
// swallowed instead of printed for every rejected input.
#pragma once

#include "util/message_box.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace hygro::fuzz {

class Scratch {
  public:
    static Scratch& Get() {
        static Scratch s;
        return s;
    }
    const std::filesystem::path& Path() const { return m_path; }
    // Empties the folder so no input sees what an earlier one left.
    const std::filesystem::path& Fresh() {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(m_path, ec))
            std::filesystem::remove_all(e.path(), ec);
        return m_path;
    }

  private:
    Scratch() {
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string templ = (base / "hygro-fuzz-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        m_path = templ;
        // libFuzzer leaves through exit(), so static destructors run.
        SetMessageHandler([](const std::u16string&, MsgButtons) { return MsgAnswer::Ok; });
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::filesystem::path m_path;
};

// Profile text from fuzz bytes: UTF-16LE text (byte-order mark, even length) as it is,
// anything else read as one character per byte, so mutations change characters rather
// than halves of them.
inline std::string AsProfileBytes(std::string_view bytes) {
    if (bytes.size() % 2 == 0 && bytes.starts_with("\xFF\xFE")) return std::string(bytes);
    std::string out = "\xFF\xFE";
    for (const char c : bytes) {
        out += c;
        out += '\0';
    }
    return out;
}

// Aborts with a note when an invariant the code promises does not hold.
#define HYGRO_FUZZ_CHECK(cond)                                                                               \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);               \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

} // namespace hygro::fuzz

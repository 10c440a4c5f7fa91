// A fresh folder per test, removed afterwards.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace hygro::test {

// Each instance makes a new folder under the system temp directory and deletes it with everything
// inside when it goes.
class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        // The name joins two random_device draws, e.g. "hygro-test-" + "123" + "456".
        m_path = std::filesystem::temp_directory_path() /
                 ("hygro-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

  private:
    std::filesystem::path m_path;
};

// Reads in binary, 4096 bytes at a time. A file that cannot be opened gives an empty string.
inline std::string ReadFile(const std::filesystem::path& p) {
    std::string out;
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// Creates or truncates the file in binary; if it cannot be opened, nothing is written and nothing
// is reported.
inline void WriteFile(const std::filesystem::path& p, const std::string& data) {
    if (FILE* f = std::fopen(p.c_str(), "wb")) {
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
}

} // namespace hygro::test

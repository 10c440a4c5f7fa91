// hygrolog-sim started in the sensors' namespace of run_in_netns.sh, its output in a file;
// stopped (SIGTERM, then SIGKILL) on destruction.
#pragma once

#include "support/netns.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Declared here for posix_spawnp, so the simulator inherits the test process's own environment.
extern char** environ;

namespace hygro::test {

// Runs the program through nsenter in the network namespace of the process SimNetnsPid() returns,
// with stdout and stderr both in the log file. It holds a child pid that only its destructor
// reaps, so it cannot be copied.
class Simulator {
  public:
    // program defaults to $HYGROLOG_SIM.
    Simulator(const std::filesystem::path& log, const std::vector<std::string>& args,
              std::string program = {})
        : m_log(log) {
        // When neither the argument nor HYGROLOG_SIM gives a program, an empty string is passed on
        // as the program name.
        if (program.empty()) {
            const char* env = std::getenv("HYGROLOG_SIM");
            program = env ? env : "";
        }
        // With args {"--port", "5000"} the child's command line is: nsenter -t <pid> -n <program>
        // --port 5000.
        std::vector<std::string> argv = {"nsenter", "-t", std::to_string(SimNetnsPid()), "-n", program};
        argv.insert(argv.end(), args.begin(), args.end());
        // The pointers point into argv's strings, so argv must outlive the spawn call; the list
        // ends with nullptr, as exec-style argument lists must.
        std::vector<char*> raw;
        for (auto& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The log is truncated, so each Simulator's output starts empty; the dup2 below sends
        // stderr into the same file.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // nsenter is looked up on PATH; when the spawn fails, m_pid is -1, Started() is false and
        // the destructor does nothing.
        if (posix_spawnp(&m_pid, "nsenter", &actions, nullptr, raw.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Simulator() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // The child gets 300 polls of 10 ms, about 3 s, to exit after SIGTERM. After that SIGKILL
        // and a blocking waitpid still reap it.
        for (int i = 0; i < 300; ++i) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    bool Started() const { return m_pid > 0; }
    // The whole log is read again on each call, so counts include everything written so far.
    std::string Output() const { return ReadFile(m_log); }
    // Lines equal to `line` or, with prefix set, starting with it.
    int Count(const std::string& line, bool prefix = false) const {
        const std::string out = Output();
        int n = 0;
        std::size_t pos = 0;
        // The text is split on '\n' only, so a line ending in "\r" does not equal `line`. A last
        // line without a newline still counts, and a trailing newline adds no empty line: "a\nb\n"
        // gives "a" and "b".
        while (pos < out.size()) {
            std::size_t end = out.find('\n', pos);
            if (end == std::string::npos) end = out.size();
            const std::string_view l(out.data() + pos, end - pos);
            n += (prefix ? l.starts_with(line) : l == line) ? 1 : 0;
            pos = end + 1;
        }
        return n;
    }
    // Waits (bounded) until `line` was logged at least `atLeast` times.
    bool WaitFor(const std::string& line, int atLeast = 1, bool prefix = false,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) const {
        // The count is checked before the deadline, so a condition met exactly at the limit still
        // returns true. Each poll re-reads the file.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Count(line, prefix) < atLeast) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

  private:
    std::filesystem::path m_log;
    pid_t m_pid = -1;
};

} // namespace hygro::test

/*
 * Runs the export program at HYGROLOG_EXPORT_EXE as a child process against seeded history and
 * checks its exit status, standard output and standard error. Export spawns it with descriptors 1
 * and 2 sent to files in the temporary folder, waits for it, then reads both files back. Args puts
 * a data path and a fixed span ahead of each test's own options. The expected CSV is the same
 * seeded export file the library tests use, so the program must write the same bytes as
 * ExportCsvFile. Exit codes 2, 3 and 4 separate bad arguments, unknown sensors and unreadable
 * paths.
 */
#include "report_support.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn so the child inherits this process's environment, including the TZ the
// fixture set.
extern char** environ;

namespace hygro {
namespace {

// exit stays -1 when the spawn fails or the child does not end through a normal exit.
struct Outcome {
    int exit = -1;
    std::string out;
    std::string err;
};

class ExportCliTest : public ::testing::Test {
  protected:
    test::TzGuard m_tz{"Europe/Berlin"}; // the child inherits TZ
    test::TempDir m_dir;
    std::filesystem::path m_data = m_dir.path() / "data";
    // Declared after m_data, which gives the folder SeedHistory fills.
    std::vector<ExportSensor> m_sensors = test::SeedHistory(m_data);

    Outcome Export(const std::vector<std::string>& args) const {
        const auto outPath = m_dir.path() / "stdout";
        const auto errPath = m_dir.path() / "stderr";
        // The first entry is both the path given to posix_spawn and the child's argv[0].
        std::vector<std::string> all{HYGROLOG_EXPORT_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // a.data() gives writable pointers into the strings in all, which outlive the spawn. POSIX
        // requires the list to end in a null pointer.
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // These opens run in the child before exec and replace its stdout and stderr. O_TRUNC
        // matters because every call reuses the same two paths.
        posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Outcome run;
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        EXPECT_EQ(rc, 0) << argv[0];
        // No child was started, so there is nothing to wait for. The Outcome keeps exit -1 and
        // empty texts.
        if (rc != 0) return run;
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        // A child killed by a signal gives -1, which matches no expected code.
        run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = test::ReadFile(outPath);
        run.err = test::ReadFile(errPath);
        return run;
    }

    // The options in more come after the defaults. A repeated --to, as in the cold-room test, must
    // override the default one. --from carries seconds, while --to is a bare date.
    std::vector<std::string> Args(std::vector<std::string> more) const {
        std::vector<std::string> args{"--data-path",         m_data.string(), "--from",
                                      "2025-12-31 23:59:55", "--to",          "2026-12-31"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
};

// Every path below a folder with its bytes (folders with none).
std::vector<std::pair<std::string, std::string>> Tree(const std::filesystem::path& folder) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        out.emplace_back(e.path().string(), e.is_regular_file() ? test::ReadFile(e.path()) : "");
    // Sorting makes two snapshots equal whatever order the directory walk took.
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(ExportCliTest, WritesTheSeededExportToStdoutAndToAFile) {
    const std::string want = test::ReadFile(test::SeededExportPath());
    ASSERT_FALSE(want.empty());
    const auto before = Tree(m_data);
    const Outcome all = Export(Args({"--all"}));
    EXPECT_EQ(all.exit, 0) << all.err;
    EXPECT_EQ(all.out, want);
    EXPECT_EQ(all.err, "");

    const auto file = m_dir.path() / "out.csv";
    const Outcome toFile =
        Export(Args({"--all", "-o", file.string(), "--settings", (m_data / "Settings.ini").string()}));
    EXPECT_EQ(toFile.exit, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(test::ReadFile(file), want);
    // The data folder and the settings file are only read: no log, no checksum, nothing new.
    EXPECT_EQ(Tree(m_data), before);
}

TEST_F(ExportCliTest, OneSensorByNameOrNumber) {
    const std::string want = test::ReadFile(test::SeededExportPath());
    // header is the first line with its CRLF.
    const std::string header = want.substr(0, want.find("\r\n") + 2);
    // labRows runs from the first row dated 2026-06-15 to the end, so the seeded file must list
    // the Lab sensor last, starting on that date.
    const std::string labRows = want.substr(want.find("\r\n2026-06-15") + 2);
    // The sensor may be chosen by its name "Lab" or by its number 7. Both must give the same
    // output.
    for (const std::string sensor : {"Lab", "7"}) {
        const Outcome r = Export(Args({"--sensor", sensor}));
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, header + labRows) << sensor;
    }
    // The name with a comma and quotes must match exactly and comes back CSV-quoted. With --from
    // at 23:59:55 and the later --to at 00:00:09, exactly two rows fall in the span.
    const Outcome cold = Export(Args({"--sensor", "Kühlraum, \"Nord\"", "--to", "2026-01-01 00:00:09"}));
    EXPECT_EQ(cold.exit, 0) << cold.err;
    EXPECT_EQ(cold.out,
              header +
                  "2025-12-31T23:59:59+01:00,3,\"Kühlraum, \"\"Nord\"\"\",,-5.1,,humidity invalid\r\n"
                  "2026-01-01T00:00:09+01:00,3,\"Kühlraum, \"\"Nord\"\"\",45.0,,,temperature invalid\r\n");
}

TEST_F(ExportCliTest, BadArgumentsUnknownSensorsAndUnreadablePaths) {
    const std::string data = m_data.string();
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string message; // part of what stderr says
    };
    // Exit 2 covers missing, conflicting or unknown options, a missing value, impossible dates
    // (month 13, February 29 in 2026, hour 25), a date in another format and a span whose end
    // comes first. Exit 3 is a sensor that isn't found. Exit 4 is a data path or settings file
    // that can't be read. None may print to stdout.
    const Case cases[] = {
        {{}, 2, "--data-path is missing"},
        {{"--data-path", data, "--all", "--from", "2026-01-01"}, 2, "--from and --to"},
        {{"--data-path", data, "--from", "2026-01-01", "--to", "2026-01-02"}, 2, "--sensor NAME or --all"},
        {{"--data-path", data, "--all", "--sensor", "Lab", "--from", "2026-01-01", "--to", "2026-01-02"},
         2,
         "--sensor NAME or --all"},
        {{"--data-path", data, "--all", "--from", "2026-13-01", "--to", "2026-12-31"}, 2, "'2026-13-01'"},
        {{"--data-path", data, "--all", "--from", "2026-02-29", "--to", "2026-12-31"}, 2, "'2026-02-29'"},
        {{"--data-path", data, "--all", "--from", "2026-01-01 25:00", "--to", "2026-12-31"}, 2, "25:00"},
        {{"--data-path", data, "--all", "--from", "01.01.2026", "--to", "2026-12-31"}, 2, "01.01.2026"},
        {{"--data-path", data, "--all", "--from", "2026-02-01", "--to", "2026-01-31"}, 2, "before"},
        {{"--data-path", data, "--all", "--from"}, 2, "--from needs a value"},
        {{"--data-path", data, "--all", "--verbose"}, 2, "'--verbose'"},
        {{"--data-path", data, "--sensor", "Attic", "--from", "2026-01-01", "--to", "2026-01-02"},
         3,
         "no sensor 'Attic'"},
        {{"--data-path", data, "--sensor", "Found", "--from", "2026-01-01", "--to", "2026-01-02"},
         3,
         "no sensor 'Found'"},
        {{"--data-path", (m_dir.path() / "none").string(), "--all", "--from", "2026-01-01", "--to",
          "2026-01-02"},
         4,
         "cannot read the data path"},
        {{"--data-path", data, "--settings", (m_dir.path() / "none.ini").string(), "--all", "--from",
          "2026-01-01", "--to", "2026-01-02"},
         4,
         "cannot read the settings file"},
    };
    for (const Case& c : cases) {
        const Outcome r = Export(c.args);
        std::string line;
        // Rebuilds the command line so that a failing case can be told apart in the message.
        for (const std::string& a : c.args)
            line += a + " ";
        EXPECT_EQ(r.exit, c.exit) << line << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << line << r.err;
        EXPECT_EQ(r.out, "") << line;
    }
    // --help exits 0 and prints its text, which includes the exit status section, to stdout rather
    // than stderr.
    const Outcome help = Export({"--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("Exit status"), std::string::npos);
}

} // namespace
} // namespace hygro

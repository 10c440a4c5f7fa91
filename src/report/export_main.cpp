// hygrolog-export: a sensor's (or every sensor's) stored readings as CSV.
#include "db/sensor_row.h"
#include "db/wifi_sensor_db.h"
#include "report/csv_export.h"
#include "settings/device_list.h"
#include "settings/global_member.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace hygro {
namespace {

namespace fs = std::filesystem;

// Process exit codes, matching the exit status list in kHelp; 130 follows the shell convention of
// 128 plus the number of SIGINT.
enum Exit { kOk = 0, kFailed = 1, kUsage = 2, kUnknownSensor = 3, kUnreadable = 4, kCancelled = 130 };

constexpr char kHelp[] =
    "Usage: hygrolog-export --data-path DIR (--sensor NAME | --all) --from TIME --to TIME\n"
    "                       [--settings FILE] [-o FILE]\n"
    "\n"
    "Writes the readings stored under DIR between two local times as CSV (RFC 4180,\n"
    "UTF-8, CRLF), one sensor after the other, to standard output or to FILE.\n"
    "\n"
    "  --data-path DIR   the station's data folder (the sensors' history folders)\n"
    "  --sensor NAME     the sensor of that name (or, when no name matches, of that number)\n"
    "  --all             every sensor of the device list that has a folder\n"
    "  --from TIME       first local time, \"YYYY-MM-DD[ hh:mm[:ss]]\" (T may stand for the\n"
    "                    blank); a missing time of day is 00:00:00\n"
    "  --to TIME         last local time, included; a missing part runs to the end of the\n"
    "                    day or minute (\"2026-03-29\" is up to 23:59:59)\n"
    "  --settings FILE   the station's settings file with the device list; by default\n"
    "                    DIR/Settings.ini, else <base>/Veltrix/Hygrolog/Settings.ini (base:\n"
    "                    $HYGROLOG_HOME, $XDG_DATA_HOME or ~/.local/share). It is only read:\n"
    "                    nothing is created or written, and its checksum is not checked.\n"
    "  -o FILE           write FILE, replaced only once the export is complete\n"
    "  -h, --help        this text\n"
    "\n"
    "Columns: time,sensor_number,sensor_name,humidity_percent,temperature_celsius,\n"
    "dew_point_celsius,valid. time is ISO 8601 with the offset from UTC (TZ). valid is\n"
    "true, false, \"humidity invalid\" or \"temperature invalid\"; an invalid value's field\n"
    "is empty.\n"
    "\n"
    "Exit status: 0 done, 1 the output could not be written, 2 bad arguments, 3 unknown\n"
    "sensor, 4 unreadable data path or settings file, 130 interrupted (no -o FILE left).\n";

// Written only by OnSignal; volatile sig_atomic_t makes the handler's write visible to the cancel
// check, which ReadHistory polls before each month and each hour file.
volatile std::sig_atomic_t g_stop = 0;

// Only sets the flag, because a signal handler may do nothing but async-signal-safe work. The
// export then ends through its Cancelled status.
void OnSignal(int) {
    g_stop = 1;
}

// Prints the message to stderr with the program prefix and returns code, so callers can write
// return Fail(...). Only usage errors add the pointer to --help.
int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "hygrolog-export: %s\n", message.c_str());
    if (code == kUsage) std::fputs("Try 'hygrolog-export --help'.\n", stderr);
    return code;
}

// Reads exactly n decimal digits of s, starting at position at, into out. Returns false when s is
// too short or a character is not a digit. Example: Digits("2026-03", 5, 2, m) sets m to 3.
bool Digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// "YYYY-MM-DD[ hh:mm[:ss]]"; an end time fills what is missing up to the end of the day
// or minute.
std::optional<LocalDateTime> ParseTime(std::string_view s, bool end) {
    // For an end time the defaults are 23:59:59, so a date alone covers its whole day, and seconds
    // stay 59 when only hh:mm is given. Example: "2026-03-29 14:05" becomes 14:05:59 for --to and
    // 14:05:00 for --from.
    int y = 0, mo = 0, d = 0, h = end ? 23 : 0, mi = end ? 59 : 0, sec = end ? 59 : 0;
    // Each index is read only after a size check earlier in the same condition has shown that it
    // exists; Digits checks its own bounds.
    if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
        !Digits(s, 8, 2, d))
        return std::nullopt;
    if (s.size() > 10) {
        if ((s[10] != ' ' && s[10] != 'T') || !Digits(s, 11, 2, h) || s.size() < 16 || s[13] != ':' ||
            !Digits(s, 14, 2, mi))
            return std::nullopt;
        if (s.size() > 16) {
            // With seconds the text must be exactly 19 characters; anything longer, or a different
            // separator, is refused.
            if (s.size() != 19 || s[16] != ':' || !Digits(s, 17, 2, sec)) return std::nullopt;
        } else if (!end) {
            sec = 0;
        }
    }
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Calendar check that allows February 29 only in leap years (2024-02-29 passes, 2025-02-29
    // fails); years before 1970 are refused.
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > (mo == 2 && IsLeap(y) ? 29 : kDays[mo - 1]) || h > 23 ||
        mi > 59 || sec > 59)
        return std::nullopt;
    LocalDateTime t;
    t.wYear = static_cast<std::uint16_t>(y);
    t.wMonth = static_cast<std::uint16_t>(mo);
    t.wDay = static_cast<std::uint16_t>(d);
    t.wHour = static_cast<std::uint16_t>(h);
    t.wMinute = static_cast<std::uint16_t>(mi);
    t.wSecond = static_cast<std::uint16_t>(sec);
    return t;
}

// Compares field by field from year down to second, so the day of week and milliseconds play no
// part.
bool Before(const LocalDateTime& a, const LocalDateTime& b) {
    const auto key = [](const LocalDateTime& t) {
        return std::tuple(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    };
    return key(a) < key(b);
}

// The station's settings store on a given file, read only: InitSettingsFile would
// create the folder and the file.
class SettingsReader : public CGlobalMember {
  public:
    explicit SettingsReader(fs::path file) { m_settingsPath = std::move(file); }
};

// Filled by the argument loop in Run. Empty paths and unset times mean an option was not given,
// and the checks after the loop turn that into usage errors.
struct Options {
    fs::path dataPath;
    fs::path settings;
    fs::path output;
    std::string sensor;
    bool all = false;
    std::optional<LocalDateTime> from, to;
};

// Uses access, so it checks read permission for the real user and not only that the file exists.
bool Readable(const fs::path& p) {
    return ::access(p.c_str(), R_OK) == 0;
}

// Settings.ini in the data folder wins when it is readable. Otherwise the per-user path under
// DefaultBaseFolder is used. When there is no base folder, the path beside the data is returned
// anyway, and Run then reports it as unreadable.
fs::path DefaultSettings(const fs::path& dataPath) {
    const fs::path beside = dataPath / "Settings.ini";
    if (Readable(beside)) return beside;
    const fs::path base = CGlobalMember::DefaultBaseFolder();
    return base.empty() ? beside : base / "Veltrix" / "Hygrolog" / "Settings.ini";
}

// Parses and checks the arguments, loads the device list from the settings file, picks the
// sensors, installs the signal handlers and runs the export. Every early return goes through Fail
// with an exit code.
int Run(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Help is printed as soon as it is seen, before any later arguments are checked.
        if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            return kOk;
        }
        if (a == "--all") {
            o.all = true;
            continue;
        }
        const bool takesValue = a == "--data-path" || a == "--sensor" || a == "--from" || a == "--to" ||
                                a == "--settings" || a == "-o";
        if (!takesValue) return Fail(kUsage, "unknown argument '" + std::string(a) + "'");
        // A value option at the end of the list is a usage error. Otherwise the next argument
        // becomes the value, even when it starts with a dash.
        if (i + 1 >= argc) return Fail(kUsage, std::string(a) + " needs a value");
        const std::string_view v = argv[++i];
        if (a == "--data-path") {
            o.dataPath = v;
        } else if (a == "--sensor") {
            o.sensor = v;
        } else if (a == "--settings") {
            o.settings = v;
        } else if (a == "-o") {
            o.output = v;
        } else {
            // --from and --to share the parser and differ only in the end flag.
            const bool end = a == "--to";
            const auto t = ParseTime(v, end);
            if (!t)
                return Fail(kUsage,
                            std::string(a) + ": '" + std::string(v) + "' is no YYYY-MM-DD[ hh:mm[:ss]]");
            (end ? o.to : o.from) = t;
        }
    }
    if (o.dataPath.empty()) return Fail(kUsage, "--data-path is missing");
    // Exactly one of the two is required: this comparison fails when both are given or neither is.
    if (o.all == !o.sensor.empty()) return Fail(kUsage, "give either --sensor NAME or --all");
    if (!o.from || !o.to) return Fail(kUsage, "--from and --to are both needed");
    // Equal from and to times are allowed and select a single second.
    if (Before(*o.to, *o.from)) return Fail(kUsage, "--to is before --from");
    // A -o path that ends in a separator has no file name, so it is refused before any file is
    // created.
    if (o.output.empty() == false && o.output.filename().empty()) return Fail(kUsage, "-o names no file");

    std::error_code ec;
    // The data folder must be searchable as well as readable (X_OK), because the reader descends
    // into year, month and day folders. ec only keeps is_directory from throwing.
    if (!fs::is_directory(o.dataPath, ec) || ::access(o.dataPath.c_str(), R_OK | X_OK) != 0)
        return Fail(kUnreadable, "cannot read the data path " + o.dataPath.string());
    if (o.settings.empty()) o.settings = DefaultSettings(o.dataPath);
    if (!fs::is_regular_file(o.settings, ec) || !Readable(o.settings))
        return Fail(kUnreadable, "cannot read the settings file " + o.settings.string());

    // These calls must all run before the loop below, because the sensors are read back from db
    // there.
    SettingsReader settings(o.settings);
    settings.ReadSensorListInfo();
    CWiFiSensorDatabase db;
    db.InitAllDB();
    CDeviceList list(db, settings);
    list.AddValueToDB();

    std::vector<ExportSensor> known;
    // Entries with an empty folder are left out, so --all and the name lookup see only sensors
    // that have a history folder. That folder is placed under the data path.
    for (int i = 0; i < db.TotalCount(); ++i) {
        const std::string folder = GetSensorFolder(db, i);
        if (!folder.empty())
            known.push_back({GetSensorNumber(db, i), GetSensorName(db, i), o.dataPath / folder});
    }
    std::vector<ExportSensor> chosen;
    if (o.all) {
        chosen = known;
    } else {
        // Names are tried first; only when no name matches is the argument compared with sensor
        // numbers, so a sensor named "3" wins over sensor number 3.
        for (const ExportSensor& s : known)
            if (s.name == o.sensor) chosen.push_back(s);
        if (chosen.empty())
            for (const ExportSensor& s : known)
                if (std::to_string(s.number) == o.sensor) chosen.push_back(s);
        // Two sensors with the same name, or the same number, are refused rather than both
        // exported.
        if (chosen.size() > 1)
            return Fail(kUnknownSensor, "more than one sensor is called '" + o.sensor + "'");
        if (chosen.empty()) {
            std::string names;
            // The error lists every known name in quotes, separated by commas, so the user can see
            // which names are valid.
            for (const ExportSensor& s : known)
                names += (names.empty() ? "" : ", ") + ("'" + s.name + "'");
            return Fail(kUnknownSensor, "no sensor '" + o.sensor + "' in " + o.settings.string() +
                                            (names.empty() ? " (it lists none)" : " (known: " + names + ")"));
        }
    }

    // Handlers are installed only after all checks, so an interrupt before this point ends the
    // process the default way. sa_flags stays 0, so an interrupted write can return EINTR, which
    // WriteAll retries.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    ReadControl control;
    // Only cancellation is set; there is no progress callback, so nothing is printed while the
    // export runs.
    control.cancelled = [] { return g_stop != 0; };

    // Without -o the CSV goes to standard output as it is produced, so a cancelled or failed run
    // can leave partial output there. With -o, the temporary-file path applies.
    const ExportResult r = o.output.empty() ? ExportCsv(STDOUT_FILENO, chosen, *o.from, *o.to, control)
                                            : ExportCsvFile(o.output, chosen, *o.from, *o.to, control);
    switch (r.status) {
    case ExportStatus::Done:
        return kOk;
    case ExportStatus::Cancelled:
        return Fail(kCancelled, "interrupted");
    case ExportStatus::Failed:
        break;
    }
    // The error text holds the errno message of the step that failed.
    return Fail(kFailed, r.error);
}

} // namespace
} // namespace hygro

int main(int argc, char** argv) {
    return hygro::Run(argc, argv);
}

/*
 * Turns the hygrolog-sim argument list into Options, or into an error message for a bad command
 * line. ParseOptions reads the arguments once, checks each value on its own, and collects the
 * results in a Raw. Build then applies the rules that involve several options, lays out the
 * sensors, and attaches faults, fixed readings and script lines to them by serial. Every parser
 * reports failure by throwing the internal Error, and only ParseOptions catches it, so callers see
 * failures only in ParseResult::error. Script files are opened in Build, after every argument has
 * been read.
 */
#include "options.h"

#include "protocol.h"

#include <arpa/inet.h>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <tuple>

namespace hygrosim {
namespace {

// One --sensor value. The address is in network byte order, as ParseSensorAddress returns it. The
// serial is empty when the value had no ",SERIAL"; Build then numbers that sensor by its position.
struct SensorArg {
    in_addr_t address;
    std::optional<std::uint32_t> serial;
};

// A --fault that has passed ParseFault. kind is the name without "=N", n is set only for kinds
// that accept a count, and outage is set only for kind "outage". text is the whole argument, kept
// so that Build can quote it in errors.
struct FaultArg {
    std::uint32_t serial;
    std::string kind;
    std::optional<unsigned> n;
    std::optional<Outage> outage;
    std::string text;
};

// Everything the command line gave, before the rules that span options are checked. Faults, fixed
// readings and script paths are keyed by serial only, because the sensors do not exist until Build
// lays them out.
struct Raw {
    std::vector<SensorArg> sensors;
    std::optional<unsigned> count;
    std::optional<in_addr_t> firstAddress;
    std::optional<std::uint32_t> firstSerial;
    std::vector<FaultArg> faults;
    std::vector<std::pair<std::uint32_t, Reading>> fixed;
    std::vector<std::string> scripts;
    // Filled directly by the rogue options; address stays 0 until --rogue is given, and Build
    // relies on that to detect a missing --rogue.
    Rogue rogue;
    bool rogueOptions = false; // any of the options that need --rogue
};

// Parses the whole string as a decimal T of at most max. An empty string, a leading sign, trailing
// text, overflow of T and a value above max all give nullopt. For example "12x" stops at 'x' and
// fails the end check, and "70000" for a uint16_t fails with an error code.
template <typename T> std::optional<T> ParseUnsigned(std::string_view s, T max) {
    T value{};
    if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size() || value > max) return std::nullopt;
    return value;
}

// Accepts a finite decimal within +-kMaxValue, such as "+45.6" or "-3". A lone "+" becomes empty
// after the prefix is removed and is rejected. "inf" and "nan" parse but fail isfinite, and "1000"
// fails the range check.
std::optional<double> ParseValue(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1); // from_chars refuses a leading '+'
    double value{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(value) ||
        std::fabs(value) > kMaxValue)
        return std::nullopt;
    return value;
}

std::optional<in_addr_t> ParseSensorAddress(const std::string& s) {
    in_addr a{};
    if (inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
    const std::uint32_t h = ntohl(a.s_addr);
    if (h == 0 || h == 0xFFFFFFFFu || (h >> 28) == 0xE) return std::nullopt;
    return a.s_addr;
}

// Wraps the text in single quotes for error messages, without escaping quotes that are already in
// it.
std::string Quote(std::string_view s) {
    return "'" + std::string(s) + "'";
}

// Thrown by every parser below and caught only in ParseOptions, which copies message into
// ParseResult::error.
struct Error {
    std::string message;
};

// "A.B.C.D:PORT" with a unicast address and a port 1..65535.
std::optional<Endpoint> ParseTarget(std::string_view s) {
    // The first colon ends the address part. A second colon is left in the port text, where
    // ParseUnsigned rejects it.
    const auto colon = s.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto address = ParseSensorAddress(std::string(s.substr(0, colon)));
    auto port = ParseUnsigned<std::uint16_t>(s.substr(colon + 1), 65535);
    if (!address || !port || *port == 0) return std::nullopt;
    return Endpoint{*address, *port};
}

// "A.B.C.D:PORT,N" for the TCP rogue options.
std::pair<Endpoint, unsigned> ParseTargetCount(const std::string& name, const std::string& v) {
    const auto comma = v.rfind(',');
    std::optional<Endpoint> target;
    std::optional<unsigned> n;
    if (comma != std::string::npos) {
        target = ParseTarget(std::string_view(v).substr(0, comma));
        n = ParseUnsigned<unsigned>(std::string_view(v).substr(comma + 1), kMaxRogueSockets);
    }
    // Both a bad target and a count of 0 give the same message. The count is already capped at
    // kMaxRogueSockets by ParseUnsigned.
    if (!target || !n || *n == 0)
        throw Error{name + " " + Quote(v) + ": expected STATION:PORT,N with N 1.." +
                    std::to_string(kMaxRogueSockets)};
    return {*target, *n};
}

// Checks a whole number in min..max and throws otherwise. For example "--flood-rate 0" has min 1
// and fails with "must be 1..100000".
unsigned ParseBounded(const std::string& name, const std::string& v, unsigned min, unsigned max) {
    auto n = ParseUnsigned<unsigned>(v, max);
    if (!n || *n < min)
        throw Error{name + " " + Quote(v) + ": must be " + std::to_string(min) + ".." + std::to_string(max)};
    return *n;
}

// Splits "H,T" at the first comma, so "45.6,23.4" becomes Reading{45.6, 23.4}. A second comma
// stays in the temperature text, which ParseValue then rejects.
std::optional<Reading> ParsePair(std::string_view s) {
    const auto comma = s.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto h = ParseValue(s.substr(0, comma));
    auto t = ParseValue(s.substr(comma + 1));
    if (!h || !t) return std::nullopt;
    return Reading{*h, *t};
}

// Checks the syntax SERIAL:KIND[=N] and appends a FaultArg to raw.faults. Whether a sensor with
// that serial exists is checked later, in Build.
void ParseFault(const std::string& v, Raw& raw) {
    const std::string bad = "--fault " + Quote(v) + ": ";
    const auto colon = v.find(':');
    if (colon == std::string::npos) throw Error{bad + "expected SERIAL:KIND[=N]"};
    auto serial = ParseUnsigned<std::uint32_t>(std::string_view(v).substr(0, colon), kMaxSerial);
    if (!serial) throw Error{bad + "SERIAL must be 0.." + std::to_string(kMaxSerial)};
    std::string kind = v.substr(colon + 1);
    // Every kind that begins with "outage" comes here, so "outagex" fails with the outage message
    // rather than "unknown kind".
    if (kind.starts_with("outage")) {
        // outage=UP/DOWN, both whole seconds >= 1.
        const std::string_view timing = std::string_view(kind).substr(6);
        const auto slash = timing.find('/');
        std::optional<unsigned> up, down;
        if (timing.starts_with("=") && slash != std::string_view::npos) {
            // timing begins with '=' at index 0, so UP runs from index 1 up to the slash. For
            // "outage=5/10" timing is "=5/10", the slash is at 2, UP is "5" and DOWN is "10".
            up = ParseUnsigned<unsigned>(timing.substr(1, slash - 1), 86400u);
            down = ParseUnsigned<unsigned>(timing.substr(slash + 1), 86400u);
        }
        if (!up || !down || *up == 0 || *down == 0)
            throw Error{bad + "outage needs =UP/DOWN, seconds 1..86400"};
        raw.faults.push_back({*serial, "outage", std::nullopt, Outage{*up, *down}, v});
        return;
    }
    // An "=N" is parsed for any kind and cut off the name. The two sets below then decide whether
    // the kind may carry it.
    std::optional<unsigned> n;
    if (const auto eq = kind.find('='); eq != std::string::npos) {
        n = ParseUnsigned<unsigned>(std::string_view(kind).substr(eq + 1), 1000000000u);
        if (!n) throw Error{bad + "N must be a whole number"};
        kind.resize(eq);
    }
    static const std::set<std::string> plain = {"silent",    "malformed",   "split",      "error-values",
                                                "no-search", "old-version", "short-reply"};
    static const std::set<std::string> counted = {"silent-after", "reconnect-every"};
    // Plain kinds must not have "=N"; counted kinds must have it.
    if (plain.count(kind)) {
        if (n) throw Error{bad + kind + " takes no =N"};
    } else if (counted.count(kind)) {
        if (!n) throw Error{bad + kind + " needs =N"};
        // silent-after=0 is accepted and makes the sensor silent from its first poll.
        // reconnect-every=0 is refused.
        if (kind == "reconnect-every" && *n == 0) throw Error{bad + "reconnect-every needs N >= 1"};
    } else {
        throw Error{bad + "unknown kind " + Quote(kind) + " (see --help)"};
    }
    raw.faults.push_back({*serial, kind, n, std::nullopt, v});
}

// Appends one (serial, reading) pair to out for each data line, in file order. Text after '#' is
// dropped, blank lines are skipped, and any other line must have exactly three fields.
void ReadScript(const std::string& path, std::vector<std::pair<std::uint32_t, Reading>>& out) {
    std::ifstream in(path);
    if (!in) throw Error{"--script " + Quote(path) + ": cannot open"};
    std::string line;
    // Every line is counted, including comments and blank lines, so the numbers in messages match
    // the file.
    for (int number = 1; std::getline(in, line); ++number) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream fields(line);
        std::string serial, h, t, extra;
        if (!(fields >> serial)) continue;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        // Reading a fourth field succeeds only when the line has one, and that makes the line an
        // error.
        if (!(fields >> h >> t) || (fields >> extra))
            throw Error{where + "expected SERIAL HUMIDITY TEMPERATURE"};
        auto s = ParseUnsigned<std::uint32_t>(serial, kMaxSerial);
        auto hv = ParseValue(h);
        auto tv = ParseValue(t);
        if (!s) throw Error{where + "bad serial " + Quote(serial)};
        if (!hv || !tv) throw Error{where + "values must be numbers within +-999.9"};
        out.push_back({*s, Reading{*hv, *tv}});
    }
}

// Takes base with help, quiet, seed and duration already set, and returns it with the rogue and
// the sensors filled in. Any rule that is broken throws Error.
Options Build(const Raw& raw, Options base) {
    if (!raw.sensors.empty() && raw.count) throw Error{"give either --sensor or --count, not both"};
    if (!raw.count && (raw.firstAddress || raw.firstSerial))
        throw Error{"--first-address and --first-serial go with --count"};
    const Rogue& r = raw.rogue;
    // True when the rogue has some work to do. Flood tuning options alone do not count as work.
    const bool rogueActs = !r.floodTo.empty() || r.idleTo || r.vanishTo;
    if (raw.rogueOptions && r.address == 0)
        throw Error{"--flood-*, --tcp-idle and --tcp-vanish need --rogue"};
    if (r.address != 0 && !rogueActs) throw Error{"--rogue needs --flood-to, --tcp-idle or --tcp-vanish"};
    // Sensors may be left out only when the rogue has work to do.
    if (raw.sensors.empty() && !raw.count && !rogueActs)
        throw Error{"no sensors: give --sensor ADDRESS or --count N"};
    base.rogue = r;

    // Without --count this is always 1001, because --first-serial without --count was refused
    // above.
    const std::uint32_t firstSerial = raw.firstSerial.value_or(1001);
    if (raw.count) {
        // inet_addr returns network byte order, so ntohl converts the address so that it can be
        // incremented as a number. The default first address is 198.18.0.2.
        const std::uint32_t first = ntohl(raw.firstAddress.value_or(inet_addr("198.18.0.2")));
        if (std::uint64_t{first} + *raw.count - 1 > 0xFFFFFFFEull)
            throw Error{"--count runs past the last address"};
        // For example, --first-serial 999500 with --count 600 would end at 1000099, which is above
        // kMaxSerial, so it is refused.
        if (std::uint64_t{firstSerial} + *raw.count - 1 > kMaxSerial)
            throw Error{"--count runs past serial " + std::to_string(kMaxSerial)};
        for (unsigned i = 0; i < *raw.count; ++i)
            base.sensors.push_back({htonl(first + i), firstSerial + i, {}, {}, {}});
    } else {
        for (std::size_t i = 0; i < raw.sensors.size(); ++i) {
            // A sensor without a serial is numbered by its index among all --sensor options, not
            // only among those without one. So "--sensor A,5 --sensor B" gives B the serial 1002.
            const std::uint64_t serial = raw.sensors[i].serial ? *raw.sensors[i].serial : firstSerial + i;
            if (serial > kMaxSerial) throw Error{"serial beyond " + std::to_string(kMaxSerial)};
            base.sensors.push_back({raw.sensors[i].address, static_cast<std::uint32_t>(serial), {}, {}, {}});
        }
    }

    // Duplicates are checked after the layout, so an explicit serial that clashes with a
    // positional one is caught too. For example "--sensor A,1002 --sensor B" fails with "serial
    // 1002 twice".
    std::set<in_addr_t> addresses;
    // These pointers into base.sensors stay valid because the vector is not resized after this
    // loop.
    std::map<std::uint32_t, SensorConfig*> bySerial;
    for (auto& s : base.sensors) {
        if (!addresses.insert(s.address).second)
            throw Error{"address " + FormatAddress(s.address) + " twice"};
        if (!bySerial.emplace(s.serial, &s).second)
            throw Error{"serial " + std::to_string(s.serial) + " twice"};
    }
    // Looks up a sensor by serial, or throws a message that names the option that referred to it.
    auto find = [&](std::uint32_t serial, const std::string& what) {
        auto it = bySerial.find(serial);
        if (it == bySerial.end()) throw Error{what + ": no sensor has serial " + std::to_string(serial)};
        return it->second;
    };

    // Repeating a fault for the same serial sets a flag again, or replaces the stored count or
    // outage timing, so the last value wins.
    for (const auto& f : raw.faults) {
        Faults& x = find(f.serial, "--fault " + Quote(f.text))->faults;
        if (f.kind == "silent")
            x.silent = true;
        else if (f.kind == "silent-after")
            x.silentAfter = f.n;
        else if (f.kind == "malformed")
            x.malformed = true;
        else if (f.kind == "split")
            x.split = true;
        else if (f.kind == "error-values")
            x.errorValues = true;
        else if (f.kind == "reconnect-every")
            x.reconnectEvery = f.n;
        else if (f.kind == "no-search")
            x.noSearch = true;
        else if (f.kind == "old-version")
            x.oldVersion = true;
        else if (f.kind == "short-reply")
            x.shortReply = true;
        else if (f.kind == "outage")
            x.outage = f.outage;
    }
    // When a serial has several --fixed options, the last one wins.
    for (const auto& [serial, reading] : raw.fixed)
        find(serial, "--fixed")->fixed = reading;
    std::vector<std::pair<std::uint32_t, Reading>> scripted;
    // All script files are read only after the arguments are fully parsed. Their lines are
    // appended in the order of the files and then the lines, so each sensor's polls follow that
    // order.
    for (const auto& path : raw.scripts)
        ReadScript(path, scripted);
    for (const auto& [serial, reading] : scripted)
        find(serial, "--script")->script.push_back(reading);
    return base;
}

} // namespace

// Processes args in order. Each option is either "--name value" or "--name=value". The first error
// ends parsing, and its message is returned in result.error.
ParseResult ParseOptions(const std::vector<std::string>& args) {
    ParseResult result;
    Raw raw;
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            std::string name = args[i];
            std::optional<std::string> inlineValue;
            // Only arguments that begin with "--" are split at '=', so "-h=x" stays whole and is
            // reported as unknown.
            if (name.rfind("--", 0) == 0) {
                if (const auto eq = name.find('='); eq != std::string::npos) {
                    inlineValue = name.substr(eq + 1);
                    name.resize(eq);
                }
            }
            // Used by options that take no value, to refuse forms like "--quiet=1".
            auto flag = [&] {
                if (inlineValue) throw Error{name + " takes no value"};
            };
            // Uses the inline value or consumes the next argument, whatever it is. For example
            // "--script --quiet" takes "--quiet" as the file name.
            auto value = [&]() -> std::string {
                if (inlineValue) return *inlineValue;
                if (i + 1 >= args.size()) throw Error{name + " needs a value"};
                return args[++i];
            };

            // Returns at once, without running Build or reading later arguments, so "--help
            // --bogus" still succeeds.
            if (name == "--help" || name == "-h") {
                flag();
                result.options.help = true;
                return result;
            } else if (name == "--quiet") {
                flag();
                result.options.quiet = true;
            } else if (name == "--sensor") {
                const std::string v = value();
                const auto comma = v.find(',');
                // When there is no comma, find returns npos and substr takes the whole value as
                // the address.
                auto address = ParseSensorAddress(v.substr(0, comma));
                if (!address) throw Error{"--sensor " + Quote(v) + ": bad IPv4 address"};
                std::optional<std::uint32_t> serial;
                if (comma != std::string::npos) {
                    serial = ParseUnsigned<std::uint32_t>(std::string_view(v).substr(comma + 1), kMaxSerial);
                    if (!serial)
                        throw Error{"--sensor " + Quote(v) + ": SERIAL must be 0.." +
                                    std::to_string(kMaxSerial)};
                }
                raw.sensors.push_back({*address, serial});
            } else if (name == "--count") {
                const std::string v = value();
                raw.count = ParseUnsigned<unsigned>(v, kMaxSensors);
                if (!raw.count || *raw.count == 0)
                    throw Error{"--count " + Quote(v) + ": must be 1.." + std::to_string(kMaxSensors)};
            } else if (name == "--first-address") {
                const std::string v = value();
                raw.firstAddress = ParseSensorAddress(v);
                if (!raw.firstAddress) throw Error{"--first-address " + Quote(v) + ": bad IPv4 address"};
            } else if (name == "--first-serial") {
                const std::string v = value();
                raw.firstSerial = ParseUnsigned<std::uint32_t>(v, kMaxSerial);
                if (!raw.firstSerial)
                    throw Error{"--first-serial " + Quote(v) + ": must be 0.." + std::to_string(kMaxSerial)};
            } else if (name == "--fault") {
                ParseFault(value(), raw);
            } else if (name == "--script") {
                raw.scripts.push_back(value());
            } else if (name == "--fixed") {
                const std::string v = value();
                const auto eq = v.find('=');
                std::optional<std::uint32_t> serial;
                std::optional<Reading> reading;
                if (eq != std::string::npos) {
                    serial = ParseUnsigned<std::uint32_t>(std::string_view(v).substr(0, eq), kMaxSerial);
                    reading = ParsePair(std::string_view(v).substr(eq + 1));
                }
                if (!serial || !reading)
                    throw Error{"--fixed " + Quote(v) + ": expected SERIAL=HUMIDITY,TEMPERATURE"};
                raw.fixed.push_back({*serial, *reading});
            } else if (name == "--rogue") {
                const std::string v = value();
                auto address = ParseSensorAddress(v);
                if (!address) throw Error{"--rogue " + Quote(v) + ": bad IPv4 address"};
                raw.rogue.address = *address;
            } else if (name == "--flood-to") {
                const std::string v = value();
                auto target = ParseTarget(v);
                if (!target) throw Error{"--flood-to " + Quote(v) + ": expected STATION:PORT"};
                raw.rogue.floodTo.push_back(*target);
                // Every rogue option except --rogue itself sets rogueOptions, so that Build can
                // require --rogue for them.
                raw.rogueOptions = true;
            } else if (name == "--flood-rate") {
                raw.rogue.floodRate = ParseBounded(name, value(), 1, 100000);
                raw.rogueOptions = true;
            } else if (name == "--flood-count") {
                raw.rogue.floodCount = ParseBounded(name, value(), 1, 1000000000);
                raw.rogueOptions = true;
            } else if (name == "--flood-size") {
                raw.rogue.floodSize = ParseBounded(name, value(), 1, kMaxDatagram);
                raw.rogueOptions = true;
            } else if (name == "--flood-ports") {
                raw.rogue.floodPorts = ParseBounded(name, value(), 1, kMaxRogueSockets);
                raw.rogueOptions = true;
            } else if (name == "--tcp-idle") {
                // Assigns the parsed Endpoint into the optional target and the count into its
                // partner field.
                std::tie(raw.rogue.idleTo, raw.rogue.idleCount) = ParseTargetCount(name, value());
                raw.rogueOptions = true;
            } else if (name == "--tcp-vanish") {
                std::tie(raw.rogue.vanishTo, raw.rogue.vanishCount) = ParseTargetCount(name, value());
                raw.rogueOptions = true;
            } else if (name == "--seed") {
                const std::string v = value();
                // Any value that fits in 64 bits is accepted. The seed feeds every sensor's random
                // walk and the flood pattern.
                auto seed = ParseUnsigned<std::uint64_t>(v, UINT64_MAX);
                if (!seed) throw Error{"--seed " + Quote(v) + ": must be a whole number"};
                result.options.seed = *seed;
            } else if (name == "--duration") {
                const std::string v = value();
                double d{};
                // Unlike ParseValue, a leading '+' is not stripped here and fails. !(d > 0) also
                // rejects NaN. The upper bound 31536000 is 365 * 86400 seconds.
                auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
                if (v.empty() || ec != std::errc{} || end != v.data() + v.size() || !(d > 0) || d > 31536000)
                    throw Error{"--duration " + Quote(v) + ": must be seconds > 0 (at most one year)"};
                result.options.durationSeconds = d;
            } else {
                // args[i] is quoted instead of name, so the message shows the argument exactly as
                // given, including any "=value".
                throw Error{"unknown option " + Quote(args[i]) + " (see --help)"};
            }
        }
        // Runs only after every argument has been read. result.options is moved in as the base and
        // replaced by the complete options.
        result.options = Build(raw, std::move(result.options));
    } catch (const Error& e) {
        // On an error, result.options may hold settings from the options parsed before it, so
        // callers must check error first.
        result.error = e.message;
    }
    return result;
}

// Returned as it is for --help. The defaults and ranges it lists are written out by hand, so any
// change to the constants, to the Rogue defaults or to the log lines needs a matching edit here.
std::string HelpText() {
    return R"HELP(Usage: hygrolog-sim [OPTIONS]

A simulated network of Wi-Fi temperature/humidity sensors for Hygrolog.
Each sensor owns an IPv4 address, which must already be configured on an
interface where the simulator runs, and answers the station's SEARCH,
CONNECT UDP, CONNECT TCP, "S" (poll) and "R" (release) like a real sensor.
Run it in a private network namespace (tests/support/run_in_netns.sh makes
one); it sends only to the station addresses it is told about.

Sensors (give either --sensor or --count):
  --sensor ADDRESS[,SERIAL]  one sensor; repeatable. Without SERIAL the n-th
                             --sensor (counting from 0) gets serial 1001 + n.
  --count N                  N sensors (1..1000) on consecutive addresses
  --first-address A          address of the first of --count (198.18.0.2)
  --first-serial S           serial of the first of --count (1001); serials
                             are 0..999999

Readings (default: a slow random walk per sensor, humidity 30..70 %,
temperature 15..25 C, repeatable for a given seed):
  --fixed SERIAL=H,T         that sensor always reads humidity H, temperature T
  --script FILE              lines "SERIAL HUMIDITY TEMPERATURE" ('#' starts a
                             comment); each sensor's polls take its lines in
                             order, then it returns to --fixed or the random
                             walk; repeatable
  --seed N                   seed of the random walks (default 1)

Faults (repeatable; SERIAL names a sensor; malformed wins over error-values,
both over --fixed and --script):
  --fault SERIAL:KIND[=N]    KIND is one of
      silent                 never answers S
      silent-after=N         answers the first N polls, then stays silent
      malformed              answers S with "ERR\r\n"
      split                  sends each answer in two parts: two TCP writes
                             50 ms apart, or two UDP datagrams
      error-values           answers S with "+99.9,+80.0\r\n"
      reconnect-every=N      TCP: closes the connection and connects again
                             after every N answers
      no-search              ignores SEARCH
      old-version            search reply says "VER0.90," for "VER1.00,"
      short-reply            search reply cut to 30 bytes
      outage=UP/DOWN         power cuts: from the start, on for UP seconds,
                             off for DOWN, and so on. Going off drops the
                             station (the TCP connection is closed); while
                             off it ignores everything; back on it waits
                             for a CONNECT like after power-on

A rogue peer (no sensor; the options below need --rogue, and sensors are
optional with them):
  --rogue ADDRESS            the rogue's own address (configured here; it may
                             be an address the station knows as a sensor)
  --flood-to STATION:PORT    send garbage datagrams there; repeatable, the
                             datagrams take the targets in turn. Every fourth
                             begins like a reading, the next like a search
                             reply; the rest of each is random bytes
  --flood-rate N             datagrams per second in all (100)
  --flood-count N            datagrams in all, then the flood ends (1000)
  --flood-size N             bytes per datagram, 1..65507 (64)
  --flood-ports N            source ports taken in turn, 1..1024 (1)
  --tcp-idle STATION:PORT,N  open N connections there that never send
  --tcp-vanish STATION:PORT,N
                             N times, one after the other: connect, wait
                             300 ms, then drop the connection without a FIN
                             or RST (TCP_REPAIR; a reset when not permitted)

Running:
  --duration SECONDS         stop by itself after SECONDS (fractions allowed);
                             otherwise run until SIGTERM or SIGINT
  --quiet                    no event log (only "ready" and "stopped")
  -h, --help                 this text

Protocol (UDP port 65530 on every sensor address, and 0.0.0.0:65530 for
broadcasts):
  "@KV-WiFi,SEARCH,A.B.C.D,PORT\r\n"       reply to A.B.C.D:PORT from
                                           ADDRESS:65530 with
                                           "@WiFi Sensor/T VER1.00,%06d\r\n"
  "@KV-WiFi,CONNECT UDP,A.B.C.D,PORT\r\n"  open ADDRESS:PORT; "S" arriving
                                           there is answered to A.B.C.D:PORT,
                                           "R" forgets the station
  "@KV-WiFi,CONNECT TCP,A.B.C.D,PORT\r\n"  connect from ADDRESS to
                                           A.B.C.D:PORT (up to 5 tries,
                                           200 ms apart); "S" is answered on
                                           the connection, "R" closes it
  A CONNECT of one transport drops the link of the other. A reading is
  "%+.1f,%+.1f\r\n" (humidity, temperature), e.g. "+45.6,+23.4\r\n".
  Anything else is logged and ignored.

Log (stdout, one line per event; ADDRESS is the sensor's, STATION the
A.B.C.D:PORT of the message, TEXT without its CR LF; a fault that changes an
answer adds " (KIND)"):
  ADDRESS serial NNNNNN                  at start, one per sensor
  ready N sensors                        all sockets are open
  ADDRESS <- SEARCH STATION
  ADDRESS -> reply NNNNNN
  ADDRESS ignores SEARCH (no-search)
  ADDRESS <- CONNECT UDP STATION
  ADDRESS udp data port PORT             data socket ADDRESS:PORT is open
  ADDRESS udp data port PORT failed: REASON
  ADDRESS <- CONNECT TCP STATION
  ADDRESS tcp connected STATION
  ADDRESS tcp connect STATION failed: REASON, retrying
  ADDRESS tcp connect STATION failed: REASON, giving up
  ADDRESS tcp closed (WHY)               WHY: R, by station, new CONNECT,
                                         CONNECT UDP, reconnect-every, error
  ADDRESS <- S
  ADDRESS -> TEXT                        e.g. "198.18.0.2 -> +45.6,+23.4"
  ADDRESS ignores S (WHY)                WHY: silent, silent-after,
                                         not connected
  ADDRESS <- R
  ADDRESS <- unknown "BYTES"             (C escapes, at most 64 bytes shown)
  ADDRESS send failed: REASON
  ADDRESS outage begins                  (outage) going off ...
  ADDRESS outage ends                    ... and on again
  ADDRESS ignores WHAT (outage)          WHAT: S, SEARCH, CONNECT
  rogue flood done: N sent, M failed     after --flood-count datagrams
  rogue tcp idle connected STATION (K/N)
  rogue tcp idle closed by station (K/N)
  rogue tcp vanish connected STATION (K/N)
  rogue tcp vanished (K/N)               (reset) when TCP_REPAIR was refused
  rogue tcp vanish done
  rogue tcp connect STATION failed: REASON
  ignored datagram to DESTINATION        arrived on 0.0.0.0:65530 for an
                                         address that is no sensor's
  stopped                                at the end

Exit status: 0 after --help, --duration, SIGTERM or SIGINT; 1 when a socket
cannot be opened (for example an address that is not configured); 2 for a
bad command line.

Example (inside the namespaces made by tests/support/run_in_netns.sh):
  nsenter -t "$HYGRO_SIM_NETNS_PID" -n build/hygrolog-sim --count 3 \
      --fault 1002:split --fixed 1003=45.6,23.4 --duration 60
)HELP";
}

} // namespace hygrosim

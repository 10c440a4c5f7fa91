// What the benchmarks that run the receive path against the simulator share.
#pragma once

#include "support/settings_builder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace hygro::bench {

// $HYGROLOG_SIM, else hygrolog-sim next to this executable.
inline std::string SimulatorProgram() {
    if (const char* sim = std::getenv("HYGROLOG_SIM"); sim && *sim) return sim;
    std::error_code ec;
    return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "hygrolog-sim").string();
}

// The simulator with args, as a program and its arguments for test::Simulator. The
// simulated sensors stand for devices of their own: on a machine of two cores they would
// otherwise take the CPU the station's threads wait for in every burst of answers, so
// they run at the lowest priority (HYGRO_BENCH_SIM_NICE sets another, 0 the station's).
struct SimulatorCommand {
    std::string program;
    std::vector<std::string> args;
};
inline int SimulatorNiceness() {
    const char* nice = std::getenv("HYGRO_BENCH_SIM_NICE");
    return nice && *nice ? std::clamp(std::atoi(nice), 0, 19) : 19;
}
inline SimulatorCommand Simulated(const std::vector<std::string>& args) {
    SimulatorCommand c{"nice", {"-n", std::to_string(SimulatorNiceness()), SimulatorProgram()}};
    c.args.insert(c.args.end(), args.begin(), args.end());
    return c;
}

// Settings for `sensors` simulated sensors S1.. at 198.18.0.2.., all shown.
inline void WriteStationSettings(const std::filesystem::path& base, int sensors, std::uint16_t cmdPort,
                                 std::uint16_t dataPort, const char* transport, int pollSeconds) {
    test::SettingsBuilder settings;
    settings.LocalIp("198.18.0.1")
        .DataPort(dataPort)
        .CmdPort(cmdPort)
        .Transport(transport)
        .PollSeconds(pollSeconds);
    settings.Counts(sensors, sensors);
    for (int i = 0; i < sensors; ++i) {
        const std::string name = "S" + std::to_string(i + 1);
        settings.Sensor(i + 1)
            .Name(name)
            .Folder(name)
            .Address("198.18.0." + std::to_string(i + 2), dataPort)
            .Serial(1001 + i)
            .Show(true);
    }
    settings.Write(base);
}

// The nearest-rank percentile p (0..1] of v; 0 for no values.
inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<std::size_t>(std::max(1.0, p * static_cast<double>(v.size()) + 0.999999));
    return v[std::min(rank, v.size()) - 1];
}

} // namespace hygro::bench

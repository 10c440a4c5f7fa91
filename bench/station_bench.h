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

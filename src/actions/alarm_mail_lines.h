// The alarm mail lines that changes of a sensor's condition add, beyond each alarmed
// reading's own line.
#pragma once

#include "acq/acquisition.h"
#include "settings/sensor_info.h"

#include <optional>
#include <string>
#include <vector>

namespace hygro {

// Silences and sensor errors, their start and their end, in either mode; the end of an
// episode only with one line per episode (its start goes out as the reading's own line).
std::optional<std::string> ConditionMailLine(const ConditionNews& news, MailLines mode);
// One line per episode still open: "<name>， still outside since 14:02, 31 readings, max 74.0 %".
std::vector<std::string> SummaryLines(const std::vector<EpisodeSummary>& episodes);

} // namespace hygro

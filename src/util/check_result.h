// What a check of the operator's input (or of a file the operator chose) gives back:
// accepted, or the message to show.
#pragma once

#include <string>

namespace hygro {

struct CheckResult {
    std::string message; // empty: accepted

    bool ok() const { return message.empty(); }
    explicit operator bool() const { return ok(); }
};

} // namespace hygro

// Threads whose work can wait a moment (sending polls, publishing) give way to the threads
// that receive and store readings when the machine is busy.
#pragma once

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>

namespace hygro {

// The calling thread only: Linux keeps a nice value per thread, and raising it needs no rights.
inline void YieldToStoring() {
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0) ::setpriority(PRIO_PROCESS, 0, std::min(19, now + 10));
}

} // namespace hygro

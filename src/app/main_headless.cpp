// The station of a build without Qt Widgets: only the run without a window.
#include "app/headless_station.h"
#include "settings/global_member.h"

#include <clocale>
#include <cstdio>
#include <string_view>

int main(int argc, char* argv[]) {
    // Every argument must be --headless, and a start with no arguments runs headless as well,
    // since this build has no window to fall back to.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) != "--headless") {
            std::fprintf(stderr, "hygrolog: this build has no window; run it as hygrolog --headless\n");
            // Exit code 2 marks a wrong argument, apart from the 1 for a missing settings folder.
            return 2;
        }
    const std::filesystem::path base = hygro::CGlobalMember::DefaultBaseFolder();
    if (base.empty()) {
        std::fprintf(stderr,
                     "hygrolog: no folder for the settings: none of HYGROLOG_HOME, XDG_DATA_HOME and\n"
                     "HOME is set.\n");
        return 1;
    }
    // Set before the settings are read, so numbers are read and written with '.' whatever the
    // user's locale.
    std::setlocale(LC_NUMERIC, "C");
    hygro::ApplyEnvironmentKnobs();
    return hygro::RunHeadless(base);
}

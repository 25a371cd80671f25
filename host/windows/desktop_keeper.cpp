// velthane-desktop SECONDS: keeps the host's first desktop (velthane-1) and
// the program that serves its windows for SECONDS, so that the commands run
// meanwhile find them. Wine ends a desktop's window server (explorer.exe) a
// second after the desktop's last user has gone, and the next host would
// wait about a fifth of a second for a new one. The server started here also
// takes this program's standard error, which its runner (./velthane) makes
// /dev/null: started by a host, it would hold the host's, and a reader of
// that pipe would wait for it to end. Prints "ready" once the server runs.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "host/windows/own_desktop.h"

int main(int argc, char **argv) {
    const long seconds = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (seconds <= 0 || seconds > 86400) {
        std::fprintf(stderr, "usage: velthane-desktop SECONDS (1 to 86400)\n");
        return 2;
    }
    HDESK desktop = CreateDesktopA(own_desktop_name(1).c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (!desktop || !SetThreadDesktop(desktop)) return 1;
    GetDesktopWindow();  // starts the desktop's window server and waits for it
    std::printf("ready\n");
    std::fflush(stdout);
    Sleep(DWORD(seconds) * 1000);
    return 0;
}

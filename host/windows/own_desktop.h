// The desktops of the host's own (host/session/host.cpp): velthane-1,
// velthane-2, ..., each host taking the first that no running host holds.
#pragma once

#include <string>

inline std::string own_desktop_name(int slot) { return "velthane-" + std::to_string(slot); }

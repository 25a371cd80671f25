// The stand-in host's commands, as the command line runs them.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "host/host.h"

// Exit codes of every command.
constexpr int EXIT_DONE = 0;
constexpr int EXIT_PLUGIN_FAILED = 1;  // the plug-in reported failure where it should not
constexpr int EXIT_BAD_INPUT = 2;      // bad usage, an unreadable clip or module

struct CommonOptions {
    std::string clip;    // empty: the built-in sample clip
    std::string module;  // empty: velthane.auf beside the program
    int pitch = 0;       // row pitch handed to the plug-in; 0: the clip's width
};

// Shows every frame in turn and prints its title.
int run_measure(const CommonOptions &options);

// The controls the scan command sets, as a user would, before it starts.
struct ScanOptions {
    std::optional<int> threshold;  // slider 0; unset: the descriptor's default
    std::optional<int> gain;       // slider 1; unset: the descriptor's default
    bool send_events = true;       // the check box
};

// From frame 0, presses Down in the settings window again and again until a
// scan reaches the clip's last frame, printing each stop and then the list.
// Progress titles go to standard error when it is a terminal.
int run_scan(const CommonOptions &common, const ScanOptions &options);

// The same in a session already open: output to out, and the titles shown
// while a scan runs on one updating line on progress (none when null).
int scan_to_end(Host &host, const ScanOptions &options, std::FILE *out, std::FILE *progress);

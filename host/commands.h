// The stand-in host's commands, as the command line runs them.
#pragma once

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

// What stops a run: each error the host throws, by what failed. what() is
// always one line a person can act on; the program prints it and exits with
// the code its kind asks for.
#pragma once

#include <stdexcept>

// A clip that cannot be opened or read; what() names the clip and the problem.
class ClipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The module or its windows could not be set up.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The plug-in did what it must not, such as writing to an image.
class PluginFault : public HostError {
public:
    using HostError::HostError;
};

// A file or directory that cannot be created or written; what() names it and the reason.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Options that make sense alone but not together.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Copies of the plug-in's module for sessions that run at once in one
// process. The plug-in keeps its state in the module (one static descriptor,
// module-static navigation), and the system loads a module once per process
// however often it is asked: so each session at once needs a file of its own.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class ModuleCopies {
public:
    // For n sessions: the first loads module itself, each other one a copy in
    // the temporary folder, removed when this goes and also when the process
    // ends any other way (the copy is held open to be deleted on close).
    ModuleCopies(const std::string &module, int n);
    ~ModuleCopies();
    ModuleCopies(const ModuleCopies &) = delete;
    ModuleCopies &operator=(const ModuleCopies &) = delete;

    const std::string &path(int k) const { return paths_[std::size_t(k)]; }

private:
    std::vector<std::string> paths_;
    std::vector<HANDLE> held_;
};

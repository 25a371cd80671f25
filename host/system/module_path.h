// Where the plug-in module is: the path a user gave, or velthane.auf beside
// the program. Paths are UTF-8, as every path the host holds.
#pragma once

#include <string>

// velthane.auf in the program's own folder, which may have any name.
std::string module_beside_program();

// The module path to load: a relative one made absolute, so that the system
// does not look for a module of that name in its own places first, and one
// without an extension kept as it is (the system would add ".dll").
std::string module_file(const std::string &path);

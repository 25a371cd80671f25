// The descriptor of a plug-in made for a test: its name, its frame procedure
// and the settings window's size, every other member zero.
#pragma once

#include "plugin/filter.h"

inline FILTER_DLL test_module_descriptor(char *name,
                                         BOOL(__cdecl *proc)(FILTER *, FILTER_PROC_INFO *)) {
    FILTER_DLL descriptor{};
    descriptor.x = 320;
    descriptor.y = 135;
    descriptor.name = name;
    descriptor.func_proc = proc;
    return descriptor;
}

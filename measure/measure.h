// The frame callback.
#pragma once

#include "plugin/filter.h"

BOOL __cdecl filter_proc(FILTER *fp, FILTER_PROC_INFO *fpip);

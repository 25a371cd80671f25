#pragma once

#include "filter.h"

// The one static filter record handed to the host; never written by the plug-in.
extern FILTER_DLL descriptor;

extern "C" __declspec(dllexport) FILTER_DLL *WINAPI GetFilterTable(void);

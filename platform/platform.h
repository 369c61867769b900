// The operations and facts the program takes from the operating system, one header per
// facility; this one gathers them all. One implementation per system (posix.cpp, win32.cpp),
// chosen by the build, and the code both share (generic.cpp); callers never test for the system.
#pragma once

#include "platform/drives.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "platform/script_run.h"

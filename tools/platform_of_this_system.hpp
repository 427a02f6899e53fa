#pragma once
// The platform library of the system a tool is built for, under one name, so
// that a tool's code reads the same on both.
#ifdef _WIN32
#include "windows/codex_processes.hpp"
#include "windows/known_folders.hpp"
namespace platform_of_this_system = vorn::platform::win;
#else
#include "linux/codex_processes.hpp"
#include "linux/known_folders.hpp"
namespace platform_of_this_system = vorn::platform;
#endif

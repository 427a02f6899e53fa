#pragma once
// Start-up: builds the application from its configuration and hands the main
// thread to the window event loop. Never returns.
namespace vorn::shell {

[[noreturn]] void run(int argc, char** argv);

}  // namespace vorn::shell

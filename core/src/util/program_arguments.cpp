#include "util/program_arguments.hpp"

namespace vorn::util {

// POSIX systems pass the arguments as the bytes they were given: UTF-8 here.
std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace vorn::util

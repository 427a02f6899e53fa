#pragma once
// A program's command-line arguments as UTF-8. Windows hands main() its
// arguments in the ANSI code page, where a folder named in Chinese arrives as
// "??"; there they are read again from the wide command line.
#include <string>
#include <vector>

namespace vorn::util {

// The arguments main() was given, as UTF-8 (util/program_arguments.cpp on
// POSIX systems, platform/windows on Windows).
std::vector<std::string> utf8_arguments(int argc, char** argv);

// The same as argc/argv for code written against them.
class ProgramArguments {
public:
    ProgramArguments(int argc, char** argv) : text_(utf8_arguments(argc, argv)) {
        for (std::string& arg : text_) pointers_.push_back(arg.data());
        pointers_.push_back(nullptr);
    }
    ProgramArguments(const ProgramArguments&) = delete;
    ProgramArguments& operator=(const ProgramArguments&) = delete;

    int argc() const { return static_cast<int>(text_.size()); }
    // Pointers into this object's own copies, ending with a null entry.
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> text_;
    std::vector<char*> pointers_;
};

}  // namespace vorn::util

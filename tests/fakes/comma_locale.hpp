#pragma once
// The whole process switched to a locale whose decimal point is a comma (a
// German desktop's), for tests that numbers keep the "." point; the locale it
// had comes back at the end. Debian has such a locale only once it is made
// (scripts/setup makes de_DE.UTF-8); without one `active()` is false.
#include <clocale>
#include <string>

namespace vorn::testing {

class CommaLocale {
public:
    CommaLocale() {
        if (const char* now = std::setlocale(LC_ALL, nullptr)) saved_ = now;
        // The glibc names, then the Windows C runtime's.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de-DE", "German_Germany.1252"}) {
            if (std::setlocale(LC_ALL, name) && std::string(std::localeconv()->decimal_point) == ",") {
                active_ = true;
                return;
            }
        }
        std::setlocale(LC_ALL, saved_.c_str());
    }
    ~CommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool active() const { return active_; }

private:
    std::string saved_ = "C";
    bool active_ = false;
};

}  // namespace vorn::testing

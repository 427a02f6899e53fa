// Debian ships Boost's headers for mingw but no Windows libraries: Boost.JSON's
// compiled part comes from its own one-file build.
#include <boost/json/src.hpp>

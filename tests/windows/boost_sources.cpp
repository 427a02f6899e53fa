// Boost.URL and Boost.JSON compiled in (Debian ships their headers only for Windows).
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>

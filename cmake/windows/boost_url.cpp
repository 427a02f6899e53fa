// Boost.URL's compiled part for the Windows build (see boost_json.cpp).
#include <boost/url/src.hpp>

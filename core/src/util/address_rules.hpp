#pragma once
// Which web addresses each part of the program accepts. "https, or plain http
// to this machine" comes in several strengths on purpose: how strict a rule is
// depends on where the address comes from and what is done with it, so every
// rule has its own name. In the names, "local" means the host 127.0.0.1 or
// localhost, and "loopback" adds the IPv6 loopback [::1]; a name that merely
// begins like one ("127.0.0.1.example") is neither. Pure functions; checks
// that belong to one caller only (a path, a query, a length) stay there.
#include <boost/url/url_view.hpp>

#include <string_view>

namespace vorn::address {

// https to any host, or http to a local host; scheme and host in any case.
// For addresses the program fetches by itself (the web service's origin, the
// documents and release files it names, download redirects): plain http is
// only for a test server on this machine, and those are named 127.0.0.1 or
// localhost. Whether a host is present is left to the caller.
bool https_or_http_local(boost::urls::url_view url);
// The same for a text read as a URI; false when it does not parse.
bool https_or_http_local(std::string_view text);

// https to any host, or http to a loopback host (the IPv6 one included).
// For a provider address given to Codex: Codex connects to it itself, and a
// proxy on this machine may listen on [::1].
bool https_or_http_loopback(boost::urls::url_view url);

// https to a present host, or http to a loopback host, read as a URI with no
// user part. For an address given from outside that the program hands on
// together with a key (the base written for Claude Code): the key goes to
// whatever host the address really names, and a user part only hides that
// host from a reader ("http://127.0.0.1:1@elsewhere/").
bool https_or_http_loopback_no_user(std::string_view text);

// The text begins with "https://", "http://127.0.0.1" or "http://localhost",
// compared exactly. For an address the program has already checked and written
// itself (the web service's origin, the base handed to Claude Code), so no
// parsing is done: "http://localhost.example" passes.
bool https_or_http_local_prefix(std::string_view text);

// The text begins with "https://", or with "http://127.0.0.1:" or
// "http://localhost:" followed by port digits and then the end, "/", "?" or
// "#". For the payment address the web service sends, opened as it is: the
// port must come right after the host, so a user name cannot hide another
// host ("http://localhost:@elsewhere/").
bool https_or_http_local_with_port(std::string_view text);

// Any scheme to a loopback host, read as an absolute URL (host percent-decoded
// and lower-cased). The gate of the development overrides: only servers on
// this machine may stand in for the built-in addresses, whatever they speak.
bool loopback_any_scheme(std::string_view text);

// Any scheme to a local host, after leading and trailing spaces and control
// characters are dropped as a browser does. Self-update in sandbox mode, where
// tests serve releases from 127.0.0.1 or localhost.
bool local_any_scheme(std::string_view text);

// https only, to a present host, read the same way. Self-update outside
// sandbox mode: a program that is going to run must arrive over TLS.
bool https_only(std::string_view text);

}  // namespace vorn::address

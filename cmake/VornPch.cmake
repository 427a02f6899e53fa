# Precompiled headers. Almost every unit of ours parses Boost.JSON (through
# util/json.hpp) and many parse Asio's coroutine core (runtime.hpp, the
# commands); the bridge's network units and their tests parse Beast on top.
# Parsing those took longer than compiling most units' own code, so they are
# compiled once per build into a common header and a network one with Beast
# for the bridge, which the service and command layers reuse.
option(VORN_PCH "Precompile the Boost and standard headers most units parse" ON)

set(VORN_PCH_COMMON
  <algorithm> <chrono> <cstdint> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional>
  <sstream> <string> <string_view> <thread> <unordered_map> <variant> <vector>
  <boost/json.hpp>
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/detached.hpp> <boost/asio/io_context.hpp> <boost/asio/post.hpp> <boost/asio/thread_pool.hpp>
  <boost/asio/use_awaitable.hpp>)
set(VORN_PCH_NETWORK ${VORN_PCH_COMMON}
  <boost/asio/ip/tcp.hpp> <boost/beast/core/flat_buffer.hpp> <boost/beast/core/tcp_stream.hpp>
  <boost/beast/http.hpp>)
# The libraries whose units use Beast.
set(VORN_PCH_NETWORK_TARGETS vorn_bridge)

# The hosts: libraries of one empty unit, with the compile settings the
# service and command layers share (a target whose settings differ in a way
# that matters to the headers gets the text headers instead, which is slower,
# never wrong). -Wpedantic changes what the headers see
# (__cpp_runtime_arrays), so the hosts take our warnings too.
if(VORN_PCH)
  foreach(kind common network)
    string(TOUPPER ${kind} upper)
    add_library(vorn_pch_${kind} STATIC ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    target_link_libraries(vorn_pch_${kind} PRIVATE vorn_deps Boost::json)
    vorn_strict(vorn_pch_${kind})
    target_precompile_headers(vorn_pch_${kind} PRIVATE ${VORN_PCH_${upper}})
  endforeach()
endif()

# For the service layers and the command layer. The programs, tests and fakes
# link the platform layer, whose GLib flags bring -pthread (_REENTRANT), so
# they would need hosts of their own: not yet done.
function(vorn_pch target)
  if(NOT VORN_PCH)
    return()
  endif()
  if(target IN_LIST VORN_PCH_NETWORK_TARGETS)
    target_precompile_headers(${target} REUSE_FROM vorn_pch_network)
  else()
    target_precompile_headers(${target} REUSE_FROM vorn_pch_common)
  endif()
endfunction()

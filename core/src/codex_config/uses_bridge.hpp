#pragma once
#include "service/service.hpp"

namespace vorn::codex_config {

// True while the local bridge runs and Codex's configuration points at a local
// bridge address (any port). Takes no lock: the window's close handler asks it.
bool codex_uses_bridge(service::Service& service);

}  // namespace vorn::codex_config

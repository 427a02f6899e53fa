#pragma once
// The update address rules the set-up step applies; they live with the
// updater in the command library (update/endpoint_rules.hpp).
#include "update/endpoint_rules.hpp"

namespace vorn::shell {

using update::trimmed_address;
using update::update_endpoint;
using update::update_endpoint_allowed;

}  // namespace vorn::shell

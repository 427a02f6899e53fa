#pragma once
// Realistic replies of the web service's account endpoints (top-up, payment,
// usage statistics and logs, groups), for tests of the operations and the
// commands built on them. Each returns the reply; add_account_routes installs
// all of them on a fake web service at their paths.
#include "fakes/fake_web_service.hpp"

namespace vorn::testing {

// GET "/api/user/topup/info": online top-up with two methods, presets,
// discounts and redemption.
FakeReply topup_info_reply();
// POST "/api/user/amount": the money to pay, "7.30".
FakeReply topup_quote_reply();
// POST "/api/user/pay": a payment form posted to an https provider.
FakeReply payment_order_reply();
// GET "/api/log/self/stat": {"quota": 1234567, "rpm": 3, "tpm": 4200}.
FakeReply usage_stat_reply();
// GET "/api/log/self": one page of two log rows with billing details in "other".
FakeReply usage_logs_reply();
// GET "/api/user/self/groups": "default" and "vip" with descriptions.
FakeReply user_groups_reply();

void add_account_routes(FakeWebService& web);

}  // namespace vorn::testing

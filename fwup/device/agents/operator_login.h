#pragma once

#include "fwup/device/agents/command_failure.h"
#include "fwup/device/agents/user_login_agent.h"

#include "tvsw/tessal/product_type_id.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace fwup {

// The operator password of a product type into `password`; without one, false and a debug line that
// names the type.
bool find_operator_password(tvsw::tessal::ProductTypeId productType, std::vector<uint8_t> &password);

// Logs `agent` in with `password`; `done` gets the outcome.
void start_operator_login(UserLoginAgent &agent, std::vector<uint8_t> const &password,
                          std::function<void(bool)> done);

// "refused the operator password of the provisioning file "path" (login request, command C, ERR status S)",
// without the path when `provisioningFile` is empty.
QString refused_password_text(CommandFailure const &failure, QString const &provisioningFile);

} // namespace fwup

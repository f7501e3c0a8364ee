/*
 * Declares a response generator whose answer depends only on the challenge and two strings copied
 * at construction, so equal challenges get equal answers.
 */
#pragma once

#include "tvsw/tvbv3/auth_response_generator.h"

#include <string>

namespace tvsw {
namespace tvbv3 {

// Response = SHA-256(label, challenge, secret).
class FixedSecretAuthResponseGenerator : public AuthResponseGenerator
{
public:
    FixedSecretAuthResponseGenerator(std::string const &label, std::string const &secret);

    std::array<uint8_t, 32> getResponse(std::array<uint8_t, 32> const &challenge) override;

private:
    std::string label_;
    std::string secret_;
};

} // namespace tvbv3
} // namespace tvsw

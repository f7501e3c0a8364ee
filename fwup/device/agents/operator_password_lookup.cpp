/*
 * Looks up a product type's operator password by asking the registered generators in turn until
 * one gives a non-empty answer.
 */
#include "fwup/device/agents/operator_password_lookup.h"

#include "fwup/device/agents/tessal_password_generator.h"
#include "fwup/device/device_registries.h"

namespace fwup {

bool get_operator_password_for_product(tvsw::tessal::ProductTypeId const &id, std::vector<uint8_t> &out)
{
    auto const generators = tessal_password_generator_registry();
    for (auto const &generator : generators) {
        // A null entry is skipped and leaves out untouched.
        if (!generator)
            continue;
        out = generator->getOperatorPassword(id);
        if (!out.empty())
            return true;
    }
    return false;
}

} // namespace fwup

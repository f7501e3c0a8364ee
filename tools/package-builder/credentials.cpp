/*
 * Copies the label, secret and key of one block id into the caller's struct, skipping the key
 * lookup when label and secret are not found.
 */
#include "tools/package-builder/credentials.h"

#include "fwup/device/records/provisioning.h"

namespace package_builder {

bool credentials_from_provisioning(fwup::Provisioning const &provisioning, std::string const &blockId,
                                   bool primaryKeySet, Credentials &out)
{
    if (!provisioning.blockCredential(blockId, out.label, out.secret))
        return false;
    provisioning.blockKey(primaryKeySet, blockId, out.key);
    return true;
}

} // namespace package_builder

/*
 * Fetches a provisioned operator password for the control box and its boot loader and leaves the
 * result empty for other product types, which callers read as having no password.
 */
#include "fwup/device/agents/orvanel_tessal_password_generator.h"

#include "fwup/device/records/provisioning.h"

#include <QDebug>

namespace fwup {

std::vector<uint8_t> OrvanelTessalPasswordGenerator::getOperatorPassword(tvsw::tessal::ProductTypeId const &id)
{
    std::vector<uint8_t> password;
    if (id == tvsw::tessal::ProductTypeId::TARNWICK_CONTROL_BOX || id == tvsw::tessal::ProductTypeId::TARNWICK_BOOTLOADER)
        password = Provisioning::instance().operatorPassword(static_cast<uint16_t>(id));
    if (password.empty())
        qDebug() << "No Password available!";
    return password;
}

} // namespace fwup

/*
 * Goes through the registries one by one and clears each in place, so nothing registered earlier
 * in the process carries over.
 */
#pragma once

// Empties every process-wide plug-in registry, so that a test starts from what it registers itself.

#include "fwup/device/device_registries.h"
#include "fwup/firmware/firmware_registries.h"

// Call it before registering anything, as it drops a test's own plug-ins too; a new registry needs
// its own line here.
inline void clear_plugin_registries()
{
    fwup::tessal_connection_mechanism_factory_registry().clear();
    fwup::tessal_password_generator_registry().clear();
    fwup::global_detector_locator_registry().clear();
    fwup::global_detector_identifier_registry().clear();
    fwup::global_remote_firmware_locator_registry().clear();
    fwup::global_detector_updater_registry().clear();
    fwup::global_detector_version_checker_registry().clear();
    fwup::global_firmware_version_checker_registry().clear();
    fwup::global_firmware_file_parser_registry().clear();
    fwup::global_firmware_image_extractor_registry().clear();
    fwup::global_detector_upgrade_status_checker_registry().clear();
}

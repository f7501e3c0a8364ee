#pragma once

// The Orvanel family as the program sets it up: its registration, and packages enciphered for it.

#include "fwup/device/detector_type.h"
#include "fwup/device/provisioning.h"
#include "fwup/device/version.h"
#include "fwup/firmware/application_configuration.h"
#include "fwup/firmware/detector_support.h"

#include "tools/package-builder/credentials.h"
#include "tools/package-builder/package_builder.h"

#include <QDir>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <vector>

// Every registered support function, called as main calls them.
inline void register_detector_support(QDir const &dataDirectory, bool usePrimaryKeySet = true)
{
    fwup::ApplicationConfiguration const configuration{dataDirectory, QUrl("https://updates.tavrion.example/"),
                                                       usePrimaryKeySet};
    fwup::for_each_supported_detector(
        [&configuration](fwup::DetectorSupportFunction const &support) { support(configuration); });
}

inline char const *orvanel_block_name(fwup::DetectorType type)
{
    return type == fwup::ORVANEL800 ? "TRNWCBM2" : "TRNWCBM1";
}

// A package of one block holding image, enciphered with the loaded provisioning's credentials for the
// block and compatible with hardware version 1, the simulator's default. False when the provisioning
// has no credentials for the block or the file cannot be written.
inline bool write_orvanel_package(QString const &path, char const *blockName, fwup::Version version,
                                  std::vector<uint8_t> const &image, bool primaryKeySet = true)
{
    package_builder::Credentials credentials;
    if (!package_builder::credentials_from_provisioning(fwup::Provisioning::instance(), blockName, primaryKeySet,
                                                        credentials))
        return false;
    package_builder::MetadataHeader header;
    header.major = version.major;
    header.minor = version.minor;
    header.patch = version.patch;
    header.hardwareCompatibility = 0x2;
    return package_builder::write_package(
        path.toStdString(),
        {package_builder::firmware_block(package_builder::block_id(blockName), header, image, credentials)});
}

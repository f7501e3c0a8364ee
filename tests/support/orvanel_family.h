#pragma once

// The Orvanel family as the program sets it up: its registration, and packages enciphered for it.

#include "fwup/device/records/detector_type.h"
#include "fwup/device/records/provisioning.h"
#include "fwup/device/records/version.h"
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

// One block for blockName holding image, enciphered with the loaded provisioning's credentials for the
// block and compatible with hardware version 1, the simulator's default. False when the provisioning
// has no credentials for the block.
inline bool orvanel_block(char const *blockName, fwup::Version version, std::vector<uint8_t> const &image,
                          bool primaryKeySet, package_builder::BlockInput &block)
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
    block = package_builder::firmware_block(package_builder::block_id(blockName), header, image, credentials);
    return true;
}

// A package of one such block. False when the block cannot be made or the file cannot be written.
inline bool write_orvanel_package(QString const &path, char const *blockName, fwup::Version version,
                                  std::vector<uint8_t> const &image, bool primaryKeySet = true)
{
    package_builder::BlockInput block;
    return orvanel_block(blockName, version, image, primaryKeySet, block)
           && package_builder::write_package(path.toStdString(), {block});
}

// A package of both types' blocks, as the built-in one is: the Orvanel 600's at index 0, the Orvanel
// 800's at index 1, both of the same version.
inline bool write_orvanel_package_of_both_types(QString const &path, fwup::Version version,
                                                std::vector<uint8_t> const &image600,
                                                std::vector<uint8_t> const &image800)
{
    package_builder::BlockInput block600;
    package_builder::BlockInput block800;
    return orvanel_block(orvanel_block_name(fwup::ORVANEL600), version, image600, true, block600)
           && orvanel_block(orvanel_block_name(fwup::ORVANEL800), version, image800, true, block800)
           && package_builder::write_package(path.toStdString(), {block600, block800});
}

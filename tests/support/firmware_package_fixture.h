#pragma once

// Packages for the parser and extractor tests, written by the package builder with credentials made
// fresh for each run. The block types are test-only ids whose response generators the fixture
// registers itself, so the tests do not depend on any provisioning file.

#include "tests/support/read_file.h"
#include "tools/package-builder/package_builder.h"
#include "tvsw/tvbv3/block_registry.h"
#include "tvsw/tvbv3/fixed_secret_auth_response_generator.h"

#include <QRandomGenerator>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace fixture {

using package_builder::BlockId;
using package_builder::BlockInput;
using package_builder::Credentials;
using package_builder::MetadataHeader;

inline std::string randomText(int length)
{
    static char const alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string text;
    for (int i = 0; i < length; ++i)
        text += alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet) - 1)];
    return text;
}

inline Credentials randomCredentials()
{
    Credentials credentials;
    credentials.label = randomText(44);
    credentials.secret = randomText(8) + "_" + randomText(12);
    for (uint8_t &byte : credentials.key)
        byte = uint8_t(QRandomGenerator::global()->bounded(256));
    return credentials;
}

struct BlockType
{
    BlockId id{};
    Credentials credentials;
};

// Registers a response generator for a new test id; each id once per process.
inline BlockType registerBlockType(std::string const &idText)
{
    BlockType type{package_builder::block_id(idText), randomCredentials()};
    Credentials const credentials = type.credentials;
    tvsw::tvbv3::globalBlockRegistry().insert({type.id, [credentials] {
        return std::make_shared<tvsw::tvbv3::FixedSecretAuthResponseGenerator>(credentials.label,
                                                                               credentials.secret);
    }});
    return type;
}

inline MetadataHeader header(uint8_t major, uint8_t minor, uint8_t patch, uint32_t hardwareMask)
{
    MetadataHeader h;
    h.major = major;
    h.minor = minor;
    h.patch = patch;
    h.hardwareCompatibility = hardwareMask;
    return h;
}

inline BlockInput block(BlockType const &type, MetadataHeader const &h, std::vector<uint8_t> const &image)
{
    return package_builder::firmware_block(type.id, h, image, type.credentials);
}

// A block whose stored bytes are given as they are (for broken fixtures).
inline BlockInput rawBlock(BlockId const &id, std::vector<uint8_t> storedData)
{
    BlockInput input;
    input.id = id;
    input.storedData = std::move(storedData);
    return input;
}

inline QString writePackage(QString const &path, std::vector<BlockInput> const &blocks)
{
    if (!package_builder::write_package(path.toStdString(), blocks))
        qFatal("cannot write package %s", qPrintable(path));
    return path;
}

inline QByteArray bytes(std::vector<uint8_t> const &data)
{
    return QByteArray(reinterpret_cast<char const *>(data.data()), int(data.size()));
}

} // namespace fixture

/*
 * Makes throwaway credentials with an auth generator to match, and moves whole files between disk
 * and memory, so that the tests need no stored keys or sample files.
 */
#pragma once

#include "tools/package-builder/package_builder.h"
#include "tvsw/tvbv3/fixed_secret_auth_response_generator.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>
#include <random>

// Fresh random credentials and small helpers shared by the container tests.
namespace tvb_fixture {

// Fills each field from the system's random device, so two runs do not share a key; the secret has
// a fixed start followed by 12 random letters.
inline package_builder::Credentials random_credentials()
{
    std::random_device device;
    package_builder::Credentials c;
    for (int i = 0; i < 42; ++i)
        c.label += char('A' + device() % 26);
    c.secret = "12345678_";
    for (int i = 0; i < 12; ++i)
        c.secret += char('a' + device() % 26);
    for (uint8_t &b : c.key)
        b = uint8_t(device());
    return c;
}

inline std::shared_ptr<tvsw::tvbv3::AuthResponseGenerator> generator_for(package_builder::Credentials const &c)
{
    return std::make_shared<tvsw::tvbv3::FixedSecretAuthResponseGenerator>(c.label, c.secret);
}

inline QByteArray read_all(QString const &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Truncating matters where a test reuses a name: a shorter image must not keep the tail of a
// longer one.
inline bool write_all(QString const &path, QByteArray const &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline std::vector<uint8_t> bytes(QByteArray const &a)
{
    return std::vector<uint8_t>(a.begin(), a.end());
}

} // namespace tvb_fixture

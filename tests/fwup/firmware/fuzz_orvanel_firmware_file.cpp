// Arbitrary bytes as a firmware file for the parser and then, for what it accepts, the extractor:
// neither may crash, and what the extractor reports as written must be the whole image. The first
// byte chooses how the rest is used, so that the fuzzer also gets past the CRCs and the cipher:
// 0 the bytes as the file, 1 the bytes as the stored data of one block in a well-formed container,
// 2 the bytes as a block's plaintext, 3 the bytes as its padded units (a bad padding count or a
// partial last unit included), both enciphered with the credentials the extractor knows.
#include "fwup/firmware/kbu_firmware_image_extractor.h"
#include "fwup/firmware/orvanel_firmware_file_parser.h"
#include "tools/package-builder/package_builder.h"
#include "tvsw/tvbv3/block_registry.h"
#include "tvsw/tvbv3/fixed_secret_auth_response_generator.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Extractor = fwup::KbuFirmwareImageExtractor<tvsw::tvbv3::v1::EmptyExtendedHeaderFields>;

struct Setup
{
    Setup()
    {
        qInstallMessageHandler([](QtMsgType, QMessageLogContext const &, QString const &) {});
        credentials.label = "fuzzing label";
        credentials.secret = "12345678_fuzzing00000";
        for (std::size_t i = 0; i < credentials.key.size(); ++i)
            credentials.key[i] = uint8_t(i * 7 + 1);
        package_builder::Credentials const c = credentials;
        tvsw::tvbv3::globalBlockRegistry().insert({id, [c] {
            return std::make_shared<tvsw::tvbv3::FixedSecretAuthResponseGenerator>(c.label, c.secret);
        }});
        package = dir.filePath("package.tvb");
        image = dir.filePath("image.bin");
    }

    package_builder::BlockId const id = package_builder::block_id("FUZZBLK1");
    package_builder::Credentials credentials;
    QTemporaryDir dir;
    QString package;
    QString image;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
    static Setup setup;
    if (size == 0)
        return 0;
    std::vector<uint8_t> const bytes(data + 1, data + size);

    bool written = true;
    switch (data[0] % 4) {
    case 0: {
        QFile file(setup.package);
        written = file.open(QIODevice::WriteOnly) && file.write(reinterpret_cast<char const *>(bytes.data()),
                                                                qint64(bytes.size())) == qint64(bytes.size());
        break;
    }
    case 1:
        written = package_builder::write_package(setup.package.toStdString(), {{setup.id, bytes, ""}});
        break;
    case 2:
        written = package_builder::write_package(
            setup.package.toStdString(), {{setup.id, package_builder::encipher(bytes, setup.credentials), ""}});
        break;
    default:
        written = package_builder::write_package(
            setup.package.toStdString(),
            {{setup.id, package_builder::encipher_units(bytes, setup.credentials, package_builder::random_crypto_header()),
              ""}});
        break;
    }
    if (!written)
        std::abort();

    fwup::OrvanelFirmwareFileParser parser(fwup::ORVANEL600, setup.id, setup.credentials.key);
    Extractor extractor(fwup::ORVANEL600, setup.id, setup.credentials.key);
    QVector<fwup::FirmwareInfo> const records = parser.parseFile(setup.package);
    for (fwup::FirmwareInfo const &record : records.mid(0, 2)) {
        bool const extracted = extractor.extractImage(record, setup.image);
        QFile output(setup.image);
        if (!extracted && output.exists() && output.size() != 0)
            std::abort(); // a failed extraction left a partial image
        if (extracted && data[0] % 4 == 2) {
            if (bytes.size() < 15 || !output.open(QIODevice::ReadOnly))
                std::abort();
            QByteArray const expected(reinterpret_cast<char const *>(bytes.data()) + 15, int(bytes.size()) - 15);
            if (output.readAll() != expected)
                std::abort(); // reported as good but not the image that was put in
        }
        output.close();
        QFile::remove(setup.image);
    }
    return 0;
}

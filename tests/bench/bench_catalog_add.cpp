// Adds a package whose every block is for every hardware version (32 records a block) to an empty
// firmware catalogue, as the program adds a built-in or dropped file, once with 20 blocks (640
// records) and once with 200 (6400), and prints the time of each and their ratio. Adding is linear
// in the records when the larger package takes at most ten times as long.
// Each size is added to a fresh catalogue several times; the fastest round counts.
// Usage: bench_catalog_add [rounds, default 3]

#include "fwup/app/builtin_firmware_scan.h"
#include "fwup/firmware/filesystem_firmware_catalog.h"
#include "fwup/firmware/firmware_registries.h"
#include "fwup/firmware/orvanel_firmware_file_parser.h"
#include "tools/package-builder/package_builder.h"
#include "tvsw/tvbv3/block_registry.h"
#include "tvsw/tvbv3/fixed_secret_auth_response_generator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::string randomText(int length)
{
    std::string text;
    for (int i = 0; i < length; ++i)
        text += char('a' + QRandomGenerator::global()->bounded(26));
    return text;
}

// Blocks of distinct versions, each for hardware versions 0 to 31, with images of 200 bytes.
bool writePackage(QString const &path, int blocks, package_builder::BlockId const &id,
                  package_builder::Credentials const &credentials)
{
    std::vector<package_builder::BlockInput> inputs;
    for (int i = 0; i < blocks; ++i) {
        package_builder::MetadataHeader header;
        header.major = 3;
        header.minor = uint8_t(i / 256);
        header.patch = uint8_t(i % 256);
        header.hardwareCompatibility = 0xffffffffu;
        inputs.push_back(package_builder::firmware_block(id, header, package_builder::filler_image(200, uint32_t(i) + 1),
                                                         credentials));
    }
    return package_builder::write_package(path.toStdString(), inputs);
}

// Seconds for the fastest of `rounds` adds of the package to an empty catalogue; negative when an add
// did not store every record.
double addSeconds(QString const &package, int records, int rounds)
{
    double best = -1;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir folder;
        fwup::FilesystemFirmwareCatalog catalog{QDir(folder.filePath("catalog"))};
        int refused = 0;
        QElapsedTimer timer;
        timer.start();
        int const found = fwup::add_firmware_file_to_catalog(package, catalog, &refused);
        double const seconds = double(timer.nsecsElapsed()) / 1e9;
        if (found != records || refused != 0)
            return -1;
        best = best < 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    int const rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: %s [rounds]\n", argv[0]);
        return 2;
    }
    qInstallMessageHandler([](QtMsgType, QMessageLogContext const &, QString const &) {});

    package_builder::BlockId const id = package_builder::block_id("BENCHADD");
    package_builder::Credentials credentials;
    credentials.label = randomText(44);
    credentials.secret = randomText(21);
    for (uint8_t &byte : credentials.key)
        byte = uint8_t(QRandomGenerator::global()->bounded(256));
    tvsw::tvbv3::globalBlockRegistry().insert({id, [credentials] {
        return std::make_shared<tvsw::tvbv3::FixedSecretAuthResponseGenerator>(credentials.label, credentials.secret);
    }});
    fwup::global_firmware_file_parser_registry().append(
        QSharedPointer<fwup::OrvanelFirmwareFileParser>::create(fwup::ORVANEL600, id, credentials.key));

    QTemporaryDir packages;
    QString const small = packages.filePath("20-blocks.tvb");
    QString const large = packages.filePath("200-blocks.tvb");
    if (!packages.isValid() || !writePackage(small, 20, id, credentials) || !writePackage(large, 200, id, credentials)) {
        std::fprintf(stderr, "could not write the packages\n");
        return 1;
    }
    double const smallSeconds = addSeconds(small, 640, rounds);
    double const largeSeconds = addSeconds(large, 6400, rounds);
    if (smallSeconds < 0 || largeSeconds < 0) {
        std::fprintf(stderr, "the catalogue did not store every record\n");
        return 1;
    }
    std::printf("add  640 records (%6lld bytes): %.3f s\n", QFileInfo(small).size(), smallSeconds);
    std::printf("add 6400 records (%6lld bytes): %.3f s\n", QFileInfo(large).size(), largeSeconds);
    std::printf("ratio: %.1f (linear: at most 10)\n", largeSeconds / smallSeconds);
    return 0;
}

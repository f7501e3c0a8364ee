// Peak memory of installing from a large package: a 1 MiB image for the unit in one block and the rest
// of the package in another block, as a package for several models is. Each size is stored in a fresh
// catalogue and then taken through the step the update runs before it hands the image to the updater:
// the catalogue's check of the stored copy and the extraction of the image. Each package is built in a
// child process of its own and measured in another, so that nothing but that step counts in the peak.
// Usage: bench_package_memory [package sizes in MiB, default 1 100 400]

#include "fwup/firmware/filesystem_firmware_catalog.h"
#include "fwup/firmware/kbu_firmware_image_extractor.h"
#include "fwup/firmware/orvanel_firmware_file_parser.h"
#include "fwup/firmware/package_reading.h"
#include "tests/support/firmware_package_fixture.h"
#include "tools/package-builder/package_builder.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using Extractor = fwup::KbuFirmwareImageExtractor<tvsw::tvbv3::v1::EmptyExtendedHeaderFields>;

std::size_t const imageSize = 1024 * 1024;

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs `work` in a child process; its exit status is the result.
bool inChild(std::function<bool()> const &work)
{
    pid_t const child = fork();
    if (child == 0)
        _exit(work() ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool buildPackage(QString const &path, package_builder::BlockId const &id,
                  package_builder::Credentials const &credentials, std::size_t packageSize)
{
    return inChild([&] {
        package_builder::MetadataHeader header;
        header.major = 3;
        header.minor = 1;
        header.patch = 3;
        header.hardwareCompatibility = 0x2;
        std::vector<package_builder::BlockInput> blocks{
            package_builder::firmware_block(id, header, package_builder::filler_image(imageSize), credentials)};
        // What is left of the package, minus the headers and the first block.
        std::size_t const used = 256 + 2 * 88 + blocks.front().storedData.size();
        if (packageSize > used) {
            package_builder::BlockInput rest;
            rest.id = package_builder::block_id("BENCHOTH");
            rest.storedData = package_builder::filler_image(packageSize - used, 7);
            blocks.push_back(std::move(rest));
        }
        return package_builder::write_package(path.toStdString(), blocks);
    });
}

struct Peaks
{
    long stored = 0;
    long extracted = 0;
};

// In a child process: the package stored in a fresh catalogue, then its image extracted from the copy.
bool measure(QString const &package, QString const &folder, package_builder::BlockId const &id,
             std::array<uint8_t, 32> const &key, Peaks &peaks)
{
    int channel[2];
    if (pipe(channel) != 0)
        return false;
    bool const ran = inChild([&] {
        close(channel[0]);
        fwup::FilesystemFirmwareCatalog catalog{QDir(folder + "/catalog")};
        fwup::OrvanelFirmwareFileParser parser(fwup::ORVANEL600, id, key);
        if (!catalog.addFirmwarePackage(parser.parseFile(package)))
            return false;
        QVector<fwup::FirmwareInfo> const found = catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1);
        if (found.isEmpty())
            return false;
        Peaks measured;
        measured.stored = peakKiB();

        Extractor extractor(fwup::ORVANEL600, id, key);
        QString const output = folder + "/image.bin";
        bool extracted = false;
        bool const held = catalog.readFirmwareFile(found.first(), [&](QFile &file) {
            fwup::PackageReading package(file);
            extracted = extractor.extractImage(found.first(), package, output);
            return package.digest();
        });
        if (!held || !extracted || QFileInfo(output).size() != qint64(imageSize))
            return false;
        measured.extracted = peakKiB();
        return write(channel[1], &measured, sizeof measured) == ssize_t(sizeof measured);
    });
    close(channel[1]);
    bool const read = ::read(channel[0], &peaks, sizeof peaks) == ssize_t(sizeof peaks);
    close(channel[0]);
    return ran && read;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {1, 100, 400};
    for (int size : sizes) {
        if (size <= 0) {
            std::fprintf(stderr, "usage: %s [package sizes in MiB]\n", argv[0]);
            return 2;
        }
    }

    // The catalogue's and the parser's debug lines would fill the table.
    qInstallMessageHandler([](QtMsgType type, QMessageLogContext const &, QString const &message) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });

    fixture::BlockType const type = fixture::registerBlockType("BENCHBK1");
    package_builder::BlockId const &id = type.id;
    package_builder::Credentials const &credentials = type.credentials;

    std::printf("%12s %26s %26s\n", "package", "peak after storing it", "peak after the extraction");
    for (int size : sizes) {
        QTemporaryDir tmp;
        QString const package = tmp.filePath("package.tvb");
        if (!tmp.isValid() || !buildPackage(package, id, credentials, std::size_t(size) * 1024 * 1024)) {
            std::fprintf(stderr, "could not build the %d MiB package\n", size);
            return 1;
        }
        Peaks peaks;
        if (!measure(package, tmp.path(), id, credentials.key, peaks)) {
            std::fprintf(stderr, "the %d MiB package could not be stored or its image extracted\n", size);
            return 1;
        }
        std::printf("%8d MiB %22ld KiB %22ld KiB\n", size, peaks.stored, peaks.extracted);
    }
    return 0;
}

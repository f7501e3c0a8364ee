// Extracts a large firmware image and sets its rate beside the rate of LibTomCrypt's SHA-256 over
// 32-byte messages: deciphering costs one such hash per 32 bytes, so that rate is the limit.
// Each round times one extraction and, right after it, as many hashes as the image has 32-byte
// units, so that both see the same load on the machine; the ratio is the median over the rounds.
// Also prints the peak memory after a small and after the large image, which should be about equal.
// Usage: bench_image_extraction [image size in MiB, default 16]

#include "fwup/firmware/kbu_firmware_image_extractor.h"
#include "tools/package-builder/package_builder.h"
#include "tvsw/tvbv3/block_registry.h"
#include "tvsw/tvbv3/fixed_secret_auth_response_generator.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <tomcrypt.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Extractor = fwup::KbuFirmwareImageExtractor<tvsw::tvbv3::v1::EmptyExtendedHeaderFields>;

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Seconds for count hashes of 32-byte messages, each message made from the previous digest.
double sha256Seconds(std::size_t count)
{
    unsigned char message[32] = {};
    unsigned char digest[32];
    hash_state state;
    QElapsedTimer timer;
    timer.start();
    for (std::size_t i = 0; i < count; ++i) {
        sha256_init(&state);
        sha256_process(&state, message, sizeof message);
        sha256_done(&state, digest);
        message[i % 32] ^= digest[0];
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

// Built in a child process so that the image the builder holds never counts in our peak memory.
bool buildPackage(QString const &path, package_builder::BlockId const &id,
                  package_builder::Credentials const &credentials, std::size_t imageSize)
{
    pid_t const child = fork();
    if (child == 0) {
        package_builder::MetadataHeader header;
        header.major = 3;
        header.minor = 1;
        header.patch = 3;
        header.hardwareCompatibility = 1;
        bool const ok = package_builder::write_package(
            path.toStdString(),
            {package_builder::firmware_block(id, header, package_builder::filler_image(imageSize), credentials)});
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    int const megabytes = argc > 1 ? std::atoi(argv[1]) : 16;
    if (megabytes <= 0) {
        std::fprintf(stderr, "usage: %s [image size in MiB]\n", argv[0]);
        return 2;
    }
    std::size_t const largeSize = std::size_t(megabytes) * 1024 * 1024;
    std::size_t const smallSize = 1024 * 1024;

    package_builder::BlockId const id = package_builder::block_id("BENCHBK1");
    package_builder::Credentials credentials;
    credentials.label = "benchmark label";
    credentials.secret = "12345678_benchmark00";
    for (uint8_t &byte : credentials.key)
        byte = uint8_t(QRandomGenerator::global()->bounded(256));
    tvsw::tvbv3::globalBlockRegistry().insert({id, [credentials] {
        return std::make_shared<tvsw::tvbv3::FixedSecretAuthResponseGenerator>(credentials.label, credentials.secret);
    }});

    QTemporaryDir tmp;
    QString const small = tmp.filePath("small.tvb");
    QString const large = tmp.filePath("large.tvb");
    if (!tmp.isValid() || !buildPackage(small, id, credentials, smallSize)
        || !buildPackage(large, id, credentials, largeSize)) {
        std::fprintf(stderr, "could not build the packages\n");
        return 1;
    }

    Extractor extractor(fwup::ORVANEL600, id, credentials.key);
    fwup::FirmwareInfo firmware;
    firmware.detectorType = fwup::ORVANEL600;
    firmware.internalPath = "TVBv3::0";
    QString const output = tmp.filePath("image.bin");

    firmware.filePath = small;
    if (!extractor.extractImage(firmware, output) || QFileInfo(output).size() != qint64(smallSize)) {
        std::fprintf(stderr, "extraction of the small image failed\n");
        return 1;
    }
    long const smallPeak = peakKiB();

    firmware.filePath = large;
    int const rounds = 7;
    std::vector<double> ratios;
    double bestExtraction = 0;
    double bestHash = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        if (!extractor.extractImage(firmware, output) || QFileInfo(output).size() != qint64(largeSize)) {
            std::fprintf(stderr, "extraction of the large image failed\n");
            return 1;
        }
        double const extractionSeconds = double(timer.nsecsElapsed()) / 1e9;
        double const hashSeconds = sha256Seconds(largeSize / 32);
        ratios.push_back(hashSeconds / extractionSeconds);
        bestExtraction = std::max(bestExtraction, double(largeSize) / extractionSeconds / 1e6);
        bestHash = std::max(bestHash, double(largeSize) / hashSeconds / 1e6);
    }
    long const largePeak = peakKiB();
    std::sort(ratios.begin(), ratios.end());

    std::printf("image size:            %d MiB\n", megabytes);
    std::printf("extraction:            %.1f MB/s (best of %d)\n", bestExtraction, rounds);
    std::printf("SHA-256, 32-byte msgs: %.1f MB/s (best of %d)\n", bestHash, rounds);
    std::printf("ratio:                 %.2f (median of %d rounds, from %.2f to %.2f; goal 0.80 or more)\n",
                ratios[rounds / 2], rounds, ratios.front(), ratios.back());
    std::printf("peak memory:           %ld KiB after a 1 MiB image, %ld KiB after a %d MiB image\n",
                smallPeak, largePeak, megabytes);
    return 0;
}

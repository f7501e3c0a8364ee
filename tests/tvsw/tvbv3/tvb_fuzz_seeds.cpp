// Writes the seed corpus of the container fuzzer: well-formed packages as they are (selector 0) and
// to be made consistent again (1), and block plaintexts to be enciphered and packed (2).
// Usage: tvb_fuzz_seeds <seed dir>

#include "tests/tvsw/tvbv3/tvb_fuzz_credentials.h"
#include "tools/package-builder/package_builder.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The selector becomes the first byte of the file and the payload follows unchanged. The stream's
// state at the end covers the whole sequence, so a path that cannot be opened also gives false.
bool writeSeed(std::string const &path, uint8_t selector, Bytes const &bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.put(char(selector));
    file.write(reinterpret_cast<char const *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(file);
}

// write_package() delivers to a path, so the container is read back from there. An empty result
// stands for failure, which main() counts against the run.
Bytes package(std::string const &path, std::vector<package_builder::BlockInput> const &blocks)
{
    if (!package_builder::write_package(path, blocks))
        return {};
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Length-prefixed plaintexts as the packing selector reads them (the length byte counts 4 bytes).
Bytes plaintexts(std::vector<Bytes> const &plains)
{
    Bytes out;
    for (Bytes const &plain : plains) {
        // The count is in whole 4-byte words, so a remainder of one to three bytes is dropped here
        // and in the copy below. It has to fit in one byte: 1020 bytes give 255, the highest count
        // possible, and an empty plaintext gives a lone 0.
        out.push_back(uint8_t(plain.size() / 4));
        out.insert(out.end(), plain.begin(), plain.begin() + std::ptrdiff_t(plain.size() / 4 * 4));
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed dir>\n", argv[0]);
        return 2;
    }
    std::string const dir = argv[1];
    package_builder::Credentials const &credentials = tvb_fuzz_credentials();
    package_builder::BlockId const id = package_builder::block_id("TRNWCBM1");
    package_builder::MetadataHeader header;
    header.major = 3;
    header.minor = 1;
    header.patch = 3;
    header.hardwareCompatibility = 0x6;
    Bytes const metadata = package_builder::serialise_metadata_header(header);

    // A braced list is evaluated from left to right, so both calls can share one temporary path:
    // the first package is read back before the second overwrites it.
    std::vector<Bytes> packages{
        package(dir + "/package.tmp", {package_builder::firmware_block(id, header, package_builder::filler_image(100), credentials)}),
        package(dir + "/package.tmp",
                {package_builder::firmware_block(id, header, package_builder::filler_image(33, 2), credentials),
                 package_builder::firmware_block(package_builder::block_id("TRNWCBM2"), header, {}, credentials),
                 {id, package_builder::filler_image(64, 3), "raw block"}}),
    };
    std::remove((dir + "/package.tmp").c_str());

    bool ok = true;
    int index = 0;
    for (Bytes const &bytes : packages) {
        ok = !bytes.empty() && ok;
        // Two packages with two selectors take seed_0 to seed_3; the index runs on, so the
        // plaintext seeds below become seed_4 to seed_6.
        for (uint8_t selector : {uint8_t(0), uint8_t(1)})
            ok = writeSeed(dir + "/seed_" + std::to_string(index++), selector, bytes) && ok;
    }
    Bytes withImage = metadata;
    Bytes const image = package_builder::filler_image(200, 4);
    withImage.insert(withImage.end(), image.begin(), image.end());
    // A header with an image, a header followed by a short and an empty plaintext, and one of the
    // greatest length before another. writeSeed() stands left of && so that an earlier failure
    // does not keep later seeds from being written.
    for (std::vector<Bytes> const &plains :
         {std::vector<Bytes>{withImage}, std::vector<Bytes>{metadata, Bytes(32, 0x20), Bytes()},
          std::vector<Bytes>{package_builder::filler_image(1020, 5), withImage}})
        ok = writeSeed(dir + "/seed_" + std::to_string(index++), 2, plaintexts(plains)) && ok;
    return ok ? 0 : 1;
}

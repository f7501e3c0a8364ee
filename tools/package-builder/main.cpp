// tuu-package-builder: writes a TVBv3 package from a provisioning file and images.
#include "tools/package-builder/package_builder.h"

#include "fwup/device/records/provisioning.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Goes to standard output for --help and to standard error after a failure.
char const *const USAGE =
    "usage: tuu-package-builder --provisioning FILE --output FILE [--key-set primary|secondary]\n"
    "                           [--description TEXT] BLOCK...\n"
    "BLOCK: --block ID --version MAJOR.MINOR.PATCH --hardware MASK\n"
    "       (--image FILE | --sim-image BUILD:SIZE | --filler SIZE) [--block-description TEXT]\n";

// Holds the options given for one block until all arguments are parsed, because enciphering has to
// wait for the provisioning file.
struct PendingBlock
{
    std::string id;
    package_builder::MetadataHeader header;
    std::vector<uint8_t> image;
    // Kept apart from image.empty() so that an empty file or "--filler 0" still counts as an image
    // that was given.
    bool hasImage = false;
    std::string description;
};

// Parses a whole string as a number from 0 to max. Base 0 lets the prefix choose the base, so
// "0x10" is 16 and "010" is 8. Text without digits, or too large for unsigned long, makes
// std::stoul itself throw.
unsigned long number(std::string const &text, unsigned long max)
{
    size_t used = 0;
    unsigned long const value = std::stoul(text, &used, 0);
    // std::stoul stops quietly at the first character it cannot use. For "12x" it returns 12 with
    // used at 2, and the comparison with the size of 3 rejects it.
    if (used != text.size() || value > max)
        throw std::invalid_argument("bad number: " + text);
    return value;
}

void parse_version(std::string const &text, package_builder::MetadataHeader &header)
{
    size_t const a = text.find('.');
    // Without a first dot the second search is skipped and b is npos too, so the one check below
    // covers both cases. "1.2.3" gives a = 1 and b = 3.
    size_t const b = a == std::string::npos ? a : text.find('.', a + 1);
    if (b == std::string::npos)
        throw std::invalid_argument("bad version: " + text);
    header.major = uint8_t(number(text.substr(0, a), 255));
    header.minor = uint8_t(number(text.substr(a + 1, b - a - 1), 255));
    header.patch = uint8_t(number(text.substr(b + 1), 255));
}

std::vector<uint8_t> read_file(std::string const &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::invalid_argument("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads all options, then loads the provisioning, enciphers each block and writes the package.
// Returns 0 on success or help and 1 when the package cannot be written; bad input leaves as an
// exception.
int run(std::vector<std::string> const &args)
{
    std::string provisioning;
    std::string output;
    std::string description = "tuu package builder";
    bool primary = true;
    std::vector<PendingBlock> blocks;

    for (size_t i = 0; i < args.size(); ++i) {
        std::string const &option = args[i];
        if (option == "--help" || option == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        // Help has already returned, so each option that gets here needs a value. The value is
        // taken whatever it looks like, even when it starts with dashes.
        if (i + 1 >= args.size())
            throw std::invalid_argument("missing value after " + option);
        std::string const &value = args[++i];
        // Block options apply to the latest --block, so their place on the command line matters.
        // The reference must not be kept across a later --block, since emplace_back can move the
        // elements.
        auto current = [&]() -> PendingBlock & {
            if (blocks.empty())
                throw std::invalid_argument(option + " before --block");
            return blocks.back();
        };
        if (option == "--provisioning") {
            provisioning = value;
        } else if (option == "--output") {
            output = value;
        } else if (option == "--key-set") {
            if (value != "primary" && value != "secondary")
                throw std::invalid_argument("key set is primary or secondary");
            primary = value == "primary";
        } else if (option == "--description") {
            description = value;
        } else if (option == "--block") {
            // Called only for its length check: a bad id throws before a block is added.
            package_builder::block_id(value);
            blocks.emplace_back();
            blocks.back().id = value;
        } else if (option == "--version") {
            parse_version(value, current().header);
        } else if (option == "--hardware") {
            current().header.hardwareCompatibility = uint32_t(number(value, 0xFFFFFFFFul));
        } else if (option == "--image") {
            current().image = read_file(value);
            current().hasImage = true;
        } else if (option == "--filler") {
            // The default seed is used, so fillers of the same size have the same bytes.
            current().image = package_builder::filler_image(number(value, 0x7FFFFFFFul));
            current().hasImage = true;
        } else if (option == "--sim-image") {
            size_t const colon = value.find(':');
            if (colon == std::string::npos)
                throw std::invalid_argument("--sim-image takes BUILD:SIZE");
            PendingBlock &block = current();
            // The version is built into the image at this moment, so --version has to come before
            // --sim-image. Given later, it changes only the metadata header, and the image keeps
            // 0.0.0 or the earlier version.
            block.image = package_builder::sim_image(block.header.major, block.header.minor, block.header.patch,
                                                     uint8_t(number(value.substr(0, colon), 255)),
                                                     uint32_t(number(value.substr(colon + 1), 0x7FFFFFFFul)));
            block.hasImage = true;
        } else if (option == "--block-description") {
            current().description = value;
        } else {
            throw std::invalid_argument("unknown option " + option);
        }
    }
    if (provisioning.empty() || output.empty() || blocks.empty())
        throw std::invalid_argument("--provisioning, --output and at least one --block are needed");

    fwup::Provisioning data;
    if (!data.load(QString::fromStdString(provisioning)))
        throw std::invalid_argument("cannot read the provisioning file " + provisioning);
    std::vector<package_builder::BlockInput> inputs;
    for (PendingBlock const &block : blocks) {
        if (!block.hasImage)
            throw std::invalid_argument("block " + block.id + " has no image");
        // Declared inside the loop so that each block starts with a zero key and cannot inherit
        // the key of the block before it.
        package_builder::Credentials credentials;
        if (!package_builder::credentials_from_provisioning(data, block.id, primary, credentials))
            throw std::invalid_argument("no credentials for block " + block.id + " in " + provisioning);
        inputs.push_back(package_builder::firmware_block(package_builder::block_id(block.id), block.header,
                                                        block.image, credentials));
        // firmware_block leaves the description empty, so it is filled in here.
        inputs.back().buildDescription = block.description;
    }
    if (!package_builder::write_package(output, inputs, description)) {
        std::fprintf(stderr, "tuu-package-builder: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}

} // namespace

// Bad arguments and other exceptions give exit code 2 with the usage text, while a failed write
// comes back from run as 1 without it.
int main(int argc, char **argv)
{
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (std::exception const &e) {
        std::fprintf(stderr, "tuu-package-builder: %s\n%s", e.what(), USAGE);
        return 2;
    }
}

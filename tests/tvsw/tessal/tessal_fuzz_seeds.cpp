// Writes the seed corpora of the TESSAL fuzzers: the frames and commands the tests use.
// Usage: tessal_fuzz_seeds <codec seed dir> <command seed dir>

#include "tests/support/quiet_notifier.h"

#include "tvsw/tessal/basic_std_vector_buffer.h"
#include "tvsw/tessal/dle16_escaped_codec.h"
#include "tvsw/tessal/seven_e_demarcated_codec.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tvsw::tessal;
using Bytes = std::vector<uint8_t>;

// Takes the digits two at a time and drops an odd last one, so "ABC" gives the single byte AB. A
// pair that does not start as a hex number makes std::stoul throw.
Bytes fromHex(const char *text)
{
    Bytes bytes;
    for (const char *p = text; p[0] != '\0' && p[1] != '\0'; p += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
    return bytes;
}

bool writeFile(const std::string &path, const Bytes &bytes)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed after a short write too. Its result counts
    // because buffered bytes may fail to be written until then.
    return std::fclose(file) == 0 && ok;
}

// Several frames of one codec, each with the given type and payload, in one stream.
Bytes stream(Codec &codec, const std::vector<std::pair<uint8_t, Bytes>> &frames)
{
    QuietNotifier notifier;
    StdVectorBuffer payload;
    StdVectorBuffer out;
    for (const auto &frame : frames) {
        // The payload buffer is reused, so the previous frame has to go first; out is never
        // cleared, as the encoded frames accumulate there.
        payload.clear();
        if (!frame.second.empty())
            std::memcpy(payload.reserve(notifier, frame.second.size()), frame.second.data(), frame.second.size());
        payload.commit(notifier, frame.second.size());
        codec.encode(notifier, frame.first, payload, out);
    }
    return Bytes(out.data(), out.data() + out.size());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <codec seed dir> <command seed dir>\n", argv[0]);
        return 2;
    }
    const std::string codecDir = argv[1];
    const std::string commandDir = argv[2];

    // Full and shorter forms stand side by side: C2001405 equals the first four bytes of the
    // sixteen-byte command that begins C200140502, and 0200 has just two bytes.
    const char *const commands[] = {
        "020014", "420013", "420005", "02004E2AF8", "42004E2AF8000004000003AABBCC", "02005101",
        "420069010203", "8200690102030102", "C2001405020000000000230000000000", "8200030102030007",
        "820003010203", "82001100112233445566778899AABBCCDDEEFF", "82002304", "820038DEADBEEF",
        "82004B0000000F000000FC", "82004E2AF8000004000002AABB", "820050070102CAFE", "82005101090401020304",
        "820051010905010203", "820052010203", "4200530506", "C2000305020000000001020300", "C2001405",
        "470003", "410003", "0200"};

    int index = 0;
    bool ok = true;
    std::vector<std::pair<uint8_t, Bytes>> frames;
    for (const char *command : commands) {
        const Bytes bytes = fromHex(command);
        // writeFile stands before ok, so one failure does not stop the remaining files from being
        // written, yet it still makes the exit status 1.
        ok = writeFile(commandDir + "/seed_" + std::to_string(index++), bytes) && ok;
        frames.emplace_back(0xFF, bytes);
    }
    frames.emplace_back(0x10, Bytes{0x10});
    frames.emplace_back(0x05, Bytes{});
    frames.emplace_back(0x7E, Bytes{0x7E, 0x7E, 0x10, 0x10, 0x02, 0x03});

    index = 0;
    for (uint8_t selector : {uint8_t(0), uint8_t(1)}) {
        // The streams hold the first frame, the first three, and then the whole list including the
        // payloads full of framing bytes and the empty one.
        for (size_t count : {size_t(1), size_t(3), frames.size()}) {
            SevenEDemarcatedCodec sevenE(256);
            Dle16EscapedCodec dle;
            Codec &codec = selector == 0 ? static_cast<Codec &>(sevenE) : static_cast<Codec &>(dle);
            // These are the two leading bytes the codec fuzzer strips off: the selector, whose
            // upper bits are zero so that no extra frames are sent first, and the split seed,
            // which runs 0, 37, 74 up to 185 and so fits a byte.
            Bytes seed{selector, static_cast<uint8_t>(index * 37)};
            const Bytes wire = stream(codec, std::vector<std::pair<uint8_t, Bytes>>(frames.begin(), frames.begin() + count));
            seed.insert(seed.end(), wire.begin(), wire.end());
            ok = writeFile(codecDir + "/seed_" + std::to_string(index++), seed) && ok;
        }
    }
    // Read as runs of noise and planted frames: frames whose payloads hold frame-like bytes, behind a
    // false start.
    const char *const planted[] = {
        "0000" "84" "AA7E000000000001" "42",
        "0000" "06" "7E00000000C8" "86" "0000007E0000000000000000" "FF",
        "0000" "03" "7E007E" "82" "7E00" "20" "02" "0000",
    };
    // The leading 0000 picks the 0x7E codec and split seed 0. In the first text 84 then means a
    // planted frame with 4 * 2 = 8 payload bytes, AA to 01, and type 42. In the second, 06
    // announces six bytes of noise and 86 a payload of twelve. The index runs on from the loop
    // above, so these become seeds 6 to 8.
    for (const char *text : planted)
        ok = writeFile(codecDir + "/seed_" + std::to_string(index++), fromHex(text)) && ok;
    return ok ? 0 : 1;
}

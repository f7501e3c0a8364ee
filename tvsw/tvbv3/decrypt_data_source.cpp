/*
 * Turns an enciphered byte source into plaintext as it is read. The secret and the generator have
 * to be in place before beginReadData, which consumes the crypto header and derives the starting
 * state. After that readChunk deciphers units in order, straight into the caller's buffer while a
 * whole unit fits and through unit_ otherwise. Undelivered plaintext in unit_ runs from index_ to
 * its end, so an index_ of 32 means none is waiting.
 */
#include "tvsw/tvbv3/decrypt_data_source.h"

#include "tvsw/logging/logging.h"
#include "tvsw/logging/message_log_entry.h"
#include "tvsw/tvbv3/sha256.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tvsw {
namespace tvbv3 {

namespace {

// The level is tested first so that a disabled one builds no entry. The braced list then
// guarantees that the parts are inserted from left to right.
template <typename... Parts>
void log_error(int line, Parts const &...parts)
{
    using namespace tvsw::logging;
    if (!is_enabled(Level::EROR, 0, __FILE__))
        return;
    MessageLogEntry entry(Level::EROR, 0, __FILE__, line, 0);
    (void)std::initializer_list<int>{((void)(entry << parts), 0)...};
}

} // namespace

DecryptDataSource::DecryptDataSource(std::shared_ptr<TvbBlock::DataSource> input) : input_(std::move(input)) {}

DecryptDataSource::~DecryptDataSource()
{
    generator_.reset();
    input_.reset();
}

void DecryptDataSource::setSecret(std::array<uint8_t, 32> const &secret)
{
    secret_ = secret;
}

bool DecryptDataSource::registerAuthGenerator(std::shared_ptr<AuthResponseGenerator> const &generator)
{
    // One generator is held at a time; another is refused until the first is deregistered.
    if (generator_) {
        log_error(__LINE__, "AuthResponseGenerator already registered.");
        return false;
    }
    generator_ = generator;
    return true;
}

bool DecryptDataSource::deregisterAuthGenerator(std::shared_ptr<AuthResponseGenerator> const &generator)
{
    if (generator != generator_) {
        log_error(__LINE__, "AuthResponseGenerator mis-match");
        return false;
    }
    generator_.reset();
    return true;
}

void DecryptDataSource::beginReadData()
{
    if (!input_)
        throw std::runtime_error("No input source configured.");
    input_->beginReadData();
    // Marks unit_ as empty, so plaintext left from an earlier, unfinished read is not delivered.
    index_ = UNIT_SIZE;
    if (TvbBlock::read_n_bytes_from_data_source(input_, cryptoHeader_.data(), CRYPTO_HEADER_SIZE, 5)
        < CRYPTO_HEADER_SIZE) {
        log_error(__LINE__, "Unable to read crypto header block from input source.");
        throw std::runtime_error("Unable to read crypto header block.");
    }
    // The challenge covers the first 96 header bytes only, while the state below takes in all 128.
    std::array<uint8_t, 32> const challenge = detail::Sha256().add(cryptoHeader_.data(), 96).finish();
    if (!generator_) {
        log_error(__LINE__, "No response generator present.");
        throw std::runtime_error("No ResponseGenerator present.");
    }
    std::array<uint8_t, 32> response = generator_->getResponse(challenge);
    state_ = detail::Sha256()
                 .add(cryptoHeader_.data(), cryptoHeader_.size())
                 .add(response.data(), response.size())
                 .add(secret_.data(), secret_.size())
                 .finish();
    response.fill(0);
}

void DecryptDataSource::decipherUnit(uint8_t *unit)
{
    // The keystream depends on how many units came before, so each unit must pass through here
    // exactly once and in order.
    keystream_ = detail::Sha256().add(state_.data(), state_.size()).finish();
    for (uint32_t i = 0; i < UNIT_SIZE; ++i)
        unit[i] ^= keystream_[i];
    // Counts state_ up as a little-endian number: the carry goes on only while a byte wraps to 0,
    // so FF 00 becomes 00 01.
    for (uint8_t &b : state_) {
        if (++b != 0)
            break;
    }
}

// The plaintext of the last unit is its first 32 - padding bytes.
uint32_t DecryptDataSource::plainLengthOfLastUnit(uint8_t const *unit)
{
    // The count includes its own byte: 5 leaves 27 bytes of plaintext and 32 leaves none. A value
    // of 0 keeps the whole unit.
    uint8_t const padding = unit[UNIT_SIZE - 1];
    if (padding > UNIT_SIZE) {
        index_ = UNIT_SIZE;
        log_error(__LINE__, "Invalid padding length - corrupt data source?", int(padding));
        throw std::runtime_error("Invalid padding length.");
    }
    return UNIT_SIZE - padding;
}

uint32_t DecryptDataSource::readChunk(uint8_t *buffer, uint32_t max)
{
    if (max == 0)
        return 0;
    uint32_t count = 0;
    uint32_t n = 0;
    bool partial = false;
    for (;;) {
        if (index_ < UNIT_SIZE) {
            uint32_t const take = std::min<uint32_t>(max - count, UNIT_SIZE - index_);
            std::memcpy(buffer + count, unit_.data() + index_, take);
            count += take;
            index_ = uint8_t(index_ + take);
            if (count == max)
                return count;
        }
        uint32_t const room = max - count;
        // With max 100 and nothing waiting, 96 bytes are deciphered in place and the last 4 come
        // from a unit read into unit_.
        if (room >= UNIT_SIZE) {
            // Whole units are read and deciphered in place in the caller's buffer.
            uint32_t const wanted = room - room % UNIT_SIZE;
            uint32_t const got = input_ ? input_->readChunk(buffer + count, wanted) : 0;
            uint32_t const units = got / UNIT_SIZE;
            for (uint32_t i = 0; i < units; ++i)
                decipherUnit(buffer + count + i * UNIT_SIZE);
            n = got % UNIT_SIZE;
            if (n != 0) {
                partial = true;
                break;
            }
            if (units == 0)
                break;
            // Only the final unit has padding, so its last byte is read as a count only once the
            // input reports its end. The padding stays in the caller's buffer beyond the returned
            // length.
            if (input_->endOfData()) {
                uint8_t const *last = buffer + count + (units - 1) * UNIT_SIZE;
                return count + (units - 1) * UNIT_SIZE + plainLengthOfLastUnit(last);
            }
            count += got;
            if (count == max)
                return count;
            continue;
        }
        n = input_ ? input_->readChunk(unit_.data(), UNIT_SIZE) : 0;
        if (n == 0)
            break;
        if (n < UNIT_SIZE) {
            partial = true;
            break;
        }
        decipherUnit(unit_.data());
        index_ = 0;
        if (input_->endOfData()) {
            uint32_t const plain = plainLengthOfLastUnit(unit_.data());
            // Moves the plaintext to the back of unit_ so that it still ends at 32: with 5 bytes
            // of padding, 27 bytes move to offset 5 and index_ becomes 5.
            std::memmove(unit_.data() + (UNIT_SIZE - plain), unit_.data(), plain);
            index_ = uint8_t(UNIT_SIZE - plain);
        }
    }
    // A read that gave nothing is the normal finish if the input is at its end. A partial unit, or
    // no bytes before the end, raises.
    if (!partial && input_ && input_->endOfData())
        return count;
    log_error(__LINE__, "Invalid input source - must be multiple of 32 bytes: ", n);
    throw std::runtime_error("Input source not a multiple of 32 bytes.");
}

uint32_t DecryptDataSource::chunkSizeHint() const
{
    return 0;
}

bool DecryptDataSource::endOfData() const
{
    // The input may already be at its end while deciphered bytes still wait in unit_.
    if (index_ != UNIT_SIZE)
        return false;
    return !input_ || input_->endOfData();
}

void DecryptDataSource::endReadData()
{
    if (!input_)
        throw std::runtime_error("No input source configured.");
    input_->endReadData();
}

} // namespace tvbv3
} // namespace tvsw

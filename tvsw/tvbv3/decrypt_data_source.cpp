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
    index_ = UNIT_SIZE;
    if (TvbBlock::read_n_bytes_from_data_source(input_, cryptoHeader_.data(), CRYPTO_HEADER_SIZE, 5)
        < CRYPTO_HEADER_SIZE) {
        log_error(__LINE__, "Unable to read crypto header block from input source.");
        throw std::runtime_error("Unable to read crypto header block.");
    }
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

uint32_t DecryptDataSource::readChunk(uint8_t *buffer, uint32_t max)
{
    if (max == 0)
        return 0;
    uint32_t count = 0;
    uint32_t n = 0;
    bool partial = false;
    for (;;) {
        while (index_ < UNIT_SIZE) {
            buffer[count++] = unit_[index_++];
            if (count == max)
                return count;
        }
        n = input_ ? input_->readChunk(unit_.data(), UNIT_SIZE) : 0;
        if (n == 0)
            break;
        if (n < UNIT_SIZE) {
            partial = true;
            break;
        }
        keystream_ = detail::Sha256().add(state_.data(), state_.size()).finish();
        for (uint32_t i = 0; i < UNIT_SIZE; ++i)
            unit_[i] ^= keystream_[i];
        for (uint8_t &b : state_) {
            if (++b != 0)
                break;
        }
        index_ = 0;
        if (input_->endOfData()) {
            uint8_t const padding = unit_[UNIT_SIZE - 1];
            if (padding > UNIT_SIZE) {
                index_ = UNIT_SIZE;
                log_error(__LINE__, "Invalid padding length - corrupt data source?", int(padding));
                throw std::runtime_error("Invalid padding length.");
            }
            std::memmove(unit_.data() + padding, unit_.data(), UNIT_SIZE - padding);
            index_ = padding;
        }
    }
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

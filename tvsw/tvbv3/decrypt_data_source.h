#pragma once

#include "tvsw/tvbv3/auth_response_generator.h"
#include "tvsw/tvbv3/tvb_block.h"

#include <array>
#include <cstdint>
#include <memory>

namespace tvsw {
namespace tvbv3 {

// Deciphers a block: a 128-byte crypto header whose challenge the registered generator answers, then
// 32-byte units XORed with a SHA-256 counter keystream; the last unit ends in its padding count.
class DecryptDataSource : public TvbBlock::DataSource
{
public:
    static constexpr uint32_t CRYPTO_HEADER_SIZE = 128;
    static constexpr uint32_t UNIT_SIZE = 32;

    explicit DecryptDataSource(std::shared_ptr<TvbBlock::DataSource> input);
    ~DecryptDataSource() override;

    void setSecret(std::array<uint8_t, 32> const &secret);
    bool registerAuthGenerator(std::shared_ptr<AuthResponseGenerator> const &generator);
    bool deregisterAuthGenerator(std::shared_ptr<AuthResponseGenerator> const &generator);

    void beginReadData() override;
    void endReadData() override;
    uint32_t readChunk(uint8_t *buffer, uint32_t max) override;
    uint32_t chunkSizeHint() const override;
    bool endOfData() const override;

private:
    void decipherUnit(uint8_t *unit);
    uint32_t plainLengthOfLastUnit(uint8_t const *unit);

    std::shared_ptr<TvbBlock::DataSource> input_;
    std::array<uint8_t, 32> secret_{};
    std::shared_ptr<AuthResponseGenerator> generator_;
    std::array<uint8_t, CRYPTO_HEADER_SIZE> cryptoHeader_{};
    std::array<uint8_t, 32> state_{};
    std::array<uint8_t, UNIT_SIZE> unit_{};
    uint8_t index_ = UNIT_SIZE;
    std::array<uint8_t, 32> keystream_{};
};

} // namespace tvbv3
} // namespace tvsw

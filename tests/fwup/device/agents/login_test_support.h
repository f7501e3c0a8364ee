/*
 * Helpers shared by the login tests: random byte strings, their hex form for comparing, and a
 * connection whose endpoint is a simulated detector.
 */
#pragma once

#include "tests/support/simulated_detector_factory.h"
#include "tests/support/test_clock.h"

#include "fwup/device/transport/connection_mechanism.h"

#include "tools/detector-sim/simulated_detector.h"
#include "tools/detector-sim/simulated_endpoint.h"

#include "tvsw/tessal/seven_e_demarcated_codec.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace login_test {

using Bytes = std::vector<uint8_t>;
using Passwords = detector_sim::SimulatedDetector::Passwords;

inline Bytes random_bytes(size_t n)
{
    Bytes bytes(n);
    // bounded(256) leaves out its upper limit, so a byte is 0 to 255 and the cast loses nothing.
    for (uint8_t &b : bytes)
        b = static_cast<uint8_t>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Compared as hex text, two differing byte strings are both printed in full by QCOMPARE.
inline QString to_hex(Bytes const &bytes)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<char const *>(bytes.data()), int(bytes.size())).toHex());
}

inline std::unique_ptr<fwup::ConnectionMechanism> simulated_mechanism(detector_sim::SimulatedDetector &detector)
{
    auto mechanism = std::make_unique<fwup::ConnectionMechanism>();
    mechanism->endpoint = std::make_unique<detector_sim::SimulatedEndpoint>(detector);
    mechanism->codec = std::make_unique<tvsw::tessal::SevenEDemarcatedCodec>(256);
    return mechanism;
}

} // namespace login_test

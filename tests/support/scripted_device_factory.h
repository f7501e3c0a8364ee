/*
 * Builds a mechanism whose endpoint answers from a function and whose codec, separate from the
 * endpoint's own, is of the same kind and size.
 */
#pragma once

#include "tests/support/scripted_device_endpoint.h"
#include "tests/support/simulated_detector_factory.h"

#include "fwup/device/transport/connection_mechanism.h"
#include "fwup/device/transport/connection_mechanism_factory.h"

#include "tvsw/tessal/seven_e_demarcated_codec.h"

#include <QString>

#include <memory>

// Serves the location "SCRIPT" with a ScriptedDeviceEndpoint running `respond`.
class ScriptedDeviceFactory : public fwup::ConnectionMechanismFactory
{
public:
    std::unique_ptr<fwup::ConnectionMechanism> tryCreate(QString const &location) override
    {
        if (location != "SCRIPT" || !respond)
            return nullptr;
        auto mechanism = std::make_unique<fwup::ConnectionMechanism>();
        // The endpoint holds its own copy of respond but only a reference to counters, so the
        // factory must outlive every mechanism it made.
        mechanism->endpoint = std::make_unique<ScriptedDeviceEndpoint>(respond, counters);
        mechanism->codec = std::make_unique<tvsw::tessal::SevenEDemarcatedCodec>(256);
        return mechanism;
    }

    ScriptedDeviceEndpoint::Respond respond;
    LinkCounters counters;
};

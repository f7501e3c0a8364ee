#pragma once

#include "tvsw/tessal/codec.h"
#include "tvsw/tessal/endpoint.h"

#include <memory>

namespace fwup {

// What a connection-mechanism factory hands to a device connection: a transport endpoint and the
// frame codec its device speaks. The codec is destroyed first, then the endpoint (which closes the
// device). A mechanism without a codec serves no connection.
struct ConnectionMechanism
{
    std::unique_ptr<tvsw::tessal::Endpoint> endpoint;
    std::unique_ptr<tvsw::tessal::Codec> codec;
};

} // namespace fwup

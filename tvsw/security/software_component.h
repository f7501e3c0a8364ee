#pragma once

namespace tvsw {
namespace eaf {

// A component prepared once by initialise and wound down by finalise.
class SoftwareComponent
{
public:
    virtual void initialise() = 0;
    virtual void finalise() = 0;

protected:
    ~SoftwareComponent() = default;
};

} // namespace eaf
} // namespace tvsw

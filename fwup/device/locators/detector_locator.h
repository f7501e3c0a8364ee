#pragma once

#include <QStringList>

namespace fwup {

// Enumerates connected devices as location strings. Every call enumerates afresh.
class DetectorLocator
{
public:
    virtual ~DetectorLocator() = default;
    virtual QStringList getConnectedDetectors() = 0;
};

} // namespace fwup

#pragma once

#include "fwup/firmware/firmware_info.h"

#include <QString>
#include <QVector>

namespace fwup {

// Turns a package file into the records of the images it holds; empty for a file it does not
// understand. Never throws.
class FirmwareFileParser
{
public:
    virtual ~FirmwareFileParser() = default;
    virtual QVector<FirmwareInfo> parseFile(QString const &path) = 0;
};

} // namespace fwup

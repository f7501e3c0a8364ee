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
    // How a refused file is broken, when the parser can tell that it is a package of its kind.
    enum class Fault { None, Damaged, CutShort };

    virtual ~FirmwareFileParser() = default;
    virtual QVector<FirmwareInfo> parseFile(QString const &path) = 0;
    // Why the last parseFile refused its file (the container loader's reason, or the parser's own),
    // for the line that says the file was refused; empty when it was read, or held nothing for this
    // parser.
    virtual QString lastRefusal() const { return QString(); }
    virtual Fault lastFault() const { return Fault::None; }
};

} // namespace fwup

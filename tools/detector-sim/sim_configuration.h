#pragma once

#include "tools/detector-sim/detector_config.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace detector_sim {

// The simulator's configuration: the devices on the bus and the operator passwords, read from the
// provisioning file the configuration names. Unknown keys are errors, so a misspelt fault is not
// silently ignored.
struct SimConfiguration
{
    std::vector<DetectorConfig> devices;
    std::map<uint16_t, std::vector<uint8_t>> operatorPasswords; // by product type
    // Whether the devices start as an earlier run's state file left them (resumeFromStateFile).
    bool resumeFromState = false;

    // A relative provisioning path is taken from baseDirectory.
    static bool fromJson(QByteArray const &json, QString const &baseDirectory, SimConfiguration &out,
                         QString &error);
    static bool load(QString const &path, SimConfiguration &out, QString &error);

    // Each device that the state file of an earlier run holds (by its index) starts with the software
    // version, serial number and mode it had there, so that a unit keeps what it was given; the others
    // start from the configuration. A missing file changes nothing. False, with nothing changed, when
    // the file is not a state file of the simulator.
    bool resumeFromStateFile(QString const &path, QString &error);
};

} // namespace detector_sim

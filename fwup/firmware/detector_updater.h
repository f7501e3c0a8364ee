#pragma once

#include "fwup/device/records/detector_identity.h"
#include "fwup/firmware/firmware_info.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <cstdint>

namespace fwup {

enum class UpdaterStatus : uint8_t {
    Complete = 0,
    // The unit came back as another detector type than the one it was taken for without reporting
    // it (a guess, or the serial-number record's); identify it again and continue.
    Incomplete = 1,
    Failed = 2,
};

// Installs one firmware image on one detector. A started update (true) reports progress and ends
// in exactly one finished(); a refused one (false) emits nothing.
class DetectorUpdater : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~DetectorUpdater() override = default;

    virtual bool startUpdate(DetectorIdentity const &identity, QString const &location,
                             FirmwareInfo const &firmware) = 0;
    // How far the update started last had got, for a log line; empty where the updater cannot say.
    virtual QString progressText() const { return QString(); }
    // Where the unit of the update started last is now being updated (a unit's location may change
    // with its mode), for a log line; empty where the updater cannot say.
    virtual QString unitLocation() const { return QString(); }
    // The update started last has ended well, though finished() may not have been emitted yet.
    virtual bool isComplete() const { return false; }

signals:
    void updateProgress(bool determinate, int percent);
    void finished(fwup::UpdaterStatus status);
};

} // namespace fwup

Q_DECLARE_METATYPE(fwup::UpdaterStatus)

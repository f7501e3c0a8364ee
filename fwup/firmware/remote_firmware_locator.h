#pragma once

#include "fwup/device/records/detector_identity.h"
#include "fwup/firmware/firmware_downloader.h"

#include <QObject>

#include <memory>

namespace fwup {

// Looks for the latest firmware of a detector elsewhere than on disk. A search that starts (true)
// ends with exactly one searchFinished(); a detector type the locator does not serve gives false.
class RemoteFirmwareLocator : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~RemoteFirmwareLocator() override = default;

    virtual bool startSearchForLatestVersion(DetectorIdentity const &identity) = 0;
    // After searchFinished(): a new downloader for what was found, or none.
    virtual std::unique_ptr<FirmwareDownloader> latestVersionDownloader() = 0;

signals:
    void searchFinished();
};

} // namespace fwup

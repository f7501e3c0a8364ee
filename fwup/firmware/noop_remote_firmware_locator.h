#pragma once

#include "fwup/device/records/detector_type.h"
#include "fwup/firmware/remote_firmware_locator.h"

namespace fwup {

// A remote locator for a family that asks no update service: it serves one detector type and
// reports, after a delay, that it found nothing.
class NoopRemoteFirmwareLocator : public RemoteFirmwareLocator
{
    Q_OBJECT

public:
    NoopRemoteFirmwareLocator(DetectorType detectorType, int delayMs);

    bool startSearchForLatestVersion(DetectorIdentity const &identity) override;
    std::unique_ptr<FirmwareDownloader> latestVersionDownloader() override;

private slots:
    void onTimeout();

private:
    DetectorType detectorType;
    int delayMs;
};

} // namespace fwup

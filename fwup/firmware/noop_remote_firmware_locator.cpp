#include "fwup/firmware/noop_remote_firmware_locator.h"

#include <QTimer>

namespace fwup {

NoopRemoteFirmwareLocator::NoopRemoteFirmwareLocator(DetectorType detectorType, int delayMs)
    : detectorType(detectorType)
    , delayMs(delayMs)
{
}

bool NoopRemoteFirmwareLocator::startSearchForLatestVersion(DetectorIdentity const &identity)
{
    if (identity.detectorType != detectorType)
        return false;
    // A coarse timer (Qt's choice from 2000 ms up) may fire up to 5 % early.
    QTimer::singleShot(delayMs, Qt::PreciseTimer, this, &NoopRemoteFirmwareLocator::onTimeout);
    return true;
}

std::unique_ptr<FirmwareDownloader> NoopRemoteFirmwareLocator::latestVersionDownloader()
{
    return nullptr;
}

void NoopRemoteFirmwareLocator::onTimeout()
{
    emit searchFinished();
}

} // namespace fwup

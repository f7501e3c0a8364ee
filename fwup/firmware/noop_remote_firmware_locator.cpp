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
    // A coarse timer may fire up to 5 % early; the delay is a lower bound.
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

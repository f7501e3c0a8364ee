#pragma once

#include "fwup/device/records/detector_type.h"
#include "fwup/firmware/remote_firmware_locator.h"

#include <QScopedPointer>
#include <QString>
#include <QUrl>

class QNetworkReply;

namespace fwup {

// Asks the update web service ("/update") for the latest firmware of one detector model; an offered
// update is fetched by a Zt3UpdateServerDownloader.
class Zt3UpdateServerFirmwareLocator : public RemoteFirmwareLocator
{
    Q_OBJECT

public:
    Zt3UpdateServerFirmwareLocator(DetectorType detectorType, QString const &detectorName, QUrl const &baseUrl);
    ~Zt3UpdateServerFirmwareLocator() override;

    bool startSearchForLatestVersion(DetectorIdentity const &identity) override;
    std::unique_ptr<FirmwareDownloader> latestVersionDownloader() override;

    // How long a search may take to receive the whole answer, for searches started from now on;
    // past it the search ends as failed.
    void setAnswerDeadlineMs(int ms);
    int answerDeadlineMs() const;

private slots:
    void onRequestFinished(QNetworkReply *reply);

private:
    struct Private;
    QScopedPointer<Private> d;
};

} // namespace fwup

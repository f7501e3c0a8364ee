#pragma once

#include "fwup/device/records/version.h"

#include <QObject>
#include <QString>

namespace fwup {

// Fetches one package into outputPath. startDownloadImpl() leads to downloadProgress (0 to 100)
// and exactly one finished(), true only when the whole package was written.
class FirmwareDownloader : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~FirmwareDownloader() override = default;

    virtual Version detectorVersion() const = 0;
    virtual Version gprVersion() const = 0;
    virtual Version podVersion() const = 0;
    virtual int downloadSize() const = 0;
    virtual void startDownloadImpl() = 0;

    QString outputPath;

signals:
    void downloadProgress(int percent);
    void finished(bool success);
};

} // namespace fwup

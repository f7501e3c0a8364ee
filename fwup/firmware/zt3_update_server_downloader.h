#pragma once

#include "fwup/firmware/firmware_downloader.h"

#include <QScopedPointer>
#include <QString>
#include <QUrl>

namespace fwup {

// Fetches a package from the update web service one segment at a time: a GET of "/detcode" per
// segment, each answer checked and written before the next is asked for.
class Zt3UpdateServerDownloader : public FirmwareDownloader
{
    Q_OBJECT

public:
    Zt3UpdateServerDownloader(Version const &detectorVersion, Version const &podVersion, QUrl const &baseUrl,
                              QString const &detectorName, int totalSegments, int appSize,
                              QObject *parent = nullptr);
    ~Zt3UpdateServerDownloader() override;

    Version detectorVersion() const override;
    Version gprVersion() const override;
    Version podVersion() const override;
    int downloadSize() const override;
    void startDownloadImpl() override;

    // How long each segment may take to arrive whole, for segments asked for from now on; past it
    // the download ends as failed.
    void setSegmentDeadlineMs(int ms);
    int segmentDeadlineMs() const;

private:
    class Impl;
    QScopedPointer<Impl> d;
};

} // namespace fwup

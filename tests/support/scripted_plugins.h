/*
 * Replaces the device, the network and the package format with objects that a test sets up through
 * public fields and reads back through recorded calls. Package bytes can be followed from end to
 * end: the remote locator turns its offer into a downloader, the downloader writes the package to
 * its output path, the extractor writes an image derived from that content, and the updater keeps
 * the image it was given. Work that ends with a signal ends either inside the starting call, when
 * endsAtOnce is set, or when the test calls finish or finishSearch.
 */
#pragma once

// Plug-ins of every kind the update state machine consults, each answering as its test scripts it.

#include "fwup/device/agents/detector_identifier.h"
#include "fwup/device/locators/detector_locator.h"
#include "fwup/firmware/detector_updater.h"
#include "fwup/firmware/detector_upgrade_readiness_checker.h"
#include "fwup/firmware/detector_version_checker.h"
#include "fwup/firmware/firmware_downloader.h"
#include "fwup/firmware/firmware_file_parser.h"
#include "fwup/firmware/firmware_image_extractor.h"
#include "fwup/firmware/firmware_version_checker.h"
#include "fwup/firmware/package_reading.h"
#include "fwup/firmware/remote_firmware_locator.h"
#include "tests/support/read_file.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

// The casts keep the low eight bits, so version(1, 2, 256) is 1.2.0; without them the braces would
// reject an int as narrowing.
inline fwup::Version version(int major, int minor, int patch)
{
    return fwup::Version{quint8(major), quint8(minor), quint8(patch)};
}

inline bool writeFile(QString const &path, QByteArray const &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

class ScriptedLocator : public fwup::DetectorLocator
{
public:
    // Reads locations afresh on each call, so a test plugs or unplugs a unit by changing the list
    // between two calls.
    QStringList getConnectedDetectors() override
    {
        ++calls;
        return locations;
    }

    QStringList locations;
    int calls = 0;
};

// Knows the units by location. `during` runs inside identifyDetector, where the real identifier
// processes events.
class ScriptedIdentifier : public fwup::DetectorIdentifier
{
public:
    bool identifyDetector(QString const &location, fwup::DetectorIdentity &identity) override
    {
        asked << location;
        // Latches: one identity arriving with any of these fields already set turns it false for
        // good. It is checked before the answer below overwrites the identity.
        givenOnlyDefaults = givenOnlyDefaults && identity.serialNumber.isEmpty()
                            && identity.detectorType == fwup::NONE && identity.hardwareVersion == 0
                            && identity.podHardwareVersion == 0 && identity.gprHardwareVersion == 0;
        // Runs before the lookup, so a unit that it adds or removes already counts for this call,
        // and no iterator is held while it changes the map.
        if (during)
            during();
        auto const unit = units.constFind(location);
        // An unknown location leaves the caller's identity as it came.
        if (unit == units.constEnd())
            return false;
        identity = *unit;
        return true;
    }

    QMap<QString, fwup::DetectorIdentity> units;
    std::function<void()> during;
    QStringList asked;
    bool givenOnlyDefaults = true;
};

class ScriptedReadinessChecker : public fwup::DetectorUpgradeReadinessChecker
{
public:
    ScriptedReadinessChecker(fwup::DetectorType type, ReadinessStatus status)
        : type(type)
        , status(status)
    {
    }
    // Gives the same status for every location; only these calls are noted, not the questions to
    // appliesTo.
    ReadinessStatus checkReadiness(QString const &location) override
    {
        asked << location;
        return status;
    }
    bool appliesTo(fwup::DetectorType candidate) override { return candidate == type; }

    fwup::DetectorType type;
    ReadinessStatus status;
    QStringList asked;
};

// The size is what the downloader announces and is not derived from package, so it stays 0 unless
// the test sets it.
struct RemoteOffer
{
    fwup::Version detector;
    fwup::Version pod;
    fwup::Version gpr;
    int size = 0;
    QByteArray package;
};

// Writes its package to outputPath when told to finish well.
class ScriptedDownloader : public fwup::FirmwareDownloader
{
    Q_OBJECT

public:
    explicit ScriptedDownloader(RemoteOffer offer)
        : offer(std::move(offer))
    {
    }

    fwup::Version detectorVersion() const override { return offer.detector; }
    fwup::Version gprVersion() const override { return offer.gpr; }
    fwup::Version podVersion() const override { return offer.pod; }
    int downloadSize() const override { return offer.size; }
    // With endsAtOnce unset the download stays open until the test calls finish; with true or
    // false it ends that way before this call returns.
    void startDownloadImpl() override
    {
        ++starts;
        startedWith = outputPath;
        if (endsAtOnce)
            finish(*endsAtOnce);
    }

    void progress(int percent) { emit downloadProgress(percent); }
    void finish(bool success)
    {
        // Written before the signal, so a slot that runs directly from finished already finds the
        // file. A failed download leaves the output path untouched.
        if (success)
            writeFile(outputPath, offer.package);
        emit finished(success);
    }

    RemoteOffer offer;
    std::optional<bool> endsAtOnce;
    int starts = 0;
    QString startedWith;
};

class ScriptedRemoteLocator : public fwup::RemoteFirmwareLocator
{
    Q_OBJECT

public:
    explicit ScriptedRemoteLocator(fwup::DetectorType serves)
        : serves(serves)
    {
    }

    // Counts every question in asked but only those for the served type in searches: three
    // questions with one match give 3 and 1. With endsAtOnce, searchFinished comes before the
    // caller has seen the true result.
    bool startSearchForLatestVersion(fwup::DetectorIdentity const &identity) override
    {
        ++asked;
        if (identity.detectorType != serves)
            return false;
        ++searches;
        if (endsAtOnce)
            emit searchFinished();
        return true;
    }
    std::unique_ptr<fwup::FirmwareDownloader> latestVersionDownloader() override
    {
        if (!offer)
            return nullptr;
        // Works on a copy of the offer, so later changes to it reach only the next downloader. The
        // caller owns the result; lastDownloader merely watches it and turns null once it is
        // destroyed.
        auto downloader = std::make_unique<ScriptedDownloader>(*offer);
        downloader->endsAtOnce = downloadEndsAtOnce;
        lastDownloader = downloader.get();
        return downloader;
    }

    void finishSearch() { emit searchFinished(); }

    fwup::DetectorType serves;
    std::optional<RemoteOffer> offer;
    bool endsAtOnce = false;
    std::optional<bool> downloadEndsAtOnce;
    int asked = 0;
    int searches = 0;
    QPointer<ScriptedDownloader> lastDownloader;
};

class ScriptedParser : public fwup::FirmwareFileParser
{
public:
    // Without an answer function, every file yields no records, though its path is still noted.
    QVector<fwup::FirmwareInfo> parseFile(QString const &path) override
    {
        asked << path;
        return answer ? answer(path) : QVector<fwup::FirmwareInfo>();
    }

    std::function<QVector<fwup::FirmwareInfo>(QString const &)> answer;
    QStringList asked;
};

// Like a real extractor, it refuses a record whose package is not on disk.
class ScriptedExtractor : public fwup::FirmwareImageExtractor
{
public:
    struct Call
    {
        fwup::FirmwareInfo firmware;
        QString outputPath;
    };

    bool extractImage(fwup::FirmwareInfo const &firmware, QString const &outputPath) override
    {
        // Noted before any refusal, so calls also holds the attempts that failed.
        calls.append({firmware, outputPath});
        // Without the file check, a missing package would read as empty content and still produce
        // an image. A package holding "abc" gives "image of abc".
        if (!accepts || !QFileInfo(firmware.filePath).isFile())
            return false;
        return writeFile(outputPath, "image of " + read_file(firmware.filePath));
    }
    // Takes the content from the open package rather than from firmware.filePath, so here the file
    // need not be on disk.
    bool extractImage(fwup::FirmwareInfo const &firmware, fwup::PackageReading &package, QString const &outputPath) override
    {
        calls.append({firmware, outputPath});
        if (!accepts)
            return false;
        QByteArray content;
        char chunk[4096];
        qint64 got = 0;
        // Gathers the package in pieces, 10000 bytes coming as 4096, 4096 and 1808 when each read
        // fills the chunk. Only a final result of 0 counts as the end; a negative one makes the
        // extraction fail with nothing written.
        while ((got = package.read(chunk, sizeof chunk)) > 0)
            content.append(chunk, int(got));
        return got == 0 && writeFile(outputPath, "image of " + content);
    }

    bool accepts = true;
    QList<Call> calls;
};

class ScriptedUpdater : public fwup::DetectorUpdater
{
    Q_OBJECT

public:
    struct Call
    {
        fwup::DetectorIdentity identity;
        QString location;
        fwup::FirmwareInfo firmware;
        QByteArray image;
    };

    bool startUpdate(fwup::DetectorIdentity const &identity, QString const &location,
                     fwup::FirmwareInfo const &firmware) override
    {
        // The image is read now, since the file may be gone or rewritten by the time the test
        // looks; an unreadable one is kept as empty bytes.
        calls.append({identity, location, firmware, read_file(firmware.filePath)});
        if (!accepts)
            return false;
        // Reached only by an accepted update, so a refused one emits nothing. The finished signal
        // comes before startUpdate returns true.
        if (endsAtOnce)
            emit finished(*endsAtOnce);
        return true;
    }

    void progress(bool determinate, int percent) { emit updateProgress(determinate, percent); }
    void finish(fwup::UpdaterStatus status) { emit finished(status); }

    bool accepts = true;
    std::optional<fwup::UpdaterStatus> endsAtOnce;
    QList<Call> calls;
};

class ScriptedDetectorVersionChecker : public fwup::DetectorVersionChecker
{
    Q_OBJECT

public:
    explicit ScriptedDetectorVersionChecker(int answer)
        : answer(answer)
    {
    }
    // The identity plays no part: the number set by the test goes back uninterpreted.
    int checkSupport(fwup::DetectorIdentity const &) override { return answer; }

    int answer;
};

class ScriptedFirmwareVersionChecker : public fwup::FirmwareVersionChecker
{
    Q_OBJECT

public:
    explicit ScriptedFirmwareVersionChecker(int answer)
        : answer(answer)
    {
    }
    int checkSupport(fwup::DetectorType const &type, fwup::AvailableFirmware const &firmware) override
    {
        // Both lists grow together, so the entries at one index belong to the same call.
        types << type;
        detectorVersions << firmware.detectorVersion;
        return answer;
    }

    int answer;
    QList<fwup::DetectorType> types;
    QList<fwup::Version> detectorVersions;
};

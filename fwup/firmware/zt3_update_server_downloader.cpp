/*
 * Downloads a firmware package segment by segment over HTTP and writes the decoded bytes to one
 * output file. start() opens the file and requests segment 1; each answer is checked in
 * onAnswer(), appended, and followed by the request for the next, so at most one request is in
 * flight and the segments land in order. The first failure ends the download. The result goes out
 * through the owner's finished signal, and progress is estimated from the encoded bytes received.
 */
#include "fwup/firmware/zt3_update_server_downloader.h"

#include "fwup/firmware/zt3_answer_reader.h"
#include "fwup/firmware/zt3_update_server_protocol.h"

#include <QDebug>
#include <QFile>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace fwup {

namespace {

// A full segment's answer when the server announces no length: 740000 × 4/3, rounded down.
constexpr qint64 EXPECTED_FULL_ANSWER_BYTES = 986666;
// Allowance per segment in downloadSize() for what an answer carries besides the encoded data; the
// length of the detector name is added to it.
constexpr int SEGMENT_OVERHEAD_BYTES = 1024;
// Twice a full segment's answer: room for any wrapping, and a bound on what one answer may hold.
constexpr qint64 MAX_SEGMENT_ANSWER_BYTES = 2 * EXPECTED_FULL_ANSWER_BYTES;
// Five minutes, applied to each segment's request and not to the whole download.
constexpr int DEFAULT_SEGMENT_DEADLINE_MS = 300000;

// Only the start of the server's text is compared, so whatever follows this prefix does not
// matter.
QString const REFUSAL = QStringLiteral("Segment number requested is not valid ");

} // namespace

class Zt3UpdateServerDownloader::Impl
{
public:
    // The parameter owner hides the member of the same name in the initialisers. That matters for
    // the access manager, which is initialised before the member owner.
    Impl(Zt3UpdateServerDownloader *owner, Version const &detectorVersion, Version const &podVersion,
         QUrl const &baseUrl, QString const &detectorName, int totalSegments, int appSize)
        : detectorVersion(detectorVersion)
        , podVersion(podVersion)
        , baseUrl(baseUrl)
        , detectorName(detectorName)
        , totalSegments(totalSegments)
        , appSize(appSize)
        , networkAccessManager(new QNetworkAccessManager(owner))
        , owner(owner)
    {
        zt3::configure_access_manager(*networkAccessManager);
    }

    // The reply's handlers capture this object, so they must be disconnected before it goes.
    ~Impl() { dropReply(); }

    void start();
    void downloadSegment(int n);
    void onProgress(qint64 received, qint64 total);
    void onAnswer(QNetworkReply *answer);

    Version const detectorVersion;
    Version const podVersion;
    QUrl const baseUrl;
    QString const detectorName;
    int const totalSegments;
    int const appSize;
    QFile outputFile;
    QNetworkAccessManager *const networkAccessManager;
    // Null when no request is in flight; onAnswer() and dropReply() clear it before anything else
    // can start a new one.
    QNetworkReply *reply = nullptr;
    // Counts from 1; 0 until the first request.
    int currentSegment = 0;
    // Decoded package bytes in the file, not the longer base64 text received.
    qint64 bytesWritten = 0;
    int segmentDeadlineMs = DEFAULT_SEGMENT_DEADLINE_MS;
    // Context of the reply connections, source of the signals, and holder of the output path read
    // in start().
    Zt3UpdateServerDownloader *const owner;

private:
    bool lastSegment() const { return currentSegment >= totalSegments; }
    // The package size the progress figure counts with: with none announced, every segment a full one.
    qint64 countedSize() const;
    // The package bytes of the last segment; a full segment when the size fills it exactly.
    qint64 lastSegmentBytes() const;
    int progressPercent(qint64 received, qint64 expected) const;
    // Forgets the request in flight without hearing from it again.
    void dropReply();
    void finish(bool success);
};

void Zt3UpdateServerDownloader::Impl::start()
{
    // QFile needs to be closed before it is given a new name, as when a download is started again
    // before the last one ended.
    if (outputFile.isOpen())
        outputFile.close();
    outputFile.setFileName(owner->outputPath);
    bytesWritten = 0;
    // Unbuffered, so that a failing write shows at once and not when the file is closed.
    if (!outputFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        qWarning() << "Failed to open" << owner->outputPath << "for writing download to:" << outputFile.errorString();
        dropReply();
        Zt3UpdateServerDownloader *const downloader = owner;
        // Reported from the event loop, so that the caller does not get finished while still
        // inside its call to start. With the downloader as context, the timer's call is dropped if
        // the downloader is destroyed first.
        QTimer::singleShot(10, downloader, [downloader] { emit downloader->finished(false); });
        return;
    }
    downloadSegment(1);
}

void Zt3UpdateServerDownloader::Impl::downloadSegment(int n)
{
    QUrl const url = zt3::request_url(baseUrl, "/detcode",
                                      {{"callback", "x"},
                                       {"detectorname", detectorName},
                                       {"detsoftver", version_to_string(detectorVersion)},
                                       {"podsoftver", version_to_string(podVersion)},
                                       {"segnum", QString::number(n)}});
    // Reached when a download is restarted midway; the old answer must not be taken for the new
    // segment.
    if (reply) {
        qWarning() << "Old network reply is still active before downloading next segment";
        dropReply();
    }
    currentSegment = n;
    reply = networkAccessManager->get(QNetworkRequest(url));
    if (!reply) {
        qWarning() << "Failed to start get of segment" << n;
        finish(false);
        return;
    }
    // The handler gets its own reply pointer, since the member may already point to another
    // request.
    QNetworkReply *const started = reply;
    zt3::limit_answer_size(started, MAX_SEGMENT_ANSWER_BYTES);
    zt3::limit_answer_time(started, segmentDeadlineMs);
    QObject::connect(
        started, &QNetworkReply::downloadProgress, owner,
        [this](qint64 received, qint64 total) { onProgress(received, total); }, Qt::DirectConnection);
    QObject::connect(
        started, &QNetworkReply::finished, owner, [this, started] { onAnswer(started); }, Qt::DirectConnection);
}

qint64 Zt3UpdateServerDownloader::Impl::countedSize() const
{
    // Widened before multiplying, so a large segment count cannot overflow an int. Three segments
    // with no announced size count as 3 × 740000 = 2220000 bytes.
    return appSize > 0 ? appSize : qint64(std::max(totalSegments, 1)) * zt3::SEGMENT_BYTES;
}

qint64 Zt3UpdateServerDownloader::Impl::lastSegmentBytes() const
{
    // An announced size of 1500000 leaves 20000 bytes for the third segment; 1480000 leaves no
    // remainder, so its second segment is a full one.
    qint64 const remainder = countedSize() % zt3::SEGMENT_BYTES;
    return remainder > 0 ? remainder : zt3::SEGMENT_BYTES;
}

int Zt3UpdateServerDownloader::Impl::progressPercent(qint64 received, qint64 expected) const
{
    qint64 const segmentBytes = lastSegment() ? lastSegmentBytes() : zt3::SEGMENT_BYTES;
    double const done = std::clamp(double(received) / double(expected), 0.0, 1.0);
    // Earlier segments count as full ones, and the current one by the share of its answer
    // received. For 1500000 bytes, half of segment 2 gives (740000 + 370000) × 100 / 1500000 = 74
    // percent.
    double const percent = (double(qint64(currentSegment - 1) * zt3::SEGMENT_BYTES) + done * double(segmentBytes)) *
                           100 / double(countedSize());
    return int(std::clamp(percent, 0.0, 100.0));
}

void Zt3UpdateServerDownloader::Impl::onProgress(qint64 received, qint64 total)
{
    qint64 expected = total;
    // Qt reports a total of -1 when the length is unknown, and a total of 0 could not be divided
    // by. The estimate is the base64 length, 4/3 of the package bytes: a last segment of 20000
    // bytes is expected as 26666.
    if (expected < 1)
        expected = lastSegment() ? lastSegmentBytes() * 4 / 3 : EXPECTED_FULL_ANSWER_BYTES;
    int const percent = progressPercent(received, expected);
    qDebug() << "Download" << percent << "% complete, on segment" << currentSegment << "which is"
             << int(received * 100 / expected) << "% complete";
    emit owner->downloadProgress(percent);
}

void Zt3UpdateServerDownloader::Impl::onAnswer(QNetworkReply *answer)
{
    // Runs inside the reply's own finished signal, so the reply may only be deleted later.
    // Clearing the member first lets downloadSegment() go on without finding an old request.
    answer->deleteLater();
    reply = nullptr;
    int const n = currentSegment;
    if (answer->error() != QNetworkReply::NoError) {
        qWarning() << "Failed to download segment" << n << "-" << zt3::reply_error_text(answer);
        finish(false);
        return;
    }

    QByteArray const body = answer->readAll();
    QJsonParseError parseError{};
    QJsonObject const object = zt3::parse_answer(body, &parseError).object();
    bool handleable = true;
    bool refused = false;
    int segmentNumber = 0;
    QString segmentDetector;
    QString segment;
    if (parseError.error != QJsonParseError::NoError) {
        qDebug() << "Error parsing segment download response JSON:" << parseError.errorString();
        // An answer ends up in one of three ways: unhandleable, refused by the server, or a
        // segment whose three members were all read.
        handleable = false;
    } else if (object.contains("request")) {
        refused = object.value("request").toString().startsWith(REFUSAL);
        if (!refused) {
            qWarning() << "Unexpected response from the server";
            handleable = false;
        }
    } else {
        Zt3AnswerReader reader(object, "Download segment response does not contain", "Download segment response's");
        reader.readInt("segmentNumber", segmentNumber);
        reader.readText("detectorName", segmentDetector);
        reader.readText("segment", segment);
        handleable = reader.complete();
    }

    if (!handleable) {
        qWarning() << "Unhandleable segment respose encountered";
        finish(false);
        return;
    }
    if (refused) {
        qWarning() << "Requested segment" << n << "of" << totalSegments << "but server says it doesn't exist";
        finish(false);
        return;
    }
    // Also catches a segment number sent as text that does not convert: readInt() turns it into 0,
    // and requests start at 1.
    if (segmentNumber != currentSegment) {
        qWarning() << "We requested segment" << currentSegment << "but the server gave us segment" << segmentNumber;
        finish(false);
        return;
    }
    if (segmentDetector != detectorName) {
        qWarning() << "We requested a segment for" << detectorName << "but got a segment for" << segmentDetector;
        finish(false);
        return;
    }

    QByteArray const data = QByteArray::fromBase64(segment.toLatin1());
    qDebug() << "segment" << n << "has" << body.size() << "bytes of response which is " << data.size()
             << "bytes of actual FW data";
    // Checked before writing, so the file never grows past an announced size. With 1500000
    // announced and 1480000 written, a last segment of 20001 bytes ends the download. Without an
    // announced size, neither this check nor the one for a short download applies.
    if (appSize > 0 && bytesWritten + data.size() > appSize) {
        qWarning() << "Segment" << n << "would make the download" << bytesWritten + data.size()
                   << "bytes long, more than the announced" << appSize;
        finish(false);
        return;
    }
    qint64 const written = outputFile.write(data);
    // Writing no data returns 0, which equals the size asked for; the first test makes an empty
    // segment a failure all the same.
    if (written <= 0 || written != data.size()) {
        QString const reason = outputFile.error() != QFileDevice::NoError
                                   ? outputFile.errorString()
                                   : QString("wrote %1 of %2 bytes").arg(std::max<qint64>(written, 0)).arg(data.size());
        qWarning() << "Failed to write download segment to file:" << reason;
        finish(false);
        return;
    }
    bytesWritten += written;

    if (currentSegment < totalSegments) {
        downloadSegment(currentSegment + 1);
        return;
    }
    // Too few bytes can only be told after the last segment, as earlier ones are not held to a
    // fixed length.
    if (appSize > 0 && bytesWritten < appSize) {
        qWarning() << "Download ended with" << bytesWritten << "bytes, fewer than the announced" << appSize;
        finish(false);
        return;
    }
    qInfo() << "Finished writing download to" << outputFile.fileName();
    finish(true);
}

void Zt3UpdateServerDownloader::Impl::dropReply()
{
    if (!reply)
        return;
    QNetworkReply *const dropped = reply;
    reply = nullptr;
    // abort() emits finished at once, which would run onAnswer() and report a failure for a
    // request that was given up on purpose. The handlers therefore have to be disconnected first.
    QObject::disconnect(dropped, nullptr, owner, nullptr);
    dropped->abort();
    dropped->deleteLater();
}

// Closes the file before the signal, so a receiver can open it. After a failure the part written
// so far stays on disk. Callers return right after this, as a receiver may already have started
// another download.
void Zt3UpdateServerDownloader::Impl::finish(bool success)
{
    outputFile.close();
    emit owner->finished(success);
}

Zt3UpdateServerDownloader::Zt3UpdateServerDownloader(Version const &detectorVersion, Version const &podVersion,
                                                     QUrl const &baseUrl, QString const &detectorName,
                                                     int totalSegments, int appSize, QObject *parent)
    : FirmwareDownloader(parent)
    , d(new Impl(this, detectorVersion, podVersion, baseUrl, detectorName, totalSegments, appSize))
{
}

Zt3UpdateServerDownloader::~Zt3UpdateServerDownloader() = default;

Version Zt3UpdateServerDownloader::detectorVersion() const
{
    return d->detectorVersion;
}

Version Zt3UpdateServerDownloader::gprVersion() const
{
    // The constructor takes no such version, so a default one is returned.
    return Version();
}

Version Zt3UpdateServerDownloader::podVersion() const
{
    return d->podVersion;
}

int Zt3UpdateServerDownloader::downloadSize() const
{
    // In 64 bits and bounded, so that no announced size can overflow the figure.
    double const size = double(qint64(SEGMENT_OVERHEAD_BYTES + d->detectorName.size()) * d->totalSegments) +
                        double(d->appSize) * 4 / 3;
    return int(std::clamp(size, 0.0, double(INT_MAX)));
}

void Zt3UpdateServerDownloader::setSegmentDeadlineMs(int ms)
{
    // Read when a segment is requested, so a change made during a download applies from the next
    // segment on.
    d->segmentDeadlineMs = ms;
}

int Zt3UpdateServerDownloader::segmentDeadlineMs() const
{
    return d->segmentDeadlineMs;
}

void Zt3UpdateServerDownloader::startDownloadImpl()
{
    d->start();
}

} // namespace fwup

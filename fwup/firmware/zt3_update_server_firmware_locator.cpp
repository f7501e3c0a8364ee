/*
 * Asks the web service whether it has firmware for one detector name and keeps the offer until a
 * downloader is wanted. startSearchForLatestVersion sends a GET and returns at once; the access
 * manager's finished signal later brings the reply to onRequestFinished, which checks it, stores
 * the offer in Private and emits searchFinished. latestVersionDownloader builds from what is
 * stored, so call it after searchFinished. Each finished reply first drops the earlier offer, so a
 * failed search leaves none behind.
 */
#include "fwup/firmware/zt3_update_server_firmware_locator.h"

#include "fwup/firmware/zt3_answer_reader.h"
#include "fwup/firmware/zt3_update_server_downloader.h"
#include "fwup/firmware/zt3_update_server_protocol.h"

#include <QDebug>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace fwup {

namespace {

// The answer is a handful of members; anything much larger is not one.
constexpr qint64 MAX_QUERY_ANSWER_BYTES = 65536;
// One minute, used until setAnswerDeadlineMs sets another value.
constexpr int DEFAULT_ANSWER_DEADLINE_MS = 60000;

} // namespace

struct Zt3UpdateServerFirmwareLocator::Private
{
    // The manager is a member and a child of owner as well. That works because the scoped pointer
    // destroys Private, and the manager with it, before the QObject base of owner deletes its
    // children.
    Private(QObject *owner, DetectorType detectorType, QString const &detectorName, QUrl const &baseUrl)
        : detectorType(detectorType)
        , detectorName(detectorName)
        , baseUrl(baseUrl)
        , networkAccessManager(owner)
    {
        // Done before the first get(), since both settings apply to requests made afterwards.
        zt3::configure_access_manager(networkAccessManager);
    }

    // updateAvailable alone decides whether a downloader is handed out; the other fields are reset
    // with it so that no part of an old offer lingers.
    void clearAnswer()
    {
        updateAvailable = false;
        appSize = 0;
        totalSegments = 0;
        latestDetectorVersion = Version();
        latestPodVersion = Version();
    }

    // More segments than twice what full ones need cannot be a sound answer for appSize bytes.
    static bool plausibleSegments(int totalSegments, int appSize)
    {
        // Division rounded up, in 64 bits because an appSize near the top of int would overflow
        // the sum. For 1000000 bytes, 1739999 / 740000 gives 2, so 1 to 4 segments pass and 5 do
        // not. A size of 0 needs 0 segments and lets no count pass.
        qint64 const needed = (qint64(appSize) + zt3::SEGMENT_BYTES - 1) / zt3::SEGMENT_BYTES;
        return totalSegments > 0 && totalSegments <= 2 * needed;
    }

    DetectorType const detectorType;
    QString const detectorName;
    QUrl const baseUrl;
    QNetworkAccessManager networkAccessManager;
    bool updateAvailable = false;
    int appSize = 0;
    int totalSegments = 0;
    Version latestDetectorVersion;
    Version latestPodVersion;
    // Read when a search starts; a change leaves a running search as it is.
    int answerDeadlineMs = DEFAULT_ANSWER_DEADLINE_MS;
};

Zt3UpdateServerFirmwareLocator::Zt3UpdateServerFirmwareLocator(DetectorType detectorType,
                                                               QString const &detectorName, QUrl const &baseUrl)
    : d(new Private(this, detectorType, detectorName, baseUrl))
{
    // One connection serves all searches, as the manager reports every reply it made through this
    // signal.
    connect(&d->networkAccessManager, &QNetworkAccessManager::finished, this,
            &Zt3UpdateServerFirmwareLocator::onRequestFinished);
}

Zt3UpdateServerFirmwareLocator::~Zt3UpdateServerFirmwareLocator()
{
    // Replies still in flight go with the access manager; none of them may reach us on the way.
    disconnect(&d->networkAccessManager, nullptr, this, nullptr);
}

bool Zt3UpdateServerFirmwareLocator::startSearchForLatestVersion(DetectorIdentity const &identity)
{
    // On false nothing has been sent, and no searchFinished follows.
    if (identity.detectorType != d->detectorType)
        return false;
    // The default Version goes out for both parts in place of what the detector runs; of identity
    // only the type is used.
    QString const zero = version_to_string(Version());
    QUrl const url = zt3::request_url(d->baseUrl, "/update",
                                      {{"callback", "x"},
                                       {"action", "getdetver"},
                                       {"detectorname", d->detectorName},
                                       {"detsoftver", zero},
                                       {"podsoftver", zero}});
    QNetworkReply *const reply = d->networkAccessManager.get(QNetworkRequest(url));
    // Both limits are attached before control returns to the event loop, which is what delivers
    // the answer, so no part of it arrives unwatched.
    zt3::limit_answer_size(reply, MAX_QUERY_ANSWER_BYTES);
    zt3::limit_answer_time(reply, d->answerDeadlineMs);
    return true;
}

void Zt3UpdateServerFirmwareLocator::setAnswerDeadlineMs(int ms)
{
    d->answerDeadlineMs = ms;
}

int Zt3UpdateServerFirmwareLocator::answerDeadlineMs() const
{
    return d->answerDeadlineMs;
}

std::unique_ptr<FirmwareDownloader> Zt3UpdateServerFirmwareLocator::latestVersionDownloader()
{
    // Null before the first answer, after a failed search and when no update was offered. While a
    // new search runs, the earlier offer can still be had.
    if (!d->updateAvailable)
        return nullptr;
    return std::make_unique<Zt3UpdateServerDownloader>(d->latestDetectorVersion, d->latestPodVersion, d->baseUrl,
                                                       d->detectorName, d->totalSegments, d->appSize, nullptr);
}

void Zt3UpdateServerFirmwareLocator::onRequestFinished(QNetworkReply *reply)
{
    // Deferred, because the reply is still emitting its signal here; placed first so that every
    // return below is covered.
    reply->deleteLater();
    // With two searches in flight, the reply that finishes last decides the offer.
    d->clearAnswer();
    // Replies given up for size or time end here too, as abort() leaves an error on them.
    if (reply->error() != QNetworkReply::NoError) {
        qWarning() << "Failed to check for latest version" << zt3::reply_error_text(reply);
        emit searchFinished();
        return;
    }

    QJsonParseError parseError{};
    QJsonObject const answer = zt3::parse_answer(reply->readAll(), &parseError).object();
    // Everything is read into locals first, so that Private takes over a whole checked answer or
    // nothing.
    bool usable = false;
    bool update = false;
    int appSize = 0;
    int totalSegments = 0;
    Version detectorVersion;
    Version podVersion;
    if (parseError.error != QJsonParseError::NoError) {
        qDebug() << "Error parsing update query response JSON:" << parseError.errorString();
    } else {
        Zt3AnswerReader reader(answer, "Update query response does not contain", "Update query response's");
        reader.readBool("update", update);
        reader.readInt("appsize", appSize);
        reader.readInt("totalsegments", totalSegments);
        auto readVersion = [&reader](QString const &key) {
            QString text;
            reader.readText(key, text);
            return version_from_string(text);
        };
        detectorVersion = readVersion("detver");
        podVersion = readVersion("podver");
        // An offer must be downloadable: a size, and a segment count that fits it.
        if (reader.complete() && update && appSize <= 0)
            reader.reject("appsize");
        // Asked of an offer only: an answer without an update may carry zeros for size and count
        // and is still usable.
        if (reader.complete() && update && !Private::plausibleSegments(totalSegments, appSize))
            reader.reject("totalsegments");
        usable = reader.complete();
    }

    if (!usable) {
        qWarning() << "Failed to parse server response for latest version";
        emit searchFinished();
        return;
    }

    d->updateAvailable = update;
    d->appSize = appSize;
    d->totalSegments = totalSegments;
    d->latestDetectorVersion = detectorVersion;
    d->latestPodVersion = podVersion;
    if (update) {
        // MB means 1000000 bytes, shown with six significant digits: 12345678 bytes appear as
        // 12.3457 MB.
        qInfo().noquote() << QString("There is an update available for %1: det %2, pod %3. It is %4 bytes (%5 MB)")
                                 .arg(d->detectorName, version_to_string(d->latestDetectorVersion),
                                      version_to_string(d->latestPodVersion))
                                 .arg(appSize)
                                 .arg(QString::number(appSize / 1000000.0, 'g', 6));
    } else {
        qDebug() << "Server indicates no update available for" << d->detectorName;
    }
    // Emitted last, so that a directly connected slot can already call latestVersionDownloader.
    emit searchFinished();
}

} // namespace fwup

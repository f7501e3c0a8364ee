/*
 * Forms request URLs, unwraps callback answers and puts limits on replies for the classes that
 * talk to the update service. The two limit functions attach handlers to a reply that is under
 * way; a handler that gives up notes its reason on the reply and aborts it. reply_error_text reads
 * that reason back once the reply has finished, so the note is the only state passed between them.
 */
#include "fwup/firmware/zt3_update_server_protocol.h"

#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>

namespace fwup::zt3 {

namespace {

// Name of the dynamic property on the reply that carries our reason from the limit handlers to
// reply_error_text.
char const *const ABORT_REASON = "tuuAbortReason";

} // namespace

QUrl request_url(QUrl const &baseUrl, QString const &path, QueryItems const &items)
{
    // Started empty, so a path, query or user name in baseUrl is dropped. Without a port, port()
    // gives -1, which setPort takes as none.
    QUrl url;
    url.setScheme(baseUrl.scheme());
    url.setHost(baseUrl.host());
    url.setPort(baseUrl.port());
    url.setPath(path);
    QUrlQuery query;
    query.setQueryItems(items);
    url.setQuery(query);
    return url;
}

void configure_access_manager(QNetworkAccessManager &manager)
{
    manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    manager.setTransferTimeout(QNetworkRequest::DefaultTransferTimeoutConstant);
}

QJsonDocument parse_answer(QByteArray const &body, QJsonParseError *error)
{
    int const brace = body.indexOf('{');
    QByteArray text = brace < 0 ? body : body.mid(brace);
    int const zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    QString wrapped = QString::fromUtf8(text);
    // Takes off the closing parenthesis: x({"a":1}) is {"a":1}) after the cut at the brace and
    // {"a":1} here. Exactly one character may therefore follow the object.
    wrapped.chop(1);
    return QJsonDocument::fromJson(wrapped.toUtf8(), error);
}

void limit_answer_size(QNetworkReply *reply, qint64 limit)
{
    auto const check = [reply, limit] {
        // Without a length header this is 0, and only the bytes received count. Those are the
        // unread ones, so the total is right for a caller that reads nothing before the end, as
        // the locator does.
        qint64 const announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced <= limit && reply->bytesAvailable() <= limit)
            return;
        // Set before abort(), which emits finished: the handler of that signal already asks for
        // the reason.
        reply->setProperty(ABORT_REASON, QString("answer larger than %1 bytes").arg(limit));
        reply->abort();
    };
    // Each chunk, as it comes: the progress signal is throttled and may first come with the whole answer.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, check);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, check);
}

void limit_answer_time(QNetworkReply *reply, int deadlineMs)
{
    // Owned by the reply, so that it goes with it.
    auto *const deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, deadlineMs] {
        if (reply->isFinished())
            return;
        reply->setProperty(ABORT_REASON, QString("no whole answer within %1 ms").arg(deadlineMs));
        reply->abort();
    });
    // A finished reply lives on until it is deleted, so the timer is stopped rather than left to
    // fire.
    QObject::connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);
    deadline->start(deadlineMs);
}

QString reply_error_text(QNetworkReply const *reply)
{
    // Looked at first, since our own abort() also leaves OperationCanceledError and would
    // otherwise be reported as a stalled transfer.
    QString const ours = reply->property(ABORT_REASON).toString();
    if (!ours.isEmpty())
        return ours;
    // We abort no reply without a reason; a cancelled one ran into the manager's transfer time-out.
    if (reply->error() == QNetworkReply::OperationCanceledError && reply->manager())
        return QString("nothing received for %1 ms").arg(reply->manager()->transferTimeout());
    return reply->errorString();
}

} // namespace fwup::zt3

#pragma once

#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
struct QJsonParseError;

// What the locator and the downloader of the update web service share: how requests are formed and
// sent, and how an answer wrapped in its callback call is read.
namespace fwup::zt3 {

// Package bytes carried by one download segment.
constexpr int SEGMENT_BYTES = 740000;

using QueryItems = QList<QPair<QString, QString>>;

// The base URL's scheme, host and port, the given path and the query items in their order.
QUrl request_url(QUrl const &baseUrl, QString const &path, QueryItems const &items);

// Redirects are followed unless they lead from HTTPS to plain HTTP; a transfer during which nothing
// arrives for a while is given up.
void configure_access_manager(QNetworkAccessManager &manager);

// The JSON inside the callback wrapper: from the first "{" (the whole body without one) up to the
// first zero byte, without its last character.
QJsonDocument parse_answer(QByteArray const &body, QJsonParseError *error);

// Gives up a reply as soon as its answer, as announced or as far as it has come, is larger than limit,
// so that a service cannot make the program hold an answer of any size.
void limit_answer_size(QNetworkReply *reply, qint64 limit);

// Gives up a reply whose whole answer has not come within deadlineMs of now, however steadily it
// arrives: a service sending a byte now and then never stalls, so the transfer time-out misses it.
void limit_answer_time(QNetworkReply *reply, int deadlineMs);

// The reason a reply failed, in words: ours when we gave it up, else the toolkit's.
QString reply_error_text(QNetworkReply const *reply);

} // namespace fwup::zt3

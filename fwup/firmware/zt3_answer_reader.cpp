/*
 * Copies typed members out of one JSON answer while noting whether it is usable. Each read goes
 * through present() first, then checks the kind; a failure leaves the caller's variable as it was
 * and clears m_complete, which is not set again. Callers can therefore read several members in a
 * row and ask complete() once at the end.
 */
#include "fwup/firmware/zt3_answer_reader.h"

#include <QDebug>

#include <climits>
#include <cmath>

namespace fwup {

Zt3AnswerReader::Zt3AnswerReader(QJsonObject const &answer, char const *missingText, char const *malformedText)
    : m_answer(answer)
    , m_missingText(missingText)
    , m_malformedText(malformedText)
{
}

void Zt3AnswerReader::readBool(QString const &key, bool &value)
{
    QJsonValue member;
    if (!present(key, member))
        return;
    if (member.isBool()) {
        value = member.toBool();
        return;
    }
    if (member.isDouble()) {
        value = member.toDouble() != 0;
        return;
    }
    if (member.isString()) {
        // Numbers are tried before words: "0" gives false, "2.5" true, and " TRUE " is true after
        // trimming.
        QString const text = member.toString().trimmed();
        bool isNumber = false;
        double const number = text.toDouble(&isNumber);
        if (isNumber) {
            value = number != 0;
            return;
        }
        if (text.compare("true", Qt::CaseInsensitive) == 0 || text.compare("false", Qt::CaseInsensitive) == 0) {
            value = text.compare("true", Qt::CaseInsensitive) == 0;
            return;
        }
    }
    reject(key);
}

void Zt3AnswerReader::readInt(QString const &key, int &value)
{
    QJsonValue member;
    if (!present(key, member))
        return;
    // Text never makes the answer incomplete here: "12" gives 12, while "abc" gives 0, which the
    // caller has to tell apart itself.
    if (member.isString()) {
        value = member.toString().toInt();
        return;
    }
    double const number = member.toDouble();
    if (!member.isDouble() || number != std::trunc(number) || number < INT_MIN || number > INT_MAX) {
        reject(key);
        return;
    }
    value = int(number);
}

void Zt3AnswerReader::readText(QString const &key, QString &value)
{
    QJsonValue member;
    if (!present(key, member))
        return;
    if (!member.isString()) {
        reject(key);
        return;
    }
    value = member.toString();
}

bool Zt3AnswerReader::present(QString const &key, QJsonValue &value)
{
    // A member that is present but null passes here and is rejected by the kind checks of the
    // readers.
    if (!m_answer.contains(key)) {
        qDebug() << m_missingText << key;
        m_complete = false;
        return false;
    }
    value = m_answer.value(key);
    return true;
}

void Zt3AnswerReader::reject(QString const &key)
{
    qDebug() << m_malformedText << key << "malformed";
    m_complete = false;
}

} // namespace fwup

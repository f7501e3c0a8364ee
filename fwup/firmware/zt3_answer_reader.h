#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace fwup {

// Reads the members of one answer of the update web service. Each member that is missing or of the
// wrong kind gets a debug line (the two texts given, then the key) and makes the answer incomplete.
class Zt3AnswerReader
{
public:
    Zt3AnswerReader(QJsonObject const &answer, char const *missingText, char const *malformedText);

    // A JSON boolean, a number (non-zero is true) or a text that is "true", "false" or a number.
    void readBool(QString const &key, bool &value);
    // An integral JSON number within int range, or a text: a number, or 0 when it does not convert.
    void readInt(QString const &key, int &value);
    void readText(QString const &key, QString &value);
    // A member that was read but holds a value the answer cannot have.
    void reject(QString const &key);

    bool complete() const { return m_complete; }

private:
    bool present(QString const &key, QJsonValue &value);

    QJsonObject m_answer;
    char const *m_missingText;
    char const *m_malformedText;
    bool m_complete = true;
};

} // namespace fwup

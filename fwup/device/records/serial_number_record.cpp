#include "fwup/device/records/serial_number_record.h"

#include "fwup/files/log_line.h"
#include "fwup/files/move_aside.h"
#include "fwup/files/regular_file.h"
#include "fwup/files/save_file_leftovers.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace fwup {

namespace {

QString const serialNumberKey = QStringLiteral("serialNumber");
QString const detectorTypeKey = QStringLiteral("detectorType");
QString const codeKey = QStringLiteral("userVerificationCode");

// The record file as one call found it.
struct RecordFile
{
    RegularFile::Status status = RegularFile::Missing;
    // Why it cannot be used whole; empty when it can, or is missing.
    QString problem;
    // Read, but not a record as the program writes it: kept aside before it is replaced.
    bool damaged = false;
    // The text up to its first zero byte is a JSON array.
    bool isArray = false;
    // Of a damaged file, the entries before the damage.
    QJsonArray records;
};

void remove_record_leftovers(QString const &recordFilePath)
{
    QFileInfo const record(recordFilePath);
    remove_save_file_leftovers(record.absoluteDir(), QRegularExpression::escape(record.fileName()));
}

// Every identification reads the record: what is wrong with it is warned about once, and again only
// when that changes or after it was used whole in between.
QHash<QString, QString> &last_warnings()
{
    static QHash<QString, QString> warned;
    return warned;
}

void warn_once(QString const &recordFilePath, QString const &text)
{
    if (last_warnings().value(recordFilePath) == text)
        return;
    last_warnings().insert(recordFilePath, text);
    qWarning().noquote() << text;
}

// The complete elements at the start of the top-level array of a damaged text: it is split at the
// array's own commas, outside strings and nested values, up to the array's end or the text's.
QJsonArray readable_elements(QByteArray const &text)
{
    QJsonArray elements;
    int at = 0;
    while (at < text.size() && QChar::isSpace(uchar(text.at(at))))
        ++at;
    if (at == text.size() || text.at(at) != '[')
        return elements;
    auto const take = [&](int start, int end) {
        QByteArray const element = text.mid(start, end - start).trimmed();
        if (element.isEmpty())
            return;
        QJsonDocument const wrapped = QJsonDocument::fromJson('[' + element + ']');
        if (wrapped.isArray() && wrapped.array().size() == 1)
            elements.append(wrapped.array().first());
    };
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    int start = ++at;
    // Where the text stops, the last element counts when it is complete.
    for (;; ++at) {
        if (at == text.size()) {
            take(start, at);
            break;
        }
        char const c = text.at(at);
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) {
                take(start, at);
                break;
            }
            --depth;
        } else if (c == ',' && depth == 0) {
            take(start, at);
            start = at + 1;
        }
    }
    return elements;
}

RecordFile read_record(QString const &recordFilePath)
{
    RecordFile record;
    QByteArray content;
    RegularFile const read =
        RegularFile::read(recordFilePath, SERIAL_NUMBER_RECORD_MAX_SIZE, content, RegularFile::RefuseLinks);
    record.status = read.status;
    if (read.status == RegularFile::Missing) {
        last_warnings().remove(recordFilePath);
        return record;
    }
    if (read.status != RegularFile::Opened) {
        record.problem = read.reason;
        warn_once(recordFilePath,
                  log_line("Not using the serial-number record file", recordFilePath, "-", qPrintable(read.reason)));
        return record;
    }

    int const zero = content.indexOf('\0');
    QByteArray const text = zero >= 0 ? content.left(zero) : content;
    QJsonParseError error{};
    QJsonDocument const document = QJsonDocument::fromJson(text, &error);
    record.isArray = document.isArray();
    if (zero >= 0)
        record.problem = QStringLiteral("it holds a zero byte at offset %1").arg(zero);
    else if (text.trimmed().isEmpty())
        ; // nothing recorded yet
    else if (error.error != QJsonParseError::NoError)
        record.problem = QStringLiteral("it does not parse: %1 at offset %2").arg(error.errorString()).arg(error.offset);
    else if (!record.isArray)
        record.problem = QStringLiteral("it is not a JSON array");

    if (record.problem.isEmpty()) {
        last_warnings().remove(recordFilePath);
        record.records = document.array();
        return record;
    }
    record.damaged = true;
    record.records = record.isArray ? document.array() : readable_elements(text);
    warn_once(recordFilePath, log_line("The serial-number record file", recordFilePath, "is damaged -",
                                       qPrintable(QStringLiteral("%1; %2 entries can still be read")
                                                      .arg(record.problem)
                                                      .arg(record.records.size()))));
    return record;
}

} // namespace

QString user_verification_code_to_string(quint32 code)
{
    return QString("%1").arg(code, 5, 10, QLatin1Char('0'));
}

QString find_detector_name_by_serial_number(QString const &recordFilePath, QString const &serialNumber,
                                            QString *unusable)
{
    remove_record_leftovers(recordFilePath);
    RecordFile const record = read_record(recordFilePath);
    if (unusable)
        *unusable = record.problem;
    switch (record.status) {
    case RegularFile::Missing:
        qDebug() << "File" << recordFilePath << "does not exist";
        return QString();
    case RegularFile::OpenFailed:
        qDebug() << "No read access to file " << recordFilePath;
        return QString();
    case RegularFile::Refused:
        return QString();
    case RegularFile::Opened:
        break;
    }
    if (!record.isArray)
        qDebug() << "Invalid record file format";

    for (QJsonValue const &element : record.records) {
        if (!element.isObject())
            qDebug() << "Invalid record file format";
        QJsonObject const entry = element.toObject();
        if (entry.value(serialNumberKey).toString() == serialNumber)
            return entry.value(detectorTypeKey).toString();
    }
    return QString();
}

void update_detector_serial_number_and_name(QString const &recordFilePath, QString const &serialNumber,
                                            QString const &userVerificationCode, QString const &detectorName)
{
    remove_record_leftovers(recordFilePath);
    RecordFile const record = read_record(recordFilePath);
    // What could not be read is not replaced: neither a large file nor whatever a link leads to.
    if (record.status != RegularFile::Opened && record.status != RegularFile::Missing)
        return;
    QJsonArray records = record.records;

    QJsonValue const wanted(serialNumber);
    bool updated = false;
    for (int i = 0; i < records.size(); ++i) {
        QJsonObject entry = records.at(i).toObject();
        if (entry.value(serialNumberKey) == wanted) {
            entry.insert(detectorTypeKey, detectorName);
            entry.insert(codeKey, userVerificationCode);
            records.replace(i, entry);
            updated = true;
            break;
        }
    }
    if (!updated) {
        records.append(QJsonObject{{serialNumberKey, serialNumber},
                                   {detectorTypeKey, detectorName},
                                   {codeKey, userVerificationCode}});
    }

    QString aside;
    if (record.damaged) {
        aside = move_aside(recordFilePath, QStringLiteral("unreadable"));
        if (aside.isEmpty()) {
            warn_once(recordFilePath, log_line("Failed to move the damaged serial-number record file", recordFilePath,
                                               "aside; it is not replaced"));
            return;
        }
        qWarning().noquote() << log_line("Kept the damaged serial-number record file", recordFilePath, "as", aside)
                                    + QStringLiteral("; the new one holds the %1 entries that could still be read")
                                          .arg(record.records.size());
    }
    RegularFile const written =
        RegularFile::replaceWhole(recordFilePath, QJsonDocument(records).toJson(QJsonDocument::Indented));
    // Nothing took its place: the damaged file is the record again, for the next write to keep aside.
    if (written.status != RegularFile::Opened && !aside.isEmpty())
        QDir().rename(aside, recordFilePath);
    if (written.status == RegularFile::Refused)
        warn_once(recordFilePath,
                  log_line("Not using the serial-number record file", recordFilePath, "-", qPrintable(written.reason)));
    else if (written.status != RegularFile::Opened)
        warn_once(recordFilePath,
                  log_line("Failed to write the serial-number record file", recordFilePath, "-", qPrintable(written.reason)));
}

} // namespace fwup

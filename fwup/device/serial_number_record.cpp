/*
 * Keeps a JSON array that ties serial numbers to detector types and verification codes. Lookup and
 * update both clear the leftovers of interrupted saves, read the file with a size limit and parse
 * what precedes the first zero byte. An update changes the first record with the serial number or
 * appends a new one, then rewrites the whole file through QSaveFile. A lookup answers each failure
 * with an empty name.
 */
#include "fwup/device/serial_number_record.h"

#include "fwup/device/regular_file.h"
#include "fwup/device/save_file_leftovers.h"

#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

namespace fwup {

namespace {

QString const serialNumberKey = QStringLiteral("serialNumber");
QString const detectorTypeKey = QStringLiteral("detectorType");
QString const codeKey = QStringLiteral("userVerificationCode");

// Bytes from the first zero on are ignored: an empty array followed by a zero and old text still
// parses as an empty array.
QJsonDocument parse_up_to_first_zero(QByteArray bytes)
{
    int const zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QJsonDocument::fromJson(bytes);
}

void remove_record_leftovers(QString const &recordFilePath)
{
    QFileInfo const record(recordFilePath);
    // Escaped because the helper takes a pattern, in which the dot of a file name would match any
    // character.
    remove_save_file_leftovers(record.absoluteDir(), QRegularExpression::escape(record.fileName()));
}

// Every identification reads the record: a file that is not used is warned about once, and again
// only when the reason changes or after it was used in between.
RegularFile read_record(QString const &recordFilePath, QByteArray &content)
{
    // Shared by lookup and update, keyed by path. It has no lock, so calls must not overlap on
    // different threads.
    static QHash<QString, QString> lastWarned;
    RegularFile const read = RegularFile::read(recordFilePath, SERIAL_NUMBER_RECORD_MAX_SIZE, content);
    // Missing and OpenFailed clear the memory too, so a later refusal for the same reason is
    // warned about again.
    if (read.status != RegularFile::Refused) {
        lastWarned.remove(recordFilePath);
    } else if (lastWarned.value(recordFilePath) != read.reason) {
        lastWarned.insert(recordFilePath, read.reason);
        qWarning() << "Not using the serial-number record file" << recordFilePath << "-" << qPrintable(read.reason);
    }
    return read;
}

} // namespace

QString user_verification_code_to_string(quint32 code)
{
    // Five digits at least, padded with zeros: 42 gives 00042, while 123456 keeps all six.
    return QString("%1").arg(code, 5, 10, QLatin1Char('0'));
}

QString find_detector_name_by_serial_number(QString const &recordFilePath, QString const &serialNumber)
{
    remove_record_leftovers(recordFilePath);
    QByteArray content;
    switch (read_record(recordFilePath, content).status) {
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
    QJsonDocument const document = parse_up_to_first_zero(content);

    QJsonArray records;
    if (document.isArray())
        records = document.array();
    else
        qDebug() << "Invalid record file format";

    for (QJsonValue const &element : records) {
        if (!element.isObject())
            qDebug() << "Invalid record file format";
        QJsonObject const record = element.toObject();
        // The first match decides, even when its type is missing and the name comes back empty.
        if (record.value(serialNumberKey).toString() == serialNumber)
            return record.value(detectorTypeKey).toString();
    }
    return QString();
}

void update_detector_serial_number_and_name(QString const &recordFilePath, QString const &serialNumber,
                                            QString const &userVerificationCode, QString const &detectorName)
{
    remove_record_leftovers(recordFilePath);
    QByteArray content;
    RegularFile::Status const read = read_record(recordFilePath, content).status;
    // What could not be read is not replaced: neither a large file nor whatever a link leads to.
    if (read == RegularFile::Refused)
        return;
    // A missing file leaves content empty, which parses to an empty array; the update then creates
    // the file with one record.
    QJsonArray records = parse_up_to_first_zero(content).array();

    QJsonValue const wanted(serialNumber);
    bool updated = false;
    for (int i = 0; i < records.size(); ++i) {
        QJsonObject record = records.at(i).toObject();
        // Compared as JSON values: a serial number stored as a number does not match the text.
        if (record.value(serialNumberKey) == wanted) {
            record.insert(detectorTypeKey, detectorName);
            record.insert(codeKey, userVerificationCode);
            // record is a copy, so it has to be put back. Its other keys stay as they were.
            records.replace(i, record);
            updated = true;
            break;
        }
    }
    if (!updated) {
        records.append(QJsonObject{{serialNumberKey, serialNumber},
                                   {detectorTypeKey, detectorName},
                                   {codeKey, userVerificationCode}});
    }

    // Unbuffered, because a buffered QSaveFile commits a short write (a full disk) as a success.
    QSaveFile file(recordFilePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return;
    QByteArray const text = QJsonDocument(records).toJson(QJsonDocument::Indented);
    if (file.write(text) != text.size()) {
        // The previous file stays as it was, since QSaveFile replaces it only in commit().
        file.cancelWriting();
        return;
    }
    file.commit();
}

} // namespace fwup

/*
 * Looks up and updates the detector name stored for a serial number. Both operations read the
 * whole file through the same helper, with one size limit, and scan its entries from the start, so
 * they agree on the first match when a serial number occurs twice. An update changes the array in
 * memory and then hands it to the record that was read, which writes it back.
 */
#include "fwup/device/records/serial_number_record.h"

#include "fwup/files/json_array_file.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>

namespace fwup {

namespace {

QString const serialNumberKey = QStringLiteral("serialNumber");
QString const detectorTypeKey = QStringLiteral("detectorType");
QString const codeKey = QStringLiteral("userVerificationCode");
QString const recordNoun = QStringLiteral("serial-number record file");

JsonArrayFile read_record(QString const &recordFilePath)
{
    return JsonArrayFile::read(recordFilePath, SERIAL_NUMBER_RECORD_MAX_SIZE, recordNoun);
}

} // namespace

QString user_verification_code_to_string(quint32 code)
{
    // Five is a minimum width: 42 gives "00042", while 123456 keeps its six digits.
    return QString("%1").arg(code, 5, 10, QLatin1Char('0'));
}

QString find_detector_name_by_serial_number(QString const &recordFilePath, QString const &serialNumber,
                                            QString *unusable)
{
    JsonArrayFile const record = read_record(recordFilePath);
    // Set before the status is examined, so the caller gets the reason on the early returns as
    // well.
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
    // Only logged: the entries that could be recovered are still searched below.
    if (!record.isArray)
        qDebug() << "Invalid record file format";

    for (QJsonValue const &element : record.entries) {
        if (!element.isObject())
            qDebug() << "Invalid record file format";
        // An element that is not an object turns into an empty one here, so it is logged and the
        // search moves on.
        QJsonObject const entry = element.toObject();
        if (entry.value(serialNumberKey).toString() == serialNumber)
            return entry.value(detectorTypeKey).toString();
    }
    return QString();
}

void update_detector_serial_number_and_name(QString const &recordFilePath, QString const &serialNumber,
                                            QString const &userVerificationCode, QString const &detectorName)
{
    JsonArrayFile const record = read_record(recordFilePath);
    // What could not be read is not replaced: neither a large file nor whatever a link leads to.
    if (record.status != RegularFile::Opened && record.status != RegularFile::Missing)
        return;
    QJsonArray records = record.entries;

    QJsonValue const wanted(serialNumber);
    bool updated = false;
    for (int i = 0; i < records.size(); ++i) {
        QJsonObject entry = records.at(i).toObject();
        // Compares JSON values, not text, so an entry whose serial number is absent or not a
        // string never matches, even for an empty serialNumber.
        if (entry.value(serialNumberKey) == wanted) {
            entry.insert(detectorTypeKey, detectorName);
            entry.insert(codeKey, userVerificationCode);
            // The entry is a copy, so the change reaches the array only by putting it back.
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

    record.replace(recordFilePath, records, recordNoun);
}

} // namespace fwup

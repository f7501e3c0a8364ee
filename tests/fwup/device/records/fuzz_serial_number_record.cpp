// Arbitrary bytes as the serial-number record file, then one update. The file afterwards is a JSON
// array and a look-up finds the new name. Of a file that is a JSON array (and holds no zero byte),
// every record but the one updated is kept as it was, at its place; the updated one (the first whose
// "serialNumber" is that string) keeps its other members; a serial number not yet recorded is
// appended. Any other file is kept whole as "<file>.unreadable-1". The first byte chooses the serial
// number: even, the first one the file records (when there is one), odd, one it does not know.
#include "fwup/device/records/serial_number_record.h"
#include "tests/support/fuzz_support.h"
#include "tests/support/read_file.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {


QJsonArray readArray(QString const &path, bool *isArray = nullptr)
{
    QByteArray bytes = read_file(path);
    int const zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    QJsonDocument const document = QJsonDocument::fromJson(bytes);
    if (isArray)
        *isArray = document.isArray();
    return document.array();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
    static FuzzScratchDir const folder;
    static QString const path = folder.filePath(QStringLiteral("orvanel_index.json"));
    fuzz_silence_messages();
    if (size == 0)
        return 0;
    {
        QFile file(path);
        fuzz_check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        fuzz_check(file.write(reinterpret_cast<char const *>(data + 1), qint64(size - 1)) == qint64(size - 1));
    }
    QByteArray const input(reinterpret_cast<char const *>(data + 1), int(size - 1));
    QJsonParseError error{};
    bool const whole = input.trimmed().isEmpty()
                       || (!input.contains('\0') && QJsonDocument::fromJson(input, &error).isArray()
                           && error.error == QJsonParseError::NoError);
    QJsonArray const before = readArray(path);

    QString serialNumber = QStringLiteral("00112233445566778899aabbccddeeff");
    if (data[0] % 2 == 0) {
        for (QJsonValue const &record : before) {
            QJsonValue const known = record.toObject().value("serialNumber");
            if (known.isString() && !known.toString().isEmpty()) {
                serialNumber = known.toString();
                break;
            }
        }
    }
    int updated = -1;
    for (int i = 0; i < before.size() && updated < 0; ++i) {
        if (before.at(i).toObject().value("serialNumber") == QJsonValue(serialNumber))
            updated = i;
    }

    fwup::update_detector_serial_number_and_name(path, serialNumber, "00042", "orvanel800");

    bool isArray = false;
    QJsonArray const after = readArray(path, &isArray);
    fuzz_check(isArray);
    fuzz_check(fwup::find_detector_name_by_serial_number(path, serialNumber) == QStringLiteral("orvanel800"));
    QString const aside = path + QStringLiteral(".unreadable-1");
    if (!whole) {
        fuzz_check(read_file(aside) == input);
        fuzz_check(QFile::remove(aside));
        return 0;
    }
    fuzz_check(!QFile::exists(aside));
    fuzz_check(after.size() == before.size() + (updated < 0 ? 1 : 0));
    for (int i = 0; i < before.size(); ++i) {
        if (i != updated) {
            fuzz_check(after.at(i) == before.at(i));
            continue;
        }
        QJsonObject expected = before.at(i).toObject();
        expected.insert("detectorType", "orvanel800");
        expected.insert("userVerificationCode", "00042");
        fuzz_check(after.at(i).toObject() == expected);
    }
    if (updated < 0)
        fuzz_check(after.last() == QJsonValue(QJsonObject{{"serialNumber", serialNumber},
                                                     {"detectorType", "orvanel800"},
                                                     {"userVerificationCode", "00042"}}));
    return 0;
}

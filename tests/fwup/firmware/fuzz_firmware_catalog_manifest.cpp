// Arbitrary bytes as the catalogue's manifest, beside one stored copy, and then one package added.
// Whatever the manifest held: the add succeeds; the manifest on disk is then a JSON object; a
// catalogue opened on it again finds the added record; every entry it keeps names a regular file of
// the folder by a digest, so no record points outside the folder; nothing outside the folder
// changes; and an unreadable manifest has been kept, byte for byte, under a name of its own.
#include "fwup/firmware/filesystem_firmware_catalog.h"
#include "tests/support/fuzz_support.h"
#include "tests/support/read_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {


bool writeFile(QString const &path, QByteArray const &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString md5Name(QByteArray const &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

struct Setup
{
    Setup()
    {
        fuzz_silence_messages();
        catalog = root.filePath("data/catalog");
        outside = root.filePath("data/outside.txt");
        package = root.filePath("package.tvb");
        fuzz_check(QDir().mkpath(catalog) && writeFile(outside, "outside") && writeFile(package, "added package"));
    }

    FuzzScratchDir root;
    QString catalog;
    QString outside;
    QString package;
    QByteArray const stored = "stored package";
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
    static Setup setup;
    QDir folder(setup.catalog);
    for (QString const &name : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        fuzz_check(QFile::remove(folder.filePath(name)));
    QByteArray const manifest(reinterpret_cast<char const *>(data), int(size));
    QString const manifestPath = folder.filePath("firmware_file_catalog.json");
    fuzz_check(writeFile(manifestPath, manifest));
    fuzz_check(writeFile(folder.filePath(md5Name(setup.stored)), setup.stored));

    fwup::FirmwareInfo added;
    added.filePath = setup.package;
    added.detectorType = fwup::ORVANEL800;
    added.detectorVersion = {7, 8, 9};
    added.hardwareVersion = 3;
    added.internalPath = "TVBv3::1";
    {
        fwup::FilesystemFirmwareCatalog catalog{folder};
        fuzz_check(catalog.addOrUpdateFirmware(added));
    }

    QJsonParseError error{};
    QJsonDocument const saved = QJsonDocument::fromJson(read_file(manifestPath), &error);
    fuzz_check(error.error == QJsonParseError::NoError && saved.isObject());
    QRegularExpression const digest("^[0-9a-f]{32}$");
    QJsonObject const object = saved.object();
    for (auto member = object.begin(); member != object.end(); ++member) {
        for (QJsonValue const &entry : member.value().toArray()) {
            QString const name = entry.toObject().value("firmwareMd5Checksum").toString();
            fuzz_check(digest.match(name).hasMatch());
            QFileInfo const file(folder.filePath(name));
            fuzz_check(file.isFile() && !file.isSymLink());
        }
    }

    fwup::FilesystemFirmwareCatalog reopened{folder};
    QVector<fwup::FirmwareInfo> const found = reopened.firmwareForDetector(fwup::ORVANEL800, 0, 0, 3);
    bool foundAdded = false;
    for (fwup::FirmwareInfo const &record : found) {
        fuzz_check(QFileInfo(record.filePath).absolutePath() == folder.absolutePath());
        foundAdded = foundAdded
                     || (record.filePath == folder.absoluteFilePath(md5Name("added package"))
                         && fwup::version_to_string(record.detectorVersion) == "7.8.9" && record.internalPath == "TVBv3::1");
    }
    fuzz_check(foundAdded);
    fuzz_check(read_file(setup.outside) == "outside");

    QString const aside = manifestPath + ".unreadable-1";
    if (QFile::exists(aside))
        fuzz_check(read_file(aside) == manifest);
    else
        fuzz_check(manifest.isEmpty() || QJsonDocument::fromJson(manifest).isObject());
    return 0;
}

#include "fwup/firmware/filesystem_firmware_catalog.h"

#include "fwup/device/regular_file.h"
#include "fwup/device/save_file_leftovers.h"
#include "fwup/firmware/firmware_file_parser.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <algorithm>

namespace fwup {

namespace {

QString const s_manifestName = QStringLiteral("firmware_file_catalog.json");
QString const s_storedNamePattern = QStringLiteral("[0-9a-f]{32}");
// Far above any real catalogue; a larger file is not read at all.
qint64 const s_maxManifestSize = 64 * 1024 * 1024;

QString catalogKey(DetectorType type)
{
    switch (static_cast<int>(type)) {
    case 1: return QStringLiteral("krv3030");
    case 2: return QStringLiteral("hvl7000");
    case 3: return QStringLiteral("orvanel600");
    case 4: return QStringLiteral("orvanel800");
    case 5: return QStringLiteral("krv3030b");
    case 6: return QStringLiteral("nrx6000");
    case 7: return QStringLiteral("brennick340");
    case 8: return QStringLiteral("brennick440");
    case 9: return QStringLiteral("brennick540");
    case 10: return QStringLiteral("pvs10");
    case 11: return QStringLiteral("pvs10CbNoApp");
    case 12: return QStringLiteral("pvs10UimNoApp");
    case 13: return QStringLiteral("rz7");
    case 14: return QStringLiteral("rz7NoApp");
    default:
        qWarning() << "Handled request for JSON key for a sentinel / placeholder detector type";
        return QStringLiteral("_");
    }
}

bool isOrvanel(DetectorType type)
{
    return type == DetectorType::ORVANEL600 || type == DetectorType::ORVANEL800;
}

QString hardwareKey(bool orvanel)
{
    return orvanel ? QStringLiteral("hardwareVersion") : QStringLiteral("compatibleMdHardwareVersion");
}

QString hardwareKey(DetectorType type)
{
    return hardwareKey(isOrvanel(type));
}

// The hardware key of the entries under a member of the manifest.
QString hardwareKeyOfMember(QString const &key)
{
    return hardwareKey(key == QLatin1String("orvanel600") || key == QLatin1String("orvanel800"));
}

QJsonObject entryFor(FirmwareInfo const &firmware, QString const &name)
{
    QJsonObject entry;
    entry.insert("detectorVersion", version_to_string(firmware.detectorVersion));
    entry.insert("firmwareMd5Checksum", name);
    entry.insert("podVersion", version_to_string(firmware.podVersion));
    if (isOrvanel(firmware.detectorType)) {
        entry.insert("hardwareVersion", int(firmware.hardwareVersion));
    } else {
        entry.insert("gprVersion", version_to_string(firmware.gprVersion));
        entry.insert("compatibleMdHardwareVersion", int(firmware.hardwareVersion));
        entry.insert("compatiblePodHardwareVersion", int(firmware.podHardwareVersion));
        entry.insert("compatibleGprHardwareVersion", int(firmware.gprHardwareVersion));
    }
    entry.insert("internalPath", firmware.internalPath);
    return entry;
}

void logEntry(char const *what, QString const &key, FirmwareInfo const &firmware)
{
    qDebug().noquote()
        << QString("%1 catalogue entry for %2 - HW: %3, PodHw: %4, GprHw: %5, DetSw: %6, PodSw: %7")
               .arg(QLatin1String(what), key)
               .arg(firmware.hardwareVersion)
               .arg(firmware.podHardwareVersion)
               .arg(firmware.gprHardwareVersion)
               .arg(version_to_string(firmware.detectorVersion),
                    version_to_string(firmware.podVersion));
}

// What makes two entries of one member the same entry, whichever file they name.
QString entryKey(QJsonObject const &entry, QString const &hwKey)
{
    return QStringLiteral("%1 %2 %3 %4 %5 %6")
        .arg(version_to_string(version_from_string(entry.value("detectorVersion").toString())),
             version_to_string(version_from_string(entry.value("podVersion").toString())),
             version_to_string(version_from_string(entry.value("gprVersion").toString())))
        .arg(entry.value(hwKey).toInt())
        .arg(entry.value("compatiblePodHardwareVersion").toInt())
        .arg(entry.value("compatibleGprHardwareVersion").toInt());
}

QString recordKey(FirmwareInfo const &firmware)
{
    return QStringLiteral("%1 %2 %3 %4 %5 %6")
        .arg(version_to_string(firmware.detectorVersion), version_to_string(firmware.podVersion),
             version_to_string(firmware.gprVersion))
        .arg(firmware.hardwareVersion)
        .arg(firmware.podHardwareVersion)
        .arg(firmware.gprHardwareVersion);
}

bool sameVersion(Version const &a, Version const &b)
{
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch;
}

// Hashes everything that can still be read from an open device.
QByteArray md5Of(QIODevice &device)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&device))
        return QByteArray();
    return hash.result();
}

// False when the text holds something that must not be lost by replacing it.
bool parseManifest(QByteArray const &text, QJsonObject &loaded)
{
    if (text.isEmpty())
        return true;
    QJsonParseError error{};
    QJsonDocument const document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "Firmware catalog manifest does not parse:" << error.errorString() << "at offset" << error.offset;
        return false;
    }
    if (!document.isObject()) {
        qWarning() << "Firmware catalog manifest is not a JSON object";
        return false;
    }
    loaded = document.object();
    return true;
}

// Renames path to the first free "<path>.<label>-<n>", never copying (a pipe would block a copy); the
// new name, or empty when it could not be moved.
QString moveAside(QString const &path, QString const &label)
{
    for (int number = 1; number <= 1000; ++number) {
        QString const aside = QStringLiteral("%1.%2-%3").arg(path, label).arg(number);
        if (QFileInfo::exists(aside) || QFileInfo(aside).isSymLink())
            continue;
        return QDir().rename(path, aside) ? aside : QString();
    }
    return QString();
}

// Whether the file at path holds content whose digest is name.
bool hasDigest(QString const &path, QString const &name)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && QString::fromLatin1(md5Of(file).toHex()) == name;
}

// The record and, for an ULVR, the records of its two types of units without an application.
QVector<FirmwareInfo> catalogRecords(FirmwareInfo const &firmware)
{
    QVector<FirmwareInfo> records{firmware};
    if (firmware.detectorType == DetectorType::ULVR) {
        FirmwareInfo controlBox = firmware;
        controlBox.detectorType = DetectorType::ULVR_CB_NO_APP;
        controlBox.podHardwareVersion = 0;
        controlBox.gprHardwareVersion = 0;
        records.append(controlBox);
        FirmwareInfo userInterface = firmware;
        userInterface.detectorType = DetectorType::ULVR_UIM_NO_APP;
        userInterface.gprHardwareVersion = 0;
        records.append(userInterface);
    }
    return records;
}

bool sameVersions(FirmwareInfo const &a, FirmwareInfo const &b)
{
    return sameVersion(a.detectorVersion, b.detectorVersion) && sameVersion(a.podVersion, b.podVersion)
           && sameVersion(a.gprVersion, b.gprVersion);
}

// Whether a record for these would take over the other's entry.
bool sameEntry(FirmwareInfo const &a, FirmwareInfo const &b)
{
    return a.detectorType == b.detectorType && sameVersions(a, b) && a.hardwareVersion == b.hardwareVersion
           && a.podHardwareVersion == b.podHardwareVersion && a.gprHardwareVersion == b.gprHardwareVersion;
}

} // namespace

// A record of a package that could not be stored: offered from the package's own file for this run,
// never written to the manifest.
struct UnstoredRecord
{
    FirmwareInfo record;
    QString name; // the digest of the package's content
};

struct FilesystemFirmwareCatalog::Private
{
    explicit Private(QDir const &folder)
        : directory(folder)
        , manifestPath(folder.absoluteFilePath(s_manifestName))
    {
    }

    QDir directory;
    QString manifestPath;
    QJsonObject catalog;
    // The folder exists.
    bool opened = false;
    // The catalogue differs from what the manifest on disk holds.
    bool changed = false;
    // An unreadable manifest could not be moved aside, so it must not be replaced.
    bool saveRefused = false;
    // Copies found in this run to hold the content they are named after.
    QSet<QString> checkedCopies;
    // The file each package added in this run came from, by the name of its copy.
    QHash<QString, QString> sources;
    QVector<UnstoredRecord> unstored;

    bool load();
    void offerUnlistedCopies(QVector<QSharedPointer<FirmwareFileParser>> const &parsers);
    void keepUnreadableManifest();
    void repair();
    bool isStoredCopy(QString const &name) const;
    bool copyIsSound(QString const &name);
    void keepChangedCopy(QString const &name);
    bool storeAgain(QString const &name);
    void dropEntriesOf(QString const &name);
    bool save();
    bool store(QFile &source, QByteArray const &digest, QString const &name, QString &reason);
    bool storeCopy(QFile &source, QByteArray const &digest, QString const &target, QString &reason) const;
    void keepUnstored(QVector<FirmwareInfo> const &records, QString const &name, QString const &reason);
    bool addPackageFile(QString const &path, QVector<FirmwareInfo> const &records);
    void update(QVector<FirmwareInfo> const &records, QString const &name);
    void updateMember(QString const &key, QVector<FirmwareInfo> const &records, QString const &name);
};

FilesystemFirmwareCatalog::FilesystemFirmwareCatalog(QDir const &directory)
    : d(new Private(directory))
{
    d->opened = d->load();
}

void FilesystemFirmwareCatalog::offerUnlistedCopies(QVector<QSharedPointer<FirmwareFileParser>> const &parsers)
{
    if (d->opened && !parsers.isEmpty())
        d->offerUnlistedCopies(parsers);
}

FilesystemFirmwareCatalog::~FilesystemFirmwareCatalog()
{
    if (d->changed)
        d->save();
}

// False when there is no folder to hold the catalogue.
bool FilesystemFirmwareCatalog::Private::load()
{
    if (!directory.mkpath(".")) {
        qWarning() << "Failed to create firmware catalog at" << directory.absolutePath();
        return false;
    }
    remove_save_file_leftovers(directory, QRegularExpression::escape(s_manifestName) + '|' + s_storedNamePattern);
    QByteArray text;
    RegularFile const manifest = RegularFile::read(manifestPath, s_maxManifestSize, text, RegularFile::RefuseLinks);
    if (manifest.status == RegularFile::Missing)
        return true;
    // Refused, among others: a pipe or a device, which would block or never end, and a link, which a
    // save would write through.
    if (manifest.status != RegularFile::Opened) {
        qWarning() << "Failed to read the firmware catalog manifest" << manifestPath << "-" << manifest.reason;
        keepUnreadableManifest();
        return true;
    }
    if (!parseManifest(text, catalog)) {
        keepUnreadableManifest();
        return true;
    }
    if (!catalog.isEmpty())
        repair();
    return true;
}

// An entry the manifest has keeps the copy it names; of two unlisted copies with the same versions,
// the one stored later wins, as it did when it was added. Copies that are not sound are moved aside.
void FilesystemFirmwareCatalog::Private::offerUnlistedCopies(QVector<QSharedPointer<FirmwareFileParser>> const &parsers)
{
    QSet<QString> listedNames;
    QSet<QString> listedEntries;
    for (auto member = catalog.constBegin(); member != catalog.constEnd(); ++member) {
        QString const hwKey = hardwareKeyOfMember(member.key());
        for (QJsonValue const &value : member.value().toArray()) {
            QJsonObject const entry = value.toObject();
            listedNames.insert(entry.value("firmwareMd5Checksum").toString());
            listedEntries.insert(member.key() + ' ' + entryKey(entry, hwKey));
        }
    }

    QRegularExpression const storedName(QStringLiteral("^%1$").arg(s_storedNamePattern));
    QFileInfoList unlisted;
    for (QFileInfo const &file : directory.entryInfoList(QDir::Files)) {
        if (storedName.match(file.fileName()).hasMatch() && !listedNames.contains(file.fileName())
            && isStoredCopy(file.fileName()))
            unlisted << file;
    }
    std::sort(unlisted.begin(), unlisted.end(), [](QFileInfo const &a, QFileInfo const &b) {
        QDateTime const aTime = a.lastModified();
        QDateTime const bTime = b.lastModified();
        return aTime != bTime ? aTime < bTime : a.fileName() < b.fileName();
    });

    bool offered = false;
    for (QFileInfo const &file : qAsConst(unlisted)) {
        QString const name = file.fileName();
        if (!copyIsSound(name)) {
            keepChangedCopy(name);
            continue;
        }
        QVector<FirmwareInfo> missing;
        for (auto const &parser : parsers) {
            for (FirmwareInfo const &found : parser->parseFile(file.absoluteFilePath())) {
                for (FirmwareInfo const &record : catalogRecords(found)) {
                    if (!listedEntries.contains(catalogKey(record.detectorType) + ' ' + recordKey(record)))
                        missing.append(record);
                }
            }
        }
        if (missing.isEmpty())
            continue;
        qInfo() << "Stored firmware copy" << file.absoluteFilePath() << "was not in the manifest; offering its"
                << missing.size() << "records again";
        update(missing, name);
        offered = true;
    }
    if (offered && changed)
        save();
}

// Renamed, not copied: the bad file stays whole and the next save cannot replace it.
void FilesystemFirmwareCatalog::Private::keepUnreadableManifest()
{
    QString const aside = moveAside(manifestPath, QStringLiteral("unreadable"));
    if (!aside.isEmpty()) {
        qWarning() << "Kept the unreadable firmware catalog manifest as" << aside;
        return;
    }
    qWarning() << "Failed to move the unreadable firmware catalog manifest aside; it will not be replaced";
    saveRefused = true;
}

// Keeps, per member, the entries that name a stored copy; one pass, building the kept array.
void FilesystemFirmwareCatalog::Private::repair()
{
    QRegularExpression const storedName(QStringLiteral("^%1$").arg(s_storedNamePattern));
    int badNames = 0;
    for (auto member = catalog.begin(); member != catalog.end(); ++member) {
        QJsonValue const value = member.value();
        QJsonArray const entries = value.toArray();
        QJsonArray kept;
        for (QJsonValue const &entry : entries) {
            QJsonValue const name = entry.toObject().value("firmwareMd5Checksum");
            if (!name.isString() || !storedName.match(name.toString()).hasMatch()) {
                qDebug() << "Invalid file name in" << entry;
                ++badNames;
                continue;
            }
            if (!isStoredCopy(name.toString())) {
                qDebug() << "No file for" << entry;
                continue;
            }
            if (!copyIsSound(name.toString())) {
                keepChangedCopy(name.toString());
                continue;
            }
            kept.append(entry);
        }
        if (!value.isArray() || kept.size() != entries.size()) {
            member.value() = kept;
            changed = true;
        }
    }
    if (badNames > 0)
        qWarning() << "Dropped" << badNames << "firmware catalog entries whose file name is not an MD5 digest";
}

bool FilesystemFirmwareCatalog::Private::isStoredCopy(QString const &name) const
{
    QFileInfo const file(directory.absoluteFilePath(name));
    return file.isFile() && !file.isSymLink();
}

// A stored copy whose content still has the digest it is named after; each copy is read once a run.
bool FilesystemFirmwareCatalog::Private::copyIsSound(QString const &name)
{
    if (checkedCopies.contains(name))
        return true;
    if (!hasDigest(directory.absoluteFilePath(name), name))
        return false;
    checkedCopies.insert(name);
    return true;
}

// Renamed, as an unreadable manifest is: what changed it may be worth a look, and no entry names it.
void FilesystemFirmwareCatalog::Private::keepChangedCopy(QString const &name)
{
    checkedCopies.remove(name);
    QString const copy = directory.absoluteFilePath(name);
    QString const aside = moveAside(copy, QStringLiteral("changed"));
    if (!aside.isEmpty())
        qWarning() << "Stored firmware copy" << copy << "does not match its MD5 digest; kept it as" << aside;
    else
        qWarning() << "Stored firmware copy" << copy << "does not match its MD5 digest and could not be moved aside";
}

// From the file the package came from in this run, when there is one that still holds it.
bool FilesystemFirmwareCatalog::Private::storeAgain(QString const &name)
{
    QString const source = sources.value(name);
    if (source.isEmpty())
        return false;
    QFile file(source);
    QString reason;
    if (!file.open(QIODevice::ReadOnly))
        reason = file.errorString();
    else if (storeCopy(file, QByteArray::fromHex(name.toLatin1()), directory.absoluteFilePath(name), reason))
        reason.clear();
    if (!reason.isEmpty()) {
        qWarning() << "Failed to store" << source << "again in the firmware catalog -" << reason;
        return false;
    }
    checkedCopies.insert(name);
    qInfo() << "Stored" << source << "again in the firmware catalog";
    return true;
}

void FilesystemFirmwareCatalog::Private::dropEntriesOf(QString const &name)
{
    for (auto member = catalog.begin(); member != catalog.end(); ++member) {
        QJsonArray const entries = member.value().toArray();
        QJsonArray kept;
        for (QJsonValue const &entry : entries) {
            if (entry.toObject().value("firmwareMd5Checksum").toString() != name)
                kept.append(entry);
        }
        if (kept.size() != entries.size()) {
            member.value() = kept;
            changed = true;
        }
    }
}

// Unbuffered, because a buffered QSaveFile commits a short write (a full disk) as a success.
bool FilesystemFirmwareCatalog::Private::save()
{
    if (saveRefused) {
        qWarning() << "Not replacing the unreadable firmware catalog manifest" << manifestPath;
        return false;
    }
    QSaveFile manifest(manifestPath);
    if (!manifest.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        qWarning() << "Failed to open manifest for saving:" << manifest.errorString();
        return false;
    }
    QByteArray const text = QJsonDocument(catalog).toJson(QJsonDocument::Indented);
    if (manifest.write(text) != text.size() || !manifest.commit()) {
        qWarning() << "Failed to write manifest -" << manifest.errorString();
        return false;
    }
    changed = false;
    return true;
}

// The copy appears under its final name only once it is complete and still has the digest
// it is named after (the source may have changed since it was hashed).
bool FilesystemFirmwareCatalog::Private::storeCopy(QFile &source, QByteArray const &digest,
                                                   QString const &target, QString &reason) const
{
    QSaveFile copy(target);
    if (!source.seek(0)) {
        reason = source.errorString();
        return false;
    }
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        reason = copy.errorString();
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        qint64 const n = source.read(buffer.data(), buffer.size());
        if (n < 0) {
            reason = source.errorString();
            return false;
        }
        if (n == 0)
            break;
        hash.addData(buffer.constData(), int(n));
        if (copy.write(buffer.constData(), n) != n) {
            reason = copy.error() != QFileDevice::NoError ? copy.errorString()
                                                          : QStringLiteral("only part of it could be written");
            return false;
        }
    }
    if (hash.result() != digest) {
        copy.cancelWriting();
        reason = QStringLiteral("the file changed while it was copied");
        return false;
    }
    if (!copy.commit()) {
        reason = copy.errorString();
        return false;
    }
    return true;
}

// The package's copy in the folder, made unless a sound one is there already.
bool FilesystemFirmwareCatalog::Private::store(QFile &source, QByteArray const &digest, QString const &name,
                                               QString &reason)
{
    QFileInfo const target(directory.absoluteFilePath(name));
    if (isStoredCopy(name)) {
        if (copyIsSound(name))
            return true;
        keepChangedCopy(name);
    } else if (target.exists() || target.isSymLink()) {
        reason = QStringLiteral("something that is not a stored copy is in its place");
        return false;
    }
    if (!storeCopy(source, digest, target.absoluteFilePath(), reason))
        return false;
    checkedCopies.insert(name);
    return true;
}

// The package stays usable for this run from its own file; the manifest never names it.
void FilesystemFirmwareCatalog::Private::keepUnstored(QVector<FirmwareInfo> const &records, QString const &name,
                                                      QString const &reason)
{
    QString const &path = records.first().filePath;
    bool const warned = std::any_of(unstored.cbegin(), unstored.cend(),
                                    [&](UnstoredRecord const &kept) { return kept.name == name; });
    if (!warned) {
        qWarning() << "Failed to copy" << path << "to" << directory.absoluteFilePath(name) << "-" << reason;
        qWarning() << "Offering" << path << "for this run only, from where it is";
    }
    for (FirmwareInfo const &firmware : records) {
        for (FirmwareInfo const &record : catalogRecords(firmware)) {
            auto const same = std::find_if(unstored.begin(), unstored.end(),
                                           [&](UnstoredRecord const &kept) { return sameEntry(kept.record, record); });
            if (same != unstored.end())
                *same = UnstoredRecord{record, name};
            else
                unstored.append(UnstoredRecord{record, name});
        }
    }
}

bool FilesystemFirmwareCatalog::addOrUpdateFirmware(FirmwareInfo const &firmware)
{
    return addFirmwarePackage({firmware});
}

bool FilesystemFirmwareCatalog::addFirmwarePackage(QVector<FirmwareInfo> const &records)
{
    qDebug() << "addOrUpdateFirmware";
    // Each file once, in the order of its first record.
    QStringList files;
    QHash<QString, QVector<FirmwareInfo>> recordsOf;
    for (FirmwareInfo const &record : records) {
        auto found = recordsOf.find(record.filePath);
        if (found == recordsOf.end()) {
            files << record.filePath;
            found = recordsOf.insert(record.filePath, {});
        }
        found->append(record);
    }
    int stored = 0;
    for (QString const &path : qAsConst(files)) {
        if (d->addPackageFile(path, recordsOf.value(path)))
            ++stored;
    }
    if (stored == 0)
        return records.isEmpty();
    // Nothing new (the same package again): the manifest on disk is already current.
    bool const saved = !d->changed || d->save();
    return saved && stored == files.size();
}

// Hashes the file once, stores its copy and enters all its records; false when it cannot be stored.
bool FilesystemFirmwareCatalog::Private::addPackageFile(QString const &path, QVector<FirmwareInfo> const &records)
{
    if (!QFileInfo::exists(path)) {
        qDebug() << "Cannot add non-existant file" << path << "to catalog";
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "Failed to open" << path << "-" << file.errorString();
        return false;
    }
    QByteArray const digest = md5Of(file);
    if (digest.isEmpty()) {
        qWarning() << "Failed to hash" << path;
        return false;
    }
    QString const name = QString::fromLatin1(digest.toHex());
    QString const source = QFileInfo(path).absoluteFilePath();
    if (source != directory.absoluteFilePath(name))
        sources.insert(name, source);
    QString reason;
    if (!store(file, digest, name, reason)) {
        keepUnstored(records, name, reason);
        return false;
    }

    QVector<FirmwareInfo> catalogued;
    for (FirmwareInfo const &record : records)
        catalogued += catalogRecords(record);
    if (!unstored.isEmpty()) {
        for (FirmwareInfo const &record : qAsConst(catalogued)) {
            unstored.erase(std::remove_if(unstored.begin(), unstored.end(),
                                          [&](UnstoredRecord const &kept) { return sameEntry(kept.record, record); }),
                           unstored.end());
        }
    }
    update(catalogued, name);
    return true;
}

// Each record takes over the first entry of its member with the same versions and hardware versions,
// or is appended; one pass over each member, however many records come.
void FilesystemFirmwareCatalog::Private::update(QVector<FirmwareInfo> const &records, QString const &name)
{
    QStringList keys;
    QHash<QString, QVector<FirmwareInfo>> recordsOf;
    for (FirmwareInfo const &record : records) {
        QString const key = catalogKey(record.detectorType);
        auto found = recordsOf.find(key);
        if (found == recordsOf.end()) {
            keys << key;
            found = recordsOf.insert(key, {});
        }
        found->append(record);
    }
    for (QString const &key : qAsConst(keys))
        updateMember(key, recordsOf.value(key), name);
}

void FilesystemFirmwareCatalog::Private::updateMember(QString const &key, QVector<FirmwareInfo> const &records,
                                                      QString const &name)
{
    if (!catalog.contains(key)) {
        qDebug() << "added entry";
        catalog.insert(key, QJsonArray{entryFor(records.first(), name)});
        changed = true;
    } else if (!catalog.value(key).isArray()) {
        qDebug() << "Catalog entries for" << key << "is not an array. Repairing.";
        catalog.insert(key, QJsonArray{entryFor(records.first(), name)});
        changed = true;
    }

    QJsonArray entries = catalog.value(key).toArray();
    bool memberChanged = false;
    for (int i = entries.size() - 1; i >= 0; --i) {
        if (!entries.at(i).isObject()) {
            qDebug() << "Found bad entry in catalogue during update. Removing";
            entries.removeAt(i);
            memberChanged = true;
        }
    }
    // All records of a member share its entry layout.
    QString const hwKey = hardwareKey(records.first().detectorType);
    QHash<QString, int> firstOf;
    for (int i = 0; i < entries.size(); ++i) {
        QString const entry = entryKey(entries.at(i).toObject(), hwKey);
        if (!firstOf.contains(entry))
            firstOf.insert(entry, i);
    }
    for (FirmwareInfo const &record : records) {
        QJsonObject const newEntry = entryFor(record, name);
        QString const entry = recordKey(record);
        auto const same = firstOf.constFind(entry);
        if (same != firstOf.constEnd()) {
            logEntry("Updating", key, record);
            if (entries.at(*same) != QJsonValue(newEntry)) {
                entries.replace(*same, newEntry);
                memberChanged = true;
            }
        } else {
            logEntry("Appending", key, record);
            firstOf.insert(entry, entries.size());
            entries.append(newEntry);
            memberChanged = true;
        }
    }
    if (memberChanged) {
        catalog.insert(key, entries);
        changed = true;
    }
}

QVector<FirmwareInfo> FilesystemFirmwareCatalog::firmwareForDetector(DetectorType type,
                                                                     uint8_t gprHardwareVersion,
                                                                     uint8_t podHardwareVersion,
                                                                     uint8_t hardwareVersion)
{
    QVector<FirmwareInfo> found;
    QString const key = catalogKey(type);
    QJsonValue const member = d->catalog.value(key);

    QString const hwKey = hardwareKey(type);
    for (QJsonValue const &value : member.toArray()) {
        if (!value.isObject()) {
            qDebug() << "Found non-object in firmware list";
            continue;
        }
        QJsonObject const entry = value.toObject();
        if (uint8_t(entry.value(hwKey).toInt()) != hardwareVersion
            || uint8_t(entry.value("compatiblePodHardwareVersion").toInt()) != podHardwareVersion
            || uint8_t(entry.value("compatibleGprHardwareVersion").toInt()) != gprHardwareVersion)
            continue;
        FirmwareInfo firmware;
        firmware.filePath = d->directory.absoluteFilePath(entry.value("firmwareMd5Checksum").toString());
        firmware.detectorType = type;
        firmware.podVersion = version_from_string(entry.value("podVersion").toString());
        firmware.detectorVersion = version_from_string(entry.value("detectorVersion").toString());
        firmware.gprVersion = version_from_string(entry.value("gprVersion").toString());
        firmware.hardwareVersion = hardwareVersion;
        firmware.podHardwareVersion = podHardwareVersion;
        firmware.gprHardwareVersion = gprHardwareVersion;
        firmware.internalPath = entry.value("internalPath").toString();
        found.append(firmware);
    }
    // A package kept for this run took over the stored entry of the same versions when it came.
    for (UnstoredRecord const &kept : qAsConst(d->unstored)) {
        FirmwareInfo const &record = kept.record;
        if (record.detectorType != type || record.hardwareVersion != hardwareVersion
            || record.podHardwareVersion != podHardwareVersion || record.gprHardwareVersion != gprHardwareVersion)
            continue;
        auto const same = std::find_if(found.begin(), found.end(),
                                       [&](FirmwareInfo const &stored) { return sameVersions(stored, record); });
        if (same != found.end())
            *same = record;
        else
            found.append(record);
    }
    return found;
}

bool FilesystemFirmwareCatalog::verifyFirmwareFile(FirmwareInfo const &firmware)
{
    auto const kept = std::find_if(d->unstored.cbegin(), d->unstored.cend(), [&](UnstoredRecord const &record) {
        return record.record.filePath == firmware.filePath;
    });
    if (kept != d->unstored.cend()) {
        QString const name = kept->name;
        if (hasDigest(firmware.filePath, name))
            return true;
        qWarning() << "Firmware file" << firmware.filePath << "changed since it was catalogued; no longer offering it";
        d->unstored.erase(std::remove_if(d->unstored.begin(), d->unstored.end(),
                                         [&](UnstoredRecord const &record) { return record.name == name; }),
                          d->unstored.end());
        return false;
    }

    QFileInfo const file(firmware.filePath);
    QString const name = file.fileName();
    static QRegularExpression const storedName(QStringLiteral("^%1$").arg(s_storedNamePattern));
    if (file.absolutePath() != d->directory.absolutePath() || !storedName.match(name).hasMatch())
        return true; // not a file of this catalogue
    d->checkedCopies.remove(name);
    if (d->isStoredCopy(name) && d->copyIsSound(name))
        return true;
    if (d->isStoredCopy(name))
        d->keepChangedCopy(name);
    else
        qWarning() << "Stored firmware copy" << firmware.filePath << "is gone";
    if (d->storeAgain(name))
        return true;
    d->dropEntriesOf(name);
    if (d->changed)
        d->save();
    return false;
}

} // namespace fwup

#include "fwup/firmware/filesystem_firmware_catalog.h"

#include "fwup/files/move_aside.h"
#include "fwup/files/regular_file.h"
#include "fwup/files/save_file_leftovers.h"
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
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace fwup {

namespace {

QString const s_manifestName = QStringLiteral("firmware_file_catalog.json");
QString const s_storedNamePattern = QStringLiteral("[0-9a-f]{32}");
// Far above any real catalogue; a larger file is not read at all.
qint64 const s_maxManifestSize = 64 * 1024 * 1024;

// The manifest's member for each detector type; any other type goes under "_".
struct TypeMember
{
    DetectorType type;
    QString key;
};

TypeMember const s_typeMembers[] = {
    {KRV3030, QStringLiteral("krv3030")},
    {HVL7000, QStringLiteral("hvl7000")},
    {ORVANEL600, QStringLiteral("orvanel600")},
    {ORVANEL800, QStringLiteral("orvanel800")},
    {KRV3030B, QStringLiteral("krv3030b")},
    {PEL, QStringLiteral("nrx6000")},
    {ZEMBRA_MODEL_1, QStringLiteral("brennick340")},
    {ZEMBRA_MODEL_2, QStringLiteral("brennick440")},
    {ZEMBRA_MODEL_3, QStringLiteral("brennick540")},
    {ULVR, QStringLiteral("pvs10")},
    {ULVR_CB_NO_APP, QStringLiteral("pvs10CbNoApp")},
    {ULVR_UIM_NO_APP, QStringLiteral("pvs10UimNoApp")},
    {SABRECT, QStringLiteral("rz7")},
    {SABRECT_MD_BL, QStringLiteral("rz7NoApp")},
};

QString catalogKey(DetectorType type)
{
    for (TypeMember const &member : s_typeMembers) {
        if (member.type == type)
            return member.key;
    }
    qWarning() << "Handled request for JSON key for a sentinel / placeholder detector type";
    return QStringLiteral("_");
}

// The type whose entries a member holds; NONE for "_" and for a name no type has.
DetectorType typeOfMember(QString const &key)
{
    for (TypeMember const &member : s_typeMembers) {
        if (key == member.key)
            return member.type;
    }
    return NONE;
}

// The members of a manifest entry.
namespace entry_key {
QString const detectorVersion = QStringLiteral("detectorVersion");
QString const podVersion = QStringLiteral("podVersion");
QString const gprVersion = QStringLiteral("gprVersion");
QString const copyName = QStringLiteral("firmwareMd5Checksum");
QString const internalPath = QStringLiteral("internalPath");
// The detector's own hardware version has the first name in entries of the Orvanel types.
QString const orvanelHardwareVersion = QStringLiteral("hardwareVersion");
QString const hardwareVersion = QStringLiteral("compatibleMdHardwareVersion");
QString const podHardwareVersion = QStringLiteral("compatiblePodHardwareVersion");
QString const gprHardwareVersion = QStringLiteral("compatibleGprHardwareVersion");
} // namespace entry_key

bool isOrvanel(DetectorType type)
{
    return type == ORVANEL600 || type == ORVANEL800;
}

QString const &hardwareKey(DetectorType type)
{
    return isOrvanel(type) ? entry_key::orvanelHardwareVersion : entry_key::hardwareVersion;
}

// The entries of the Orvanel types carry no GPR version and no pod or GPR hardware version.
bool carriesGprAndPod(DetectorType type)
{
    return !isOrvanel(type);
}

QJsonObject toJson(FirmwareInfo const &firmware, QString const &name)
{
    QJsonObject entry{{entry_key::detectorVersion, version_to_string(firmware.detectorVersion)},
                      {entry_key::copyName, name},
                      {entry_key::podVersion, version_to_string(firmware.podVersion)},
                      {hardwareKey(firmware.detectorType), int(firmware.hardwareVersion)},
                      {entry_key::internalPath, firmware.internalPath}};
    if (carriesGprAndPod(firmware.detectorType)) {
        entry.insert(entry_key::gprVersion, version_to_string(firmware.gprVersion));
        entry.insert(entry_key::podHardwareVersion, int(firmware.podHardwareVersion));
        entry.insert(entry_key::gprHardwareVersion, int(firmware.gprHardwareVersion));
    }
    return entry;
}

// The record of an entry under the member of `type`, its file the copy in `directory`; a member
// the entry lacks reads as 0.
FirmwareInfo fromJson(QJsonObject const &entry, DetectorType type, QDir const &directory)
{
    FirmwareInfo firmware;
    firmware.filePath = directory.absoluteFilePath(entry.value(entry_key::copyName).toString());
    firmware.detectorType = type;
    firmware.gprVersion = version_from_string(entry.value(entry_key::gprVersion).toString());
    firmware.podVersion = version_from_string(entry.value(entry_key::podVersion).toString());
    firmware.detectorVersion = version_from_string(entry.value(entry_key::detectorVersion).toString());
    firmware.hardwareVersion = uint8_t(entry.value(hardwareKey(type)).toInt());
    firmware.podHardwareVersion = uint8_t(entry.value(entry_key::podHardwareVersion).toInt());
    firmware.gprHardwareVersion = uint8_t(entry.value(entry_key::gprHardwareVersion).toInt());
    firmware.internalPath = entry.value(entry_key::internalPath).toString();
    return firmware;
}

// The record as a reading of its entry gives it back, its file the stored copy.
FirmwareInfo asListed(FirmwareInfo record, QString const &copy)
{
    record.filePath = copy;
    if (!carriesGprAndPod(record.detectorType)) {
        record.gprVersion = Version();
        record.podHardwareVersion = 0;
        record.gprHardwareVersion = 0;
    }
    return record;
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

// The versions and hardware versions of a record. Two records of one detector type that have the
// same are the same firmware, whichever file holds it: the later takes over the earlier's entry.
using FirmwareMatch = std::tuple<Version, Version, Version, uint8_t, uint8_t, uint8_t>;

FirmwareMatch matchOf(FirmwareInfo const &firmware)
{
    return FirmwareMatch(firmware.detectorVersion, firmware.podVersion, firmware.gprVersion,
                         firmware.hardwareVersion, firmware.podHardwareVersion, firmware.gprHardwareVersion);
}

bool sameFirmware(FirmwareInfo const &a, FirmwareInfo const &b)
{
    return a.detectorType == b.detectorType && matchOf(a) == matchOf(b);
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

// Whether the file at path holds content whose digest is name.
bool hasDigest(QString const &path, QString const &name)
{
    QFile file;
    return RegularFile::openForReading(file, path, RegularFile::RefuseLinks).status == RegularFile::Opened
           && QString::fromLatin1(md5Of(file).toHex()) == name;
}

// Whether what a reader gave back is the digest a file is named after.
bool isDigest(QByteArray const &digest, QString const &name)
{
    return !digest.isEmpty() && QString::fromLatin1(digest.toHex()) == name;
}

// The record and, for an ULVR, the records of its two types of units without an application.
QVector<FirmwareInfo> catalogRecords(FirmwareInfo const &firmware)
{
    QVector<FirmwareInfo> records{firmware};
    if (firmware.detectorType == ULVR) {
        FirmwareInfo controlBox = firmware;
        controlBox.detectorType = ULVR_CB_NO_APP;
        controlBox.podHardwareVersion = 0;
        controlBox.gprHardwareVersion = 0;
        records.append(controlBox);
        FirmwareInfo userInterface = firmware;
        userInterface.detectorType = ULVR_UIM_NO_APP;
        userInterface.gprHardwareVersion = 0;
        records.append(userInterface);
    }
    return records;
}

} // namespace

// A record of a package that could not be stored: offered from the package's own file for this run,
// never written to the manifest.
struct UnstoredRecord
{
    FirmwareInfo record;
    QString name; // the digest of the package's content
};

// An entry of the manifest: the record it lists, whose file is the stored copy, and the object the
// manifest holds for it. An entry read from the manifest is written back as it was read, so that
// members this program does not write survive.
struct CatalogEntry
{
    FirmwareInfo firmware;
    QJsonObject json;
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
    // The entries of each member of the manifest, each member's in their order there.
    QMap<QString, QVector<CatalogEntry>> members;
    // The folder exists.
    bool opened = false;
    // The catalogue differs from what the manifest on disk holds.
    bool changed = false;
    // An unreadable manifest could not be moved aside, so it must not be replaced.
    bool saveRefused = false;
    // What was last found in the manifest's place instead of a file of its own, once warned about.
    QString manifestObstacle;
    // Entries of the manifest were damaged: the copies they named may still be listed by others.
    bool entriesDamaged = false;
    // Copies found in this run to hold the content they are named after.
    QSet<QString> checkedCopies;
    // The file each package added in this run came from, by the name of its copy.
    QHash<QString, QString> sources;
    QVector<UnstoredRecord> unstored;
    // The package being added brought something new: a copy, or an entry added or changed.
    bool packageAltered = false;

    bool load();
    void offerUnlistedCopies(QVector<QSharedPointer<FirmwareFileParser>> const &parsers);
    void keepUnreadableManifest();
    void readEntries(QJsonObject const &manifest);
    bool isStoredCopy(QString const &name) const;
    bool copyIsSound(QString const &name);
    bool readCopy(QString const &name, PackageReader const &read);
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
    QJsonObject loaded;
    if (!parseManifest(text, loaded)) {
        keepUnreadableManifest();
        return true;
    }
    readEntries(loaded);
    return true;
}

// An entry the manifest has keeps the copy it names; of two unlisted copies with the same versions,
// the one stored later wins, as it did when it was added. Copies that are not sound are moved aside.
// Where entries were damaged, listed copies are read too, for the records the damaged ones held.
void FilesystemFirmwareCatalog::Private::offerUnlistedCopies(QVector<QSharedPointer<FirmwareFileParser>> const &parsers)
{
    QSet<QString> listedNames;
    std::set<std::pair<QString, FirmwareMatch>> listedEntries;
    for (auto member = members.constBegin(); member != members.constEnd(); ++member) {
        for (CatalogEntry const &entry : member.value()) {
            listedNames.insert(QFileInfo(entry.firmware.filePath).fileName());
            listedEntries.emplace(member.key(), matchOf(entry.firmware));
        }
    }

    QRegularExpression const storedName(QStringLiteral("^%1$").arg(s_storedNamePattern));
    QFileInfoList unlisted;
    for (QFileInfo const &file : directory.entryInfoList(QDir::Files)) {
        if (storedName.match(file.fileName()).hasMatch()
            && (entriesDamaged || !listedNames.contains(file.fileName())) && isStoredCopy(file.fileName()))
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
                    if (listedEntries.count({catalogKey(record.detectorType), matchOf(record)}) == 0)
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
    QString const aside = move_aside(manifestPath, QStringLiteral("unreadable"));
    if (!aside.isEmpty()) {
        qWarning() << "Kept the unreadable firmware catalog manifest as" << aside;
        return;
    }
    qWarning() << "Failed to move the unreadable firmware catalog manifest aside; it will not be replaced";
    saveRefused = true;
}

// Keeps, per member, the entries that name a stored copy.
void FilesystemFirmwareCatalog::Private::readEntries(QJsonObject const &manifest)
{
    QRegularExpression const storedName(QStringLiteral("^%1$").arg(s_storedNamePattern));
    int badNames = 0;
    for (auto member = manifest.constBegin(); member != manifest.constEnd(); ++member) {
        QJsonValue const value = member.value();
        QJsonArray const entries = value.toArray();
        DetectorType const type = typeOfMember(member.key());
        QVector<CatalogEntry> kept;
        for (QJsonValue const &entry : entries) {
            QJsonObject const object = entry.toObject();
            QJsonValue const name = object.value(entry_key::copyName);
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
            kept.append(CatalogEntry{fromJson(object, type, directory), object});
        }
        if (!value.isArray() || badNames > 0)
            entriesDamaged = true;
        if (!value.isArray() || kept.size() != entries.size())
            changed = true;
        members.insert(member.key(), kept);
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

// The stored copy given to `read`; true when what it read has the digest the copy is named after.
// Otherwise the copy is kept aside, or said to be gone or replaced.
bool FilesystemFirmwareCatalog::Private::readCopy(QString const &name, PackageReader const &read)
{
    QString const copy = directory.absoluteFilePath(name);
    if (!isStoredCopy(name)) {
        QFileInfo const inPlace(copy);
        if (inPlace.exists() || inPlace.isSymLink())
            qWarning() << "Stored firmware copy" << copy << "is no longer a file of the catalog's own";
        else
            qWarning() << "Stored firmware copy" << copy << "is gone";
        return false;
    }
    QFile file;
    if (RegularFile::openForReading(file, copy, RegularFile::RefuseLinks).status == RegularFile::Opened
        && isDigest(read(file), name)) {
        checkedCopies.insert(name);
        return true;
    }
    file.close();
    keepChangedCopy(name);
    return false;
}

// Renamed, as an unreadable manifest is: what changed it may be worth a look, and no entry names it.
void FilesystemFirmwareCatalog::Private::keepChangedCopy(QString const &name)
{
    checkedCopies.remove(name);
    QString const copy = directory.absoluteFilePath(name);
    QString const aside = move_aside(copy, QStringLiteral("changed"));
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
    // The user's file may be anything by now: a FIFO or a device is never opened for it.
    QFile file;
    RegularFile const opened = RegularFile::openForReading(file, source);
    QString reason;
    if (opened.status == RegularFile::Missing)
        reason = QStringLiteral("it is gone");
    else if (opened.status != RegularFile::Opened)
        reason = opened.reason;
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
    for (QVector<CatalogEntry> &entries : members) {
        auto const dropped = std::remove_if(entries.begin(), entries.end(), [&](CatalogEntry const &entry) {
            return QFileInfo(entry.firmware.filePath).fileName() == name;
        });
        if (dropped != entries.end()) {
            entries.erase(dropped, entries.end());
            changed = true;
        }
    }
}

bool FilesystemFirmwareCatalog::Private::save()
{
    if (saveRefused) {
        qWarning() << "Not replacing the unreadable firmware catalog manifest" << manifestPath;
        return false;
    }
    QJsonObject written;
    for (auto member = members.constBegin(); member != members.constEnd(); ++member) {
        QJsonArray entries;
        for (CatalogEntry const &entry : member.value())
            entries.append(entry.json);
        written.insert(member.key(), entries);
    }
    QByteArray const text = QJsonDocument(written).toJson(QJsonDocument::Indented);
    bool opened = false;
    RegularFile const saved = RegularFile::replaceWhole(manifestPath, [&](QIODevice &manifest) {
        opened = true;
        return RegularFile::writeAll(manifest, text.constData(), text.size());
    });
    if (saved.status == RegularFile::Refused) {
        // Said once for as long as it stays there; every save until then fails the same way.
        if (saved.reason != manifestObstacle)
            qWarning() << "Not replacing the firmware catalog manifest" << manifestPath << "-"
                       << saved.reason + QStringLiteral(" is in its place");
        manifestObstacle = saved.reason;
        return false;
    }
    manifestObstacle.clear();
    if (saved.status != RegularFile::Opened) {
        if (opened)
            qWarning() << "Failed to write manifest -" << saved.reason;
        else
            qWarning() << "Failed to open manifest for saving:" << saved.reason;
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
    if (!source.seek(0)) {
        reason = source.errorString();
        return false;
    }
    RegularFile const stored = RegularFile::replaceWhole(target, [&](QIODevice &copy) {
        QCryptographicHash hash(QCryptographicHash::Md5);
        QByteArray buffer(64 * 1024, Qt::Uninitialized);
        for (;;) {
            qint64 const n = source.read(buffer.data(), buffer.size());
            if (n < 0)
                return source.errorString();
            if (n == 0)
                break;
            hash.addData(buffer.constData(), int(n));
            // A short write is tried again, so that a full disk says so.
            QString const failed = RegularFile::writeAll(copy, buffer.constData(), n);
            if (!failed.isEmpty())
                return failed;
        }
        return hash.result() == digest ? QString() : QStringLiteral("the file changed while it was copied");
    });
    if (stored.status == RegularFile::Refused)
        reason = stored.reason + QStringLiteral(" is in its place");
    else if (stored.status != RegularFile::Opened)
        reason = stored.reason;
    return stored.status == RegularFile::Opened;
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
    packageAltered = true;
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
                                           [&](UnstoredRecord const &kept) { return sameFirmware(kept.record, record); });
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

bool FilesystemFirmwareCatalog::addFirmwarePackage(QVector<FirmwareInfo> const &records, bool *known)
{
    qDebug() << "addOrUpdateFirmware";
    d->packageAltered = false;
    if (known)
        *known = false;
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
    if (known)
        *known = stored == files.size() && !d->packageAltered;
    // Nothing new (the same package again): the manifest on disk is already current.
    bool const saved = !d->changed || d->save();
    return saved && stored == files.size();
}

// Hashes the file once, stores its copy and enters all its records; false when it cannot be stored.
bool FilesystemFirmwareCatalog::Private::addPackageFile(QString const &path, QVector<FirmwareInfo> const &records)
{
    // What is offered may be anything by now: a FIFO would hold the open up, a device never end.
    QFile file;
    RegularFile const opened = RegularFile::openForReading(file, path);
    if (opened.status == RegularFile::Missing) {
        qDebug() << "Cannot add non-existant file" << path << "to catalog";
        return false;
    }
    if (opened.status != RegularFile::Opened) {
        qDebug() << "Failed to open" << path << "-" << opened.reason;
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
                                          [&](UnstoredRecord const &kept) { return sameFirmware(kept.record, record); }),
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
    QString const copy = directory.absoluteFilePath(name);
    auto const entryFor = [&](FirmwareInfo const &record) {
        return CatalogEntry{asListed(record, copy), toJson(record, name)};
    };
    auto member = members.find(key);
    if (member == members.end()) {
        qDebug() << "added entry";
        member = members.insert(key, {entryFor(records.first())});
        changed = true;
        packageAltered = true;
    }
    QVector<CatalogEntry> &entries = *member;
    std::map<FirmwareMatch, int> firstOf;
    for (int i = 0; i < entries.size(); ++i)
        firstOf.emplace(matchOf(entries.at(i).firmware), i);
    for (FirmwareInfo const &record : records) {
        CatalogEntry entry = entryFor(record);
        FirmwareMatch const match = matchOf(record);
        auto const same = firstOf.find(match);
        if (same != firstOf.end()) {
            logEntry("Updating", key, record);
            if (entries.at(same->second).json != entry.json) {
                entries[same->second] = std::move(entry);
                changed = true;
                packageAltered = true;
            }
        } else {
            logEntry("Appending", key, record);
            firstOf.emplace(match, entries.size());
            entries.append(std::move(entry));
            changed = true;
            packageAltered = true;
        }
    }
}

QVector<FirmwareInfo> FilesystemFirmwareCatalog::firmwareForDetector(DetectorType type,
                                                                     uint8_t gprHardwareVersion,
                                                                     uint8_t podHardwareVersion,
                                                                     uint8_t hardwareVersion)
{
    return firmwareOf(type, [&](FirmwareInfo const &firmware) {
        return firmware.hardwareVersion == hardwareVersion && firmware.podHardwareVersion == podHardwareVersion
               && firmware.gprHardwareVersion == gprHardwareVersion;
    });
}

QVector<FirmwareInfo> FilesystemFirmwareCatalog::firmwareForType(DetectorType type)
{
    return firmwareOf(type, [](FirmwareInfo const &) { return true; });
}

QVector<FirmwareInfo> FilesystemFirmwareCatalog::firmwareOf(
    DetectorType type, std::function<bool(FirmwareInfo const &)> const &forHardware)
{
    QVector<FirmwareInfo> found;
    auto const member = d->members.constFind(catalogKey(type));
    if (member != d->members.constEnd()) {
        for (CatalogEntry const &entry : member.value()) {
            if (!forHardware(entry.firmware))
                continue;
            found.append(entry.firmware);
            found.last().detectorType = type; // "_" holds every type without a member of its own
        }
    }
    // A package kept for this run took over the stored entry of the same versions when it came.
    for (UnstoredRecord const &kept : qAsConst(d->unstored)) {
        FirmwareInfo const &record = kept.record;
        if (record.detectorType != type || !forHardware(record))
            continue;
        auto const same = std::find_if(found.begin(), found.end(),
                                       [&](FirmwareInfo const &stored) { return sameFirmware(stored, record); });
        if (same != found.end())
            *same = record;
        else
            found.append(record);
    }
    return found;
}

bool FilesystemFirmwareCatalog::readFirmwareFile(FirmwareInfo const &firmware, PackageReader const &read)
{
    auto const kept = std::find_if(d->unstored.cbegin(), d->unstored.cend(), [&](UnstoredRecord const &record) {
        return record.record.filePath == firmware.filePath;
    });
    if (kept != d->unstored.cend()) {
        QString const name = kept->name;
        QFile file;
        RegularFile const opened = RegularFile::openForReading(file, firmware.filePath);
        if (opened.status == RegularFile::Opened && isDigest(read(file), name))
            return true;
        if (opened.status == RegularFile::Opened || opened.status == RegularFile::Missing)
            qWarning() << "Firmware file" << firmware.filePath << "changed since it was catalogued; no longer offering it";
        else
            qWarning() << "Firmware file" << firmware.filePath << "cannot be read -"
                       << qPrintable(opened.reason + QStringLiteral("; no longer offering it"));
        d->unstored.erase(std::remove_if(d->unstored.begin(), d->unstored.end(),
                                         [&](UnstoredRecord const &record) { return record.name == name; }),
                          d->unstored.end());
        return false;
    }

    QFileInfo const file(firmware.filePath);
    QString const name = file.fileName();
    static QRegularExpression const storedName(QStringLiteral("^%1$").arg(s_storedNamePattern));
    if (file.absolutePath() != d->directory.absolutePath() || !storedName.match(name).hasMatch()) {
        // Not a file of this catalogue: nothing to check it against.
        QFile other;
        if (RegularFile::openForReading(other, firmware.filePath).status == RegularFile::Opened)
            read(other);
        return true;
    }
    d->checkedCopies.remove(name);
    if (d->readCopy(name, read) || (d->storeAgain(name) && d->readCopy(name, read)))
        return true;
    d->dropEntriesOf(name);
    if (d->changed)
        d->save();
    return false;
}

bool FilesystemFirmwareCatalog::verifyFirmwareFile(FirmwareInfo const &firmware)
{
    return readFirmwareFile(firmware, [](QFile &file) { return md5Of(file); });
}

} // namespace fwup

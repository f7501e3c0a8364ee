/*
 * Feeds firmware files to the registered parsers and passes the records they find to the
 * catalogue. Folder scans, the package carried by the executable and single files all end in
 * offer_firmware_file_to_catalog(), which reports what became of the file; its callers reduce that
 * to a count, a log line or the decision to keep a temporary file. The parsers come from a global
 * registry, so they have to be registered before a scan, or every file counts as holding no
 * firmware.
 */
#include "fwup/app/builtin_firmware_scan.h"

#include "fwup/files/log_line.h"
#include "fwup/firmware/firmware_catalog.h"
#include "fwup/firmware/firmware_file_parser.h"
#include "fwup/firmware/firmware_registries.h"
#include "fwup/platform/platform.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDirIterator>
#include <QFileInfo>

namespace fwup {

QString refusal_text(QString const &refusal)
{
    return refusal.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(refusal);
}

void add_builtin_firmware_to_catalog(QString const &directoryPath, FirmwareCatalog &catalog)
{
    qDebug() << "Looking for 'bundled' firmware in" << directoryPath;
    QDirIterator entries(directoryPath, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        entries.next();
        QFileInfo const entry = entries.fileInfo();
        // The iterator goes into sub-folders by itself and yields them as entries too, so a real
        // folder is passed over silently; a link to a folder falls through to the next check and
        // is logged.
        if (entry.isDir() && !entry.isSymLink())
            continue;
        if (!entry.isFile()) {
            qInfo() << "Skipping built-in firmware entry" << entry.filePath() << "- not a regular file";
            continue;
        }
        if (!entry.isReadable()) {
            qInfo() << "Skipping unreadable built-in firmware file" << entry.filePath();
            continue;
        }
        qDebug() << "Attempting to parse" << entry.filePath() << "for firmware";
        QString refusal;
        if (add_firmware_file_to_catalog(entry.filePath(), catalog, nullptr, &refusal) == 0)
            qInfo().noquote() << log_line("No firmware found in built-in file", entry.filePath())
                                     + refusal_text(refusal);
    }
}

void add_all_builtin_firmware_to_catalog(FirmwareCatalog &catalog)
{
    for (QString const &folder : Platform::builtinFirmwareFolders())
        add_builtin_firmware_to_catalog(folder, catalog);
    add_carried_firmware_to_catalog(Platform::carriedFirmwarePackage(), catalog);
}

void add_carried_firmware_to_catalog(std::unique_ptr<QTemporaryFile> package, FirmwareCatalog &catalog)
{
    if (!package)
        return;
    int refused = 0;
    add_firmware_file_to_catalog(package->fileName(), catalog, &refused);
    // What the catalogue could not store it offers from this file for the rest of the run.
    if (refused > 0 && QCoreApplication::instance()) {
        package->setParent(QCoreApplication::instance());
        package.release();
        // The application object owns the file now and deletes it with itself; the unique_ptr gave
        // it up so that it is not deleted twice.
        return;
    }
    package->remove();
}

int add_firmware_file_to_catalog(QString const &filePath, FirmwareCatalog &catalog, int *refused,
                                 QString *parsersRefusal)
{
    FirmwareFileOffer const offer = offer_firmware_file_to_catalog(filePath, catalog);
    if (parsersRefusal)
        *parsersRefusal = offer.refusal;
    if (refused)
        *refused = offer.refused;
    return offer.found;
}

FirmwareFileOffer offer_firmware_file_to_catalog(QString const &filePath, FirmwareCatalog &catalog)
{
    using Fault = FirmwareFileParser::Fault;
    FirmwareFileOffer offer;
    QVector<FirmwareInfo> records;
    QStringList refusals;
    auto const parsers = global_firmware_file_parser_registry();
    for (auto const &parser : parsers) {
        records += parser->parseFile(filePath);
        QString const refusal = parser->lastRefusal();
        if (!refusal.isEmpty() && !refusals.contains(refusal))
            refusals << refusal;
        // A file cut short is damaged too; the plainer word wins.
        Fault const fault = parser->lastFault();
        // None followed by Damaged gives Damaged, a later CutShort replaces it, and a Damaged
        // after CutShort changes nothing.
        if (fault == Fault::CutShort || (fault == Fault::Damaged && offer.fault == Fault::None))
            offer.fault = fault;
    }
    offer.found = records.size();
    if (records.isEmpty()) {
        offer.refusal = refusals.join(QStringLiteral("; "));
        return offer;
    }
    // Once one parser has found records, the faults the others saw in the same file no longer
    // count.
    offer.fault = Fault::None;
    if (!catalog.addFirmwarePackage(records, &offer.known))
        offer.refused = records.size();
    return offer;
}

} // namespace fwup

#pragma once

#include "fwup/firmware/firmware_file_parser.h"

#include <QString>
#include <QTemporaryFile>

#include <memory>

namespace fwup {

class FirmwareCatalog;

// Offers every regular file below the folder (sub-folders included, links to folders not followed,
// in the order the directory iterator yields them) to the registered firmware-file parsers. A folder
// that does not exist adds nothing. Entries passed over (links to folders, pipes, unreadable files,
// files holding no firmware) are logged.
void add_builtin_firmware_to_catalog(QString const &directoryPath, FirmwareCatalog &catalog);

// The built-in firmware of the build, in its order: every built-in firmware folder, then the package
// that the executable carries, where it carries one.
void add_all_builtin_firmware_to_catalog(FirmwareCatalog &catalog);

// Offers a package file that the platform wrote for the parsers (nothing when null). The file is
// removed afterwards, unless the catalogue could not store what it holds: then it stays until the
// application object goes.
void add_carried_firmware_to_catalog(std::unique_ptr<QTemporaryFile> package, FirmwareCatalog &catalog);

// Offers one file to every registered firmware-file parser in registry order and gives the records
// they return, in order, to the catalogue at once; refused files and records are passed over. Returns
// the number of records the parsers found; `refused`, when given, receives that number when the
// catalogue did not store them all, else 0. When no parser found anything, `parsersRefusal` receives
// why they refused the file (each reason once, joined by "; "), empty when none gave a reason.
int add_firmware_file_to_catalog(QString const &filePath, FirmwareCatalog &catalog, int *refused = nullptr,
                                 QString *parsersRefusal = nullptr);

// What became of one file offered as add_firmware_file_to_catalog offers it.
struct FirmwareFileOffer
{
    int found = 0;
    int refused = 0;
    // The catalogue held every record already, from the same content.
    bool known = false;
    // When the parsers found nothing: their reasons, and the worst fault any of them saw.
    QString refusal;
    FirmwareFileParser::Fault fault = FirmwareFileParser::Fault::None;
};

FirmwareFileOffer offer_firmware_file_to_catalog(QString const &filePath, FirmwareCatalog &catalog);

// The parsers' refusal as the end of the line that says a file was refused: " (<refusal>)", or nothing.
QString refusal_text(QString const &refusal);

} // namespace fwup

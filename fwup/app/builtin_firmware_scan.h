#pragma once

#include <QString>

namespace fwup {

class FirmwareCatalog;

// Offers every regular file below the folder (sub-folders included, links to folders not followed,
// in the order the directory iterator yields them) to the registered firmware-file parsers. A folder
// that does not exist adds nothing. Entries passed over (links to folders, pipes, unreadable files,
// files holding no firmware) are logged.
void add_builtin_firmware_to_catalog(QString const &directoryPath, FirmwareCatalog &catalog);

// Offers one file to every registered firmware-file parser in registry order and gives the records
// they return, in order, to the catalogue at once; refused files and records are passed over. Returns
// the number of records the parsers found; `refused`, when given, receives that number when the
// catalogue did not store them all, else 0.
int add_firmware_file_to_catalog(QString const &filePath, FirmwareCatalog &catalog, int *refused = nullptr);

} // namespace fwup

#pragma once

#include <QDir>
#include <QString>

namespace fwup {

// A save through QSaveFile that is killed before it commits may leave its temporary file, named
// after the final file with a dot and six letters or digits, in the same folder. Removes every such
// regular file of the folder whose final name matches finalNamePattern (a regular expression for the
// whole name); the number removed.
int remove_save_file_leftovers(QDir const &directory, QString const &finalNamePattern);

} // namespace fwup

#pragma once

#include <QDir>
#include <QString>

namespace fwup {

// A save through QSaveFile that is killed before it commits may leave its temporary file in the same
// folder, named after the final file with a dot and six letters that Qt draws at random from both
// cases (Qt 5.15's QTemporaryFileName; never a digit or another sign). Removes every such regular
// file of the folder whose final name matches finalNamePattern (a regular expression for the whole
// name); the number removed. A suffix a person could have typed, all in one case or a capitalised
// word ("orvanel_index.json.backup", ".BACKUP", ".Backup"), is the user's and stays: so does one
// unfinished save in twenty or so, which costs only its room.
int remove_save_file_leftovers(QDir const &directory, QString const &finalNamePattern);

} // namespace fwup

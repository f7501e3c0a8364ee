#pragma once

#include <QString>

namespace fwup {

// Keeps a file of the data directory that the program cannot use, instead of replacing it: renames
// path to the first free "<path>.<label>-<n>" (n from 1), never copying (a pipe would block a copy).
// The new name, or empty when it could not be moved.
QString move_aside(QString const &path, QString const &label);

} // namespace fwup

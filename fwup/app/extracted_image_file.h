#pragma once

#include <QString>
#include <QTemporaryFile>

#include <memory>

namespace fwup {

// A fresh file in `folder` (the temporary folder) for the image of one update, closed, or none with the
// reason in `error`. Its name carries the process that made it, so that a leftover is known for one.
std::unique_ptr<QTemporaryFile> make_extracted_image_file(QString const &folder, QString &error);

// Removes from the temporary folder the image files that runs which have ended left there (killed
// during an update): only files named so, never a running program's or a link; the number removed.
int remove_extracted_image_leftovers();

} // namespace fwup

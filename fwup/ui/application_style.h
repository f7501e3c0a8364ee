#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

namespace fwup {

// The bytes of a resource (or file) up to its first NUL byte; empty when it cannot be read.
QByteArray read_resource_text(QString const &path);

// Adds the five font files of the resources to the application's font database, regular, italic,
// bold and bold italic "PT Sans" first, then "PT Mono"; the ids it got, -1 for a file it could not add.
QVector<int> register_application_fonts();

// The application style sheet with the background picture filled in; empty when the resource is
// missing.
QString application_style_sheet();

} // namespace fwup

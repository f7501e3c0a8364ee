#pragma once

#include "fwup/files/regular_file.h"

#include <QString>
#include <QtGlobal>

namespace fwup {

// Opens the process-wide outputs of the handler: standard output, then the log file, always a fresh
// one. A symbolic link or a second name in its place is replaced, and what it led to is left as it
// is; so is anything else that is not a regular file. A log file that is not open
// just receives nothing. The outcome is for a warning once the handler is installed.
RegularFile open_log_outputs(QString const &logFilePath);

// Writes every message but debug ones as "   Loc: [file:line] <W|C|F|I> - text" in Latin-1
// ("?" for anything else) to the log file and then to standard output, flushing both.
// Safe from any thread: each line is formatted and written whole under one lock.
void log_message_handler(QtMsgType type, QMessageLogContext const &context, QString const &message);

} // namespace fwup

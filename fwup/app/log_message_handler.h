#pragma once

#include <QString>
#include <QtGlobal>

namespace fwup {

// Opens the process-wide outputs of the handler: standard output, then the log file (truncated).
// Failures are not reported; a log file that cannot be opened just receives nothing.
void open_log_outputs(QString const &logFilePath);

// Writes every message but debug ones as "   Loc: [file:line] <W|C|F|I> - text" in Latin-1
// ("?" for anything else) to the log file and then to standard output, flushing both.
// Safe from any thread: each line is formatted and written whole under one lock.
void log_message_handler(QtMsgType type, QMessageLogContext const &context, QString const &message);

} // namespace fwup

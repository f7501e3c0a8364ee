/*
 * Turns Qt messages into single Latin-1 lines for two shared destinations, a log file and standard
 * output. open_log_outputs() sets the destinations up and log_message_handler() writes to them,
 * both holding the same mutex, so a message from another thread waits while the outputs are being
 * reopened. Before the first opening a message is formatted and then goes nowhere.
 */
#include "fwup/app/log_message_handler.h"

#include <QFile>
#include <QMutex>
#include <QVector>

#include <cstdio>

namespace fwup {

namespace {

struct LogOutputs
{
    QFile logFile;
    QFile standardOutput;
    QString line;

    ~LogOutputs()
    {
        // Messages emitted while the process tears down must not reach files that are gone.
        QtMessageHandler const installed = qInstallMessageHandler(nullptr);
        // The call above both removes the current handler and tells which one it was; a handler
        // other than this one is put back.
        if (installed != log_message_handler)
            qInstallMessageHandler(installed);
    }
};

// Messages come from any thread (the network stack warns from its own); one line at a time.
QBasicMutex outputsMutex;
LogOutputs outputs;

char type_letter(QtMsgType type)
{
    switch (type) {
    case QtWarningMsg:
        return 'W';
    case QtCriticalMsg:
        return 'C';
    case QtFatalMsg:
        return 'F';
    case QtInfoMsg:
        return 'I';
    case QtDebugMsg:
        break;
    }
    return '?';
}

QByteArray to_latin1_per_character(QString const &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    // Goes by code point, not by UTF-16 unit: U+00E9 becomes the byte 0xE9, and U+1F600, two units
    // in the QString, becomes one "?" instead of two.
    QVector<uint> const characters = text.toUcs4();
    for (uint character : characters)
        bytes.append(character <= 0xFF ? char(character) : '?');
    return bytes;
}

} // namespace

RegularFile open_log_outputs(QString const &logFilePath)
{
    QMutexLocker const lock(&outputsMutex);
    // An open QFile cannot be opened again, so a repeated call needs this; DontCloseHandle keeps
    // the close from shutting the process's own stdout.
    outputs.standardOutput.close();
    outputs.standardOutput.open(stdout, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
    return RegularFile::openFresh(outputs.logFile, logFilePath, QIODevice::Text);
}

void log_message_handler(QtMsgType type, QMessageLogContext const &context, QString const &message)
{
    if (type == QtDebugMsg)
        return;

    QMutexLocker const lock(&outputsMutex);
    QString &line = outputs.line;
    line.clear();
    line += QLatin1String("   Loc: [");
    line += QString::fromUtf8(context.file);
    line += QLatin1Char(':');
    line += QString::number(context.line);
    line += QLatin1String("] ");
    line += QLatin1Char(type_letter(type));
    line += QLatin1String(" - ");
    line += message;
    line += QLatin1Char('\n');

    QByteArray const bytes = to_latin1_per_character(line);
    if (outputs.logFile.isOpen()) {
        outputs.logFile.write(bytes);
        // Qt aborts the process once the handler returns from a fatal message, so a line left in
        // the buffer would be lost.
        outputs.logFile.flush();
    }
    if (outputs.standardOutput.isOpen()) {
        outputs.standardOutput.write(bytes);
        outputs.standardOutput.flush();
    }
}

} // namespace fwup

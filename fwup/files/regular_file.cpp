/*
 * Reads files whole within a size limit and replaces them whole, leaving the opening, the checks
 * and the replacement itself to OperatingSystem. Each outcome is a status with a reason, so a
 * caller tests the status before it uses the content or the open file. Bytes held in memory are
 * wrapped in a Writer that runs writeAll, where an empty string means success.
 */
#include "fwup/files/regular_file.h"

#include "fwup/platform/operating_system.h"

namespace fwup {

namespace {

RegularFile outcome(RegularFile::Status status, QString const &reason = QString())
{
    RegularFile result;
    result.status = status;
    result.reason = reason;
    return result;
}

} // namespace

RegularFile RegularFile::openForReading(QFile &file, QString const &path, Links links)
{
    file.close();
    return RegularFile{OperatingSystem::openRegularForReading(file, path, links == RefuseLinks)};
}

RegularFile RegularFile::read(QString const &path, qint64 maxSize, QByteArray &content, Links links)
{
    content.clear();
    QFile file;
    RegularFile const opened = openForReading(file, path, links);
    if (opened.status != Opened)
        return opened;
    QString const tooLarge = QStringLiteral("larger than %1 bytes").arg(maxSize);
    if (file.size() > maxSize)
        return outcome(Refused, tooLarge);
    // The file may grow while it is read: never more than maxSize bytes are kept.
    QByteArray bytes;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    for (;;) {
        // One byte beyond the limit is asked for, which reveals a file that grew: with maxSize
        // 4096 and 4096 bytes kept, 1 is still requested, and receiving it ends in Refused.
        qint64 const n = file.read(chunk.data(), qMin<qint64>(chunk.size(), maxSize + 1 - bytes.size()));
        if (n < 0)
            return outcome(OpenFailed, file.errorString());
        if (n == 0)
            break;
        bytes.append(chunk.constData(), int(n));
        if (bytes.size() > maxSize)
            return outcome(Refused, tooLarge);
    }
    // Set only once the end was reached, so a refused or failed read leaves content empty, never
    // partial.
    content = bytes;
    return opened;
}

RegularFile RegularFile::replaceWhole(QString const &path, QByteArray const &content)
{
    return replaceWhole(path, content, KeepLinks);
}

QString RegularFile::writeFailure(QIODevice &fresh)
{
    auto const *const file = qobject_cast<QFileDevice *>(&fresh);
    return file && file->error() != QFileDevice::NoError ? file->errorString()
                                                         : QStringLiteral("only part of it could be written");
}

QString RegularFile::writeAll(QIODevice &fresh, char const *data, qint64 size)
{
    // The write after a short one fails at once, with the system's reason.
    for (qint64 written = 0; written < size;) {
        qint64 const n = fresh.write(data + written, size - written);
        // Zero counts as a failure too; otherwise a device that accepts nothing would keep this
        // loop running forever.
        if (n <= 0)
            return writeFailure(fresh);
        written += n;
    }
    return QString();
}

RegularFile RegularFile::replaceWhole(QString const &path, Writer const &write)
{
    return RegularFile{OperatingSystem::replaceFile(path, write, false, nullptr, QIODevice::NotOpen)};
}

RegularFile RegularFile::replaceWhole(QString const &path, QByteArray const &content, InItsPlace links)
{
    // The bytes are captured by reference, so this writer must not be kept beyond the call.
    Writer const write = [&content](QIODevice &fresh) { return writeAll(fresh, content.constData(), content.size()); };
    return RegularFile{OperatingSystem::replaceFile(path, write, links == ReplaceLinks, nullptr, QIODevice::NotOpen)};
}

RegularFile RegularFile::openFresh(QFile &file, QString const &path, QIODevice::OpenMode extraMode)
{
    file.close();
    return RegularFile{OperatingSystem::replaceFile(path, Writer(), true, &file, extraMode)};
}

} // namespace fwup

/*
 * Makes the temporary files that hold extracted firmware images and clears away old ones. Both
 * functions rely on one naming scheme, a fixed prefix, the process number and six characters
 * filled in by QTemporaryFile, so a change to the name made in one needs the same change in the
 * other's pattern.
 */
#include "fwup/app/extracted_image_file.h"

#include "fwup/platform/operating_system.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace fwup {

namespace {

QString const s_namePrefix = QStringLiteral("Tavrion Update Utility.image-");

} // namespace

std::unique_ptr<QTemporaryFile> make_extracted_image_file(QString const &folder, QString &error)
{
    QString const name = s_namePrefix + QString::number(QCoreApplication::applicationPid()) + QStringLiteral(".XXXXXX");
    auto file = std::make_unique<QTemporaryFile>(QDir(folder).filePath(name));
    if (!file->open()) {
        error = file->errorString();
        return nullptr;
    }
    // Closing keeps the file and its name. It is removed when the QTemporaryFile is destroyed, so
    // the caller must hold the pointer as long as the image is needed.
    file->close();
    return file;
}

// The process named in a file's name decides: no lock covers the temporary folder, which runs on other
// data directories share.
int remove_extracted_image_leftovers()
{
    QRegularExpression const leftover(QStringLiteral("^%1([1-9][0-9]{0,9})\\.[A-Za-z0-9]{6}$")
                                          .arg(QRegularExpression::escape(s_namePrefix)));
    qint64 const ownPid = QCoreApplication::applicationPid();
    int removed = 0;
    QDir const folder(QDir::tempPath());
    QFileInfoList const entries =
        folder.entryInfoList({s_namePrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (QFileInfo const &entry : entries) {
        QRegularExpressionMatch const name = leftover.match(entry.fileName());
        if (!name.hasMatch())
            continue;
        // The pattern lets at most ten digits through, so the number fits a qint64.
        qint64 const pid = name.captured(1).toLongLong();
        if (pid == ownPid || !OperatingSystem::processHasEnded(pid))
            continue;
        if (QFile::remove(entry.absoluteFilePath())) {
            qInfo() << "Removed the firmware image" << entry.absoluteFilePath() << "that an ended run left behind";
            ++removed;
        }
    }
    return removed;
}

} // namespace fwup

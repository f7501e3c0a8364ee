#include "fwup/app/application_startup.h"

#include "fwup/app/application_version.h"
#include "fwup/app/log_message_handler.h"

#include "fwup/files/move_aside.h"
#include "fwup/files/regular_file.h"

#include "fwup/platform/operating_system.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>
#include <QThread>

namespace fwup {

namespace {

QString const cleanShutdownKey = QStringLiteral("clean_shutdown");
QString const lastLogFilePathKey = QStringLiteral("last_log_file_path");
QString const logFileNumberKey = QStringLiteral("log_file_number");
QString const updateServerKey = QStringLiteral("update_server");
QString const windowGeometryKey = QStringLiteral("window_geometry");

// What start-up has to warn about before its log is open, written once the handler is installed.
class PostponedWarnings
{
public:
    QDebug add()
    {
        m_lines.append(QString());
        return QDebug(&m_lines.last());
    }
    void write() const
    {
        for (QString line : m_lines) {
            if (line.endsWith(QLatin1Char(' ')))
                line.chop(1);
            qWarning().noquote() << line;
        }
    }

private:
    QStringList m_lines;
};

int const logFileCount = 5;

// A hand-edited or damaged negative number would otherwise leave the rotation for good.
int next_log_number(int previous)
{
    return previous >= 0 && previous < logFileCount - 1 ? previous + 1 : 0;
}

QString log_file_path(QDir const &directory, int number)
{
    return QString("%1/log_%2").arg(directory.absolutePath()).arg(number);
}

// The number of the rotation's log file changed last (of two changed at once, the higher); -1 when
// there is none.
int newest_log_number(QDir const &directory)
{
    int newest = -1;
    QDateTime newestChange;
    for (int number = 0; number < logFileCount; ++number) {
        QFileInfo const log(log_file_path(directory, number));
        if (!log.isFile() || log.isSymLink())
            continue;
        QDateTime const changed = log.lastModified();
        if (newest < 0 || changed >= newestChange) {
            newest = number;
            newestChange = changed;
        }
    }
    return newest;
}

// The log of a run that did not end cleanly, kept as target unless an older copy is there (it stays).
// Only a regular file, never through a link, and only its last PREVIOUS_LOG_MAX_COPY bytes; the copy
// appears under its name only once it is whole. An empty log shows no crash: it is no copy, and an
// empty copy does not keep the next one out.
void keep_previous_log(QString const &source, QString const &target, PostponedWarnings &warnings)
{
    QFileInfo const existing(target);
    if (existing.isFile() && !existing.isSymLink() && existing.size() > 0)
        return;
    QFile log;
    RegularFile const opened = RegularFile::openForReading(log, source, RegularFile::RefuseLinks);
    if (opened.status == RegularFile::Refused)
        warnings.add() << "Not keeping the previous log" << source << "as" << target << "-" << qPrintable(opened.reason);
    if (opened.status != RegularFile::Opened || log.size() == 0)
        return;

    qint64 const size = log.size();
    qint64 const limit = ApplicationStartup::PREVIOUS_LOG_MAX_COPY;
    if (size > limit && !log.seek(size - limit))
        return;
    RegularFile const kept = RegularFile::replaceWhole(target, [&log, limit](QIODevice &copy) {
        QByteArray buffer(64 * 1024, Qt::Uninitialized);
        for (qint64 left = limit; left > 0;) {
            qint64 const n = log.read(buffer.data(), qMin<qint64>(buffer.size(), left));
            if (n == 0)
                break;
            if (n < 0)
                return log.errorString();
            QString const failed = RegularFile::writeAll(copy, buffer.constData(), n);
            if (!failed.isEmpty())
                return failed;
            left -= n;
        }
        return QString();
    });
    if (kept.status == RegularFile::Refused)
        warnings.add() << "Not keeping the previous log" << source << "as" << target << "-"
                       << qPrintable(kept.reason + QStringLiteral(" is in its place"));
    else if (kept.status != RegularFile::Opened)
        warnings.add() << "Cannot keep the previous log" << source << "as" << target << "-" << qPrintable(kept.reason);
    else if (size > limit)
        warnings.add() << "The previous log" << source << "is" << size << "bytes long; kept only its last" << limit
                       << "bytes as" << target;
}

// Settings that do not parse hold nothing the program could still use, and may be no settings at
// all (a link into a user's file): they are moved aside as they are, a link as a link, and fresh ones
// are written in their place. False when they cannot be moved: they must then not be written.
bool keep_unparsable_settings_aside(PostponedWarnings &warnings)
{
    QString fileName;
    QSettings::Status status = QSettings::NoError;
    {
        QSettings const settings;
        fileName = settings.fileName();
        // The store parses a section only once a key of it is asked for.
        settings.allKeys();
        status = settings.status();
    }
    if (status != QSettings::FormatError)
        return true;
    QString const aside = move_aside(fileName, QStringLiteral("unreadable"));
    if (aside.isEmpty())
        return false;
    warnings.add() << "Settings in" << fileName << "do not parse; kept them as" << aside << "and started fresh ones";
    return true;
}

// Whether the program that wrote a lock, on this machine, is gone: QLockFile takes such a lock over
// unless it cannot remove it.
bool lock_holder_is_gone(qint64 pid, QString const &host)
{
    return host == QSysInfo::machineHostName() && OperatingSystem::processHasEnded(pid);
}

// What is in the lock's place when it is not a lock file; empty when it is one, or is missing.
QString not_a_lock_file(QString const &path)
{
    QFileInfo const lock(path);
    if (lock.isSymLink())
        return QStringLiteral("a symbolic link");
    if (lock.isDir())
        return QStringLiteral("a folder");
    if (lock.exists() && !lock.isFile())
        return QStringLiteral("not a regular file");
    return QString();
}

// Why no file can be made in the directory just now (a full disk), as the system says it; empty when
// one can, and when the directory is not to be written at all (read-only, no permission), which
// "cannot be written" says.
QString why_no_file_can_be_made(QDir const &directory)
{
    QString const probe = directory.absoluteFilePath(QStringLiteral("%1.probe-%2")
                                                         .arg(QLatin1String(ApplicationStartup::LOCK_FILE_NAME))
                                                         .arg(QCoreApplication::applicationPid()));
    // As long as what a lock holds.
    int const size = 64;
    return OperatingSystem::whyNoFileCanBeMade(probe, size);
}

// Taken before anything in the data directory is touched, so that two runs never share its logs, its
// catalogue or a unit. A lock whose program is gone (killed, crashed) is taken over; `leftByEndedRun`
// says that there was one, also when it could not be taken. One that cannot be taken for another
// reason (a folder that cannot be written, a full disk, something else in its place) leaves the run
// without it. False while another run holds it.
bool lock_data_directory(QLockFile &lock, QDir const &directory, PostponedWarnings &warnings, bool &leftByEndedRun)
{
    QString const path = directory.absoluteFilePath(QLatin1String(ApplicationStartup::LOCK_FILE_NAME));
    auto const runWithoutIt = [&](QString const &why) {
        warnings.add() << "Not locking the data directory" << directory.absolutePath() << "- its lock file" << path
                       << qPrintable(why + QStringLiteral("; another run could use the directory at the same time"));
        return true;
    };
    bool const leftBefore = QFileInfo(path).isFile();
    // A run started at the same moment makes the lock file before it writes its name into it.
    QDeadlineTimer const patience(ApplicationStartup::LOCK_HOLDER_WAIT_MS);
    while (!lock.tryLock(0)) {
        if (lock.error() != QLockFile::LockFailedError) {
            QString const why = why_no_file_can_be_made(directory);
            return runWithoutIt(why.isEmpty() ? QStringLiteral("cannot be written") : QStringLiteral("cannot be made: ") + why);
        }
        QString const inPlace = not_a_lock_file(path);
        if (!inPlace.isEmpty())
            return runWithoutIt(QStringLiteral("is %1, not a lock file").arg(inPlace));
        qint64 pid = 0;
        QString host;
        QString program;
        if (lock.getLockInfo(&pid, &host, &program)) {
            if (lock_holder_is_gone(pid, host)) {
                leftByEndedRun = true;
                QString const left = QStringLiteral("was left by process %1, which no longer runs").arg(pid);
                if (!QFileInfo(directory.absolutePath()).isWritable())
                    return runWithoutIt(left + QStringLiteral(", and cannot be removed: the directory cannot be written"));
                // Taking it over makes a file beside it first, then the new lock.
                QString const why = why_no_file_can_be_made(directory);
                return runWithoutIt(why.isEmpty() ? left + QStringLiteral(", and cannot be removed")
                                                  : left + QStringLiteral("; no new lock can be made: ") + why);
            }
            qInfo() << "The data directory" << directory.absolutePath() << "is held by process" << pid << "on" << host
                    << "- this run ends";
            return false;
        }
        if (patience.hasExpired()) {
            qInfo() << "The data directory" << directory.absolutePath() << "is held by another run - this run ends";
            return false;
        }
        QThread::msleep(20);
    }
    leftByEndedRun = leftBefore;
    return true;
}

} // namespace

ApplicationStartup::ApplicationStartup(QCoreApplication &application, SettingsFormatChooser const &chooseSettingsFormat)
{
    application.setApplicationName(QStringLiteral("Tavrion Update Utility"));
    application.setOrganizationName(QStringLiteral("Tavrion"));
    application.setApplicationVersion(application_version_string());

    if (chooseSettingsFormat)
        chooseSettingsFormat();

    m_dataDirectory.setPath(QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation).value(0));
    if (!m_dataDirectory.exists())
        m_dataDirectory.mkpath(m_dataDirectory.absolutePath());

    PostponedWarnings warnings;
    m_lock = std::make_unique<QLockFile>(m_dataDirectory.absoluteFilePath(QLatin1String(LOCK_FILE_NAME)));
    bool previousRunLeftItsLock = false;
    if (!lock_data_directory(*m_lock, m_dataDirectory, warnings, previousRunLeftItsLock)) {
        m_alreadyRunning = true;
        return;
    }

    QString const settingsFile = QSettings().fileName();
    if (!keep_unparsable_settings_aside(warnings)) {
        // Nothing is written to them in this run: the run's settings live in a store of their own.
        m_unwrittenSettings = std::make_unique<QTemporaryDir>();
        QSettings::setPath(QSettings::defaultFormat(), QSettings::UserScope, m_unwrittenSettings->path());
    }

    {
        QSettings settings;
        bool const cleanShutdown = settings.value(cleanShutdownKey, true).toBool();
        QString previousLog = cleanShutdown ? QString() : settings.value(lastLogFilePathKey, QString()).toString();

        int number = next_log_number(settings.value(logFileNumberKey, 5).toInt());
        settings.setValue(logFileNumberKey, number);
        settings.setValue(lastLogFilePathKey, log_file_path(m_dataDirectory, number));
        settings.sync();
        if (m_unwrittenSettings || settings.status() != QSettings::NoError) {
            // What they hold is no run's doing: the log files tell which one the run before wrote, and a
            // lock left behind that it did not end cleanly.
            warnings.add() << "Settings cannot be stored in" << settingsFile
                           << qPrintable(QStringLiteral("- %1; the log files are rotated by their times of change")
                                             .arg(m_unwrittenSettings || settings.status() == QSettings::FormatError
                                                      ? QStringLiteral("they do not parse")
                                                      : QStringLiteral("an access error")));
            int const newest = newest_log_number(m_dataDirectory);
            number = newest < 0 ? 0 : next_log_number(newest);
            previousLog = newest >= 0 && previousRunLeftItsLock ? log_file_path(m_dataDirectory, newest) : QString();
        }
        if (!previousLog.isEmpty())
            keep_previous_log(previousLog, m_dataDirectory.absoluteFilePath(QStringLiteral("last_crash.log")), warnings);
        m_logFilePath = log_file_path(m_dataDirectory, number);

        RegularFile const log = open_log_outputs(m_logFilePath);
        if (log.status != RegularFile::Opened)
            warnings.add() << "Not writing the log file" << m_logFilePath << "-"
                           << qPrintable(log.reason + QStringLiteral("; lines go to standard output only"));
        else if (!log.reason.isEmpty())
            warnings.add() << "Log file" << m_logFilePath << "-" << qPrintable(log.reason);
        qDebug() << "Logging to:" << m_logFilePath;
        qInstallMessageHandler(log_message_handler);
        warnings.write();
    }

    m_settings = std::make_unique<QSettings>();
    m_settings->setValue(cleanShutdownKey, false);
    // Written through at once, so a run that dies before the event loop still counts as a crash.
    m_settings->sync();

    m_updateServerUrl = QUrl(m_settings->value(updateServerKey, QStringLiteral(TUU_UPDATE_SERVER)).toString(),
                             QUrl::TolerantMode);
}

void ApplicationStartup::shutDown(QByteArray const &windowGeometry)
{
    if (!m_settings)
        return;
    m_settings->setValue(cleanShutdownKey, true);
    m_settings->setValue(windowGeometryKey, windowGeometry);
    m_settings->sync();
}

} // namespace fwup

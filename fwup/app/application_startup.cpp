#include "fwup/app/application_startup.h"

#include "fwup/app/application_version.h"
#include "fwup/app/log_message_handler.h"
#include "fwup/app/settings_file.h"

#include "fwup/files/lock_file.h"
#include "fwup/files/regular_file.h"

#include "fwup/platform/file_reasons.h"
#include "fwup/platform/operating_system.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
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

// Where the default store keeps the program's settings, found without reading them (a settings object
// reads its files as it is made, and theirs may be a FIFO): the name it gives a store of names that
// nobody uses, with the program's own names put in.
QString settings_file_path()
{
    QString const organisation = QStringLiteral("%1 settings path").arg(QCoreApplication::organizationName());
    QString const application = QStringLiteral("%1 settings path").arg(QCoreApplication::applicationName());
    QString const probe =
        QSettings(QSettings::defaultFormat(), QSettings::UserScope, organisation, application).fileName();
    QString const name = organisation + QLatin1Char('/') + application;
    int const at = probe.lastIndexOf(name);
    if (at < 0)
        return probe;
    return probe.left(at) + QCoreApplication::organizationName() + QLatin1Char('/')
           + QCoreApplication::applicationName() + probe.mid(at + name.size());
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
bool lock_data_directory(LockFile &lock, QDir const &directory, PostponedWarnings &warnings, bool &leftByEndedRun)
{
    QString const path = lock.path();
    auto const runWithoutIt = [&](QString const &why) {
        warnings.add() << "Not locking the data directory" << directory.absolutePath() << "- its lock file" << path
                       << qPrintable(why + QStringLiteral("; another run could use the directory at the same time"));
        return true;
    };
    bool const leftBefore = OperatingSystem::whatIsAt(path) == FileReasons::regularFile();
    // A run started at the same moment makes the lock file before it writes its name into it.
    QDeadlineTimer const patience(ApplicationStartup::LOCK_HOLDER_WAIT_MS);
    for (;;) {
        switch (lock.tryLock(0)) {
        case LockFile::Locked:
            leftByEndedRun = leftBefore;
            return true;
        case LockFile::InTheWay:
            return runWithoutIt(QStringLiteral("is %1, not a lock file").arg(lock.reason()));
        case LockFile::Failed: {
            QString const why = why_no_file_can_be_made(directory);
            return runWithoutIt(why.isEmpty() ? QStringLiteral("cannot be written") : QStringLiteral("cannot be made: ") + why);
        }
        case LockFile::Held:
            break;
        }
        LockFile::Holder const &holder = lock.holder();
        if (holder.known()) {
            if (lock.holderIsGone()) {
                leftByEndedRun = true;
                QString const left = QStringLiteral("was left by process %1, which no longer runs").arg(holder.pid);
                if (!QFileInfo(directory.absolutePath()).isWritable())
                    return runWithoutIt(left + QStringLiteral(", and cannot be removed: the directory cannot be written"));
                // Taking it over makes a file beside it first, then the new lock.
                QString const why = why_no_file_can_be_made(directory);
                return runWithoutIt(why.isEmpty() ? left + QStringLiteral(", and cannot be removed")
                                                  : left + QStringLiteral("; no new lock can be made: ") + why);
            }
            qInfo() << "The data directory" << directory.absolutePath() << "is held by process" << holder.pid << "on"
                    << holder.host << "- this run ends";
            return false;
        }
        if (patience.hasExpired()) {
            qInfo() << "The data directory" << directory.absolutePath() << "is held by another run - this run ends";
            return false;
        }
        QThread::msleep(20);
    }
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
    m_settingsFilePath = settings_file_path();
    m_lock = std::make_unique<LockFile>(m_dataDirectory.absoluteFilePath(QLatin1String(LOCK_FILE_NAME)));
    bool previousRunLeftItsLock = false;
    if (!lock_data_directory(*m_lock, m_dataDirectory, warnings, previousRunLeftItsLock)) {
        m_alreadyRunning = true;
        return;
    }

    m_settingsFile = std::make_unique<SettingsFile>(m_settingsFilePath, QSettings::defaultFormat());
    m_settingsFile->load();
    {
        QSettings settings;
        bool const cleanShutdown = settings.value(cleanShutdownKey, true).toBool();
        QString previousLog = cleanShutdown ? QString() : settings.value(lastLogFilePathKey, QString()).toString();

        int number = next_log_number(settings.value(logFileNumberKey, 5).toInt());
        settings.setValue(logFileNumberKey, number);
        settings.setValue(lastLogFilePathKey, log_file_path(m_dataDirectory, number));
        QString why;
        bool const stored = m_settingsFile->store(why);
        for (QString const &line : m_settingsFile->takeWarnings())
            warnings.add().noquote() << line;
        if (!stored) {
            // What they hold is no run's doing: the log files tell which one the run before wrote, and a
            // lock left behind that it did not end cleanly.
            warnings.add() << "Settings cannot be stored in" << m_settingsFilePath
                           << qPrintable(QStringLiteral("- %1; the log files are rotated by their times of change").arg(why));
            m_storeFailureSaid = why;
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
    storeSettings();

    m_updateServerUrl = QUrl(m_settings->value(updateServerKey, QStringLiteral(TUU_UPDATE_SERVER)).toString(),
                             QUrl::TolerantMode);
}

ApplicationStartup::~ApplicationStartup()
{
    if (m_settings)
        storeSettings();
}

void ApplicationStartup::storeSettings()
{
    if (!m_settingsFile)
        return;
    m_settings->sync();
    QString why;
    bool const stored = m_settingsFile->store(why);
    for (QString const &line : m_settingsFile->takeWarnings())
        qWarning().noquote() << line;
    if (stored)
        m_storeFailureSaid.clear();
    if (stored || why == m_storeFailureSaid)
        return;
    qWarning() << "Settings cannot be stored in" << m_settingsFilePath << qPrintable(QStringLiteral("- ") + why);
    m_storeFailureSaid = why;
}

void ApplicationStartup::shutDown(QByteArray const &windowGeometry)
{
    if (!m_settings)
        return;
    m_settings->setValue(cleanShutdownKey, true);
    m_settings->setValue(windowGeometryKey, windowGeometry);
    storeSettings();
}

} // namespace fwup

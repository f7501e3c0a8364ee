#include "fwup/app/settings_file.h"

#include "fwup/files/lock_file.h"
#include "fwup/files/log_line.h"
#include "fwup/files/move_aside.h"
#include "fwup/files/regular_file.h"

#include "fwup/platform/file_reasons.h"
#include "fwup/platform/operating_system.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace fwup {

namespace {

// A name of its own for every file parsed or written by a store in the folder: the store keeps what
// it read of a name for the rest of the run, and would not notice a rewrite within the same
// millisecond.
QString scratch_file(QString const &folder)
{
    static int number = 0;
    return QStringLiteral("%1/scratch-%2").arg(folder).arg(++number);
}

QString const noCopy = QStringLiteral("no copy of them can be made for the run: ");

enum class Parsed { Yes, No, CannotTell };

// The keys and values of settings text as the store reads them, parsed from a copy in folder; whether
// it parses cannot be told when no copy can be written there (why says it).
Parsed parse_settings(QByteArray const &text, QSettings::Format format, QString const &folder,
                      SettingsFile::Values &values, QString &why)
{
    QString const scratch = scratch_file(folder);
    {
        QFile file(scratch);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !RegularFile::writeAll(file, text.constData(), text.size()).isEmpty()) {
            why = noCopy + file.errorString();
            file.remove();
            return Parsed::CannotTell;
        }
    }
    bool parsed = false;
    {
        QSettings const settings(scratch, format);
        QStringList const keys = settings.allKeys();
        parsed = settings.status() == QSettings::NoError;
        for (QString const &key : keys)
            values.insert(key, settings.value(key));
    }
    QFile::remove(scratch);
    return parsed ? Parsed::Yes : Parsed::No;
}

QString lock_path(QString const &settingsPath)
{
    return settingsPath + QStringLiteral(".lock");
}

QString copy_name_prefix()
{
    return QCoreApplication::applicationName() + QStringLiteral(".settings-");
}

} // namespace

struct SettingsFile::Found
{
    enum What { Nothing, Settings, Unparsable, Other };
    What what = Nothing;
    // The file to write: the path itself, or the file that a link there leads to.
    QString writeTo;
    QByteArray text;
    Values values;
    // For Other: what is in their place, or why it cannot be read.
    QString inPlace;
    QString failure;
};

SettingsFile::SettingsFile(QString const &path, QSettings::Format format) : m_path(path), m_format(format) {}

SettingsFile::~SettingsFile() = default;

QStringList SettingsFile::takeWarnings()
{
    QStringList taken;
    taken.swap(m_warnings);
    return taken;
}

// A link is followed only to a regular file; what is read must parse to count as settings.
SettingsFile::Found SettingsFile::look() const
{
    Found found;
    found.writeTo = m_path;
    QString const inPlace = OperatingSystem::whatIsAt(m_path);
    if (inPlace.isEmpty())
        return found;
    QString const linkToFile = FileReasons::symbolicLink() + QStringLiteral(" to ") + FileReasons::regularFile();
    if (inPlace != FileReasons::regularFile() && inPlace != linkToFile) {
        found.what = Found::Other;
        found.inPlace = inPlace;
        return found;
    }
    if (inPlace == linkToFile)
        found.writeTo = QFileInfo(m_path).canonicalFilePath();
    RegularFile const read = RegularFile::read(found.writeTo, MAX_SIZE, found.text, RegularFile::RefuseLinks);
    switch (read.status) {
    case RegularFile::Opened:
        switch (parse_settings(found.text, m_format, m_copy->path(), found.values, found.failure)) {
        case Parsed::Yes:
            found.what = Found::Settings;
            break;
        case Parsed::No:
            found.what = Found::Unparsable;
            break;
        case Parsed::CannotTell:
            found.what = Found::Other;
            break;
        }
        break;
    case RegularFile::Missing:
        found.writeTo = m_path;
        break;
    case RegularFile::Refused:
        found.what = Found::Other;
        found.inPlace = read.reason.startsWith(QLatin1String("larger"))
                            ? QStringLiteral("a file ") + read.reason
                            : OperatingSystem::whatIsAt(found.writeTo);
        break;
    case RegularFile::OpenFailed:
        found.what = Found::Other;
        found.failure = read.reason;
        break;
    }
    return found;
}

void SettingsFile::load()
{
    m_copy = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') + copy_name_prefix()
                                             + QString::number(QCoreApplication::applicationPid())
                                             + QStringLiteral("-XXXXXX"));
    // Even without a copy the store must not reach the user's file.
    QSettings::setPath(m_format, QSettings::UserScope, m_copy->path());
    if (!m_copy->isValid()) {
        m_runOnly = noCopy + m_copy->errorString();
        return;
    }
    removeCopiesOfEndedRuns();

    Found const found = look();
    switch (found.what) {
    case Found::Nothing:
        break;
    case Found::Settings: {
        QString const copy = QSettings().fileName();
        QFile file(copy);
        if (!QDir().mkpath(QFileInfo(copy).absolutePath()) || !file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
            || !RegularFile::writeAll(file, found.text.constData(), found.text.size()).isEmpty()) {
            m_runOnly = noCopy + file.errorString();
            file.remove();
            // Held in memory for this run.
            QSettings settings;
            for (auto value = found.values.cbegin(); value != found.values.cend(); ++value)
                settings.setValue(value.key(), value.value());
            return;
        }
        m_base = found.values;
        break;
    }
    case Found::Unparsable: {
        // What does not parse holds nothing the program could use, and may be no settings at all (a
        // link into a user's file): moved aside as it is, a link as a link.
        QString const aside = move_aside(m_path, QStringLiteral("unreadable"));
        if (aside.isEmpty())
            m_runOnly = QStringLiteral("they do not parse");
        else
            m_warnings << log_line("Settings in", m_path, "do not parse; kept them as", aside, "and started fresh ones");
        break;
    }
    case Found::Other:
        m_runOnly = found.failure.isEmpty() ? found.inPlace + QStringLiteral(" is in their place") : found.failure;
        break;
    }
}

SettingsFile::Values SettingsFile::current() const
{
    Values values;
    QSettings settings;
    // The system's defaults are not the run's to store.
    settings.setFallbacksEnabled(false);
    for (QString const &key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

// The text the store writes for values; false when it could not write it.
bool SettingsFile::render(Values const &values, QByteArray &text, QString &why) const
{
    QString const scratch = scratch_file(m_copy->path());
    QSettings::Status status = QSettings::NoError;
    {
        QSettings settings(scratch, m_format);
        for (auto value = values.cbegin(); value != values.cend(); ++value)
            settings.setValue(value.key(), value.value());
        settings.sync();
        status = settings.status();
    }
    RegularFile const read = RegularFile::read(scratch, MAX_SIZE, text, RegularFile::RefuseLinks);
    QFile::remove(scratch);
    // No values, no file.
    bool const rendered = status == QSettings::NoError
                          && (read.status == RegularFile::Opened || (read.status == RegularFile::Missing && values.isEmpty()));
    if (!rendered)
        why = QStringLiteral("the run's copy of them cannot be written: ")
              + (read.reason.isEmpty() ? QStringLiteral("an access error") : read.reason);
    return rendered;
}

bool SettingsFile::store(QString &why)
{
    if (!m_runOnly.isEmpty()) {
        why = m_runOnly;
        return false;
    }
    Values const ours = current();
    if (ours == m_base)
        return true;

    // As the store did: the folder is made when the settings are first written.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    LockFile lock(lock_path(m_path));
    switch (lock.tryLock(LOCK_WAIT_MS)) {
    case LockFile::Locked:
        break;
    case LockFile::InTheWay:
        m_runOnly = QStringLiteral("their lock file \"%1\" is %2, not a lock file").arg(lock.path(), lock.reason());
        why = m_runOnly;
        return false;
    case LockFile::Held:
        why = lock.holder().known()
                  ? QStringLiteral("their lock file \"%1\" is held by process %2").arg(lock.path()).arg(lock.holder().pid)
                  : QStringLiteral("their lock file \"%1\" is held by another program").arg(lock.path());
        return false;
    case LockFile::Failed:
        why = lock.reason();
        return false;
    }

    Found const found = look();
    Values merged = found.values;
    QString writeTo = found.writeTo;
    switch (found.what) {
    case Found::Nothing:
        merged = ours;
        break;
    case Found::Settings:
        // Only what this run changed goes over what is there.
        for (auto value = ours.cbegin(); value != ours.cend(); ++value) {
            if (!m_base.contains(value.key()) || m_base.value(value.key()) != value.value())
                merged.insert(value.key(), value.value());
        }
        for (auto value = m_base.cbegin(); value != m_base.cend(); ++value) {
            if (!ours.contains(value.key()))
                merged.remove(value.key());
        }
        if (!QFileInfo(writeTo).isWritable()) {
            why = QStringLiteral("an access error");
            return false;
        }
        break;
    case Found::Unparsable: {
        QString const aside = move_aside(m_path, QStringLiteral("unreadable"));
        if (aside.isEmpty()) {
            m_runOnly = QStringLiteral("they do not parse");
            why = m_runOnly;
            return false;
        }
        m_warnings << log_line("Settings in", m_path, "do not parse; kept them as", aside, "and started fresh ones");
        merged = ours;
        writeTo = m_path;
        break;
    }
    case Found::Other:
        m_runOnly = found.failure.isEmpty() ? found.inPlace + QStringLiteral(" is in their place") : found.failure;
        why = m_runOnly;
        return false;
    }

    QByteArray text;
    if (!render(merged, text, why))
        return false;
    RegularFile const written = RegularFile::replaceWhole(writeTo, text, RegularFile::ReplaceLinks);
    if (written.status == RegularFile::Refused) {
        why = written.reason + QStringLiteral(" is in their place");
        return false;
    }
    if (written.status != RegularFile::Opened) {
        why = written.reason;
        return false;
    }
    m_base = ours;
    return true;
}

bool SettingsFile::peek(QString const &path, QSettings::Format format, Values &values)
{
    SettingsFile settings(path, format);
    settings.m_copy = std::make_unique<QTemporaryDir>();
    if (!settings.m_copy->isValid())
        return false;
    Found const found = settings.look();
    values = found.values;
    return found.what == Found::Settings;
}

// A run that was killed leaves its copy behind.
void SettingsFile::removeCopiesOfEndedRuns() const
{
    QRegularExpression const copyName(QStringLiteral("^%1(\\d+)-[A-Za-z0-9]{6}$")
                                          .arg(QRegularExpression::escape(copy_name_prefix())));
    uint const owner = QFileInfo(m_copy->path()).ownerId();
    QFileInfoList const entries = QDir(QDir::tempPath())
                                      .entryInfoList({copy_name_prefix() + QLatin1Char('*')},
                                                     QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (QFileInfo const &entry : entries) {
        QRegularExpressionMatch const match = copyName.match(entry.fileName());
        if (match.hasMatch() && entry.ownerId() == owner && OperatingSystem::processHasEnded(match.captured(1).toLongLong()))
            QDir(entry.absoluteFilePath()).removeRecursively();
    }
}

} // namespace fwup

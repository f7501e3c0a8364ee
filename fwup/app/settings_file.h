#pragma once

#include <QMap>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

namespace fwup {

// The user's settings file, read and written by the rules of the program's own files instead of by
// the settings store, which opens whatever is in its place (a FIFO holds it up for good), writes
// through links (into a device node, a user's notes) and waits for its lock without end. The store
// works on a copy of the run's own; what changes in it is written to the user's file on store().
// GUI thread only; one per process.
class SettingsFile
{
public:
    using Values = QMap<QString, QVariant>;

    // Anything larger holds no settings of the program's.
    static constexpr qint64 MAX_SIZE = 1024 * 1024;
    // The longest wait for another program writing the same settings.
    static constexpr int LOCK_WAIT_MS = 1000;

    SettingsFile(QString const &path, QSettings::Format format);
    ~SettingsFile();
    SettingsFile(SettingsFile const &) = delete;
    SettingsFile &operator=(SettingsFile const &) = delete;

    QString const &path() const { return m_path; }

    // Reads the user's settings into the run's copy, which from then on is the default store of the
    // process (every QSettings made without a file name). Settings that do not parse are moved aside.
    void load();
    // Writes what changed in the copy since it was read or last written into the user's file, over
    // what another program may have written there meanwhile; false, with why, when it cannot.
    bool store(QString &why);
    // Why the run's settings are for this run only; empty while they reach the user's file.
    QString const &runOnly() const { return m_runOnly; }
    // What load() and store() have to warn about since the last call, each a log line.
    QStringList takeWarnings();

    // The settings at path as they stand, read by the same rules and changing nothing; false when
    // none can be read there.
    static bool peek(QString const &path, QSettings::Format format, Values &values);

private:
    struct Found;
    Found look() const;
    bool parse(QByteArray const &text, Values &values) const;
    bool render(Values const &values, QByteArray &text, QString &why) const;
    Values current() const;
    void removeCopiesOfEndedRuns() const;

    QString m_path;
    QSettings::Format m_format;
    std::unique_ptr<QTemporaryDir> m_copy;
    // The copy's values as last read from or written to the user's file.
    Values m_base;
    QString m_runOnly;
    QStringList m_warnings;
};

} // namespace fwup

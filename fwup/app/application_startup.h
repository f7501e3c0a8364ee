#pragma once

#include <QByteArray>
#include <QDir>
#include <QSettings>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QCoreApplication;

namespace fwup {

class LockFile;
class SettingsFile;

// Start-up and shut-down around the event loop: names, settings store, the data directory and its lock,
// the crash copy, the rotating logs and the message handler. One per process; GUI thread only.
class ApplicationStartup
{
public:
    using SettingsFormatChooser = std::function<void()>;

    static constexpr char const *LOCK_FILE_NAME = "program.lock";
    // How long a second start waits for the run holding the lock to write its name into it.
    static constexpr int LOCK_HOLDER_WAIT_MS = 1000;

    // One run's log has no bound of its own: of a longer previous log, "last_crash.log" keeps only
    // the end, where the crash shows. Far above what a run normally writes (a whole update logs a
    // few kilobytes), small enough to copy at every start after a crash without a pause.
    static constexpr qint64 PREVIOUS_LOG_MAX_COPY = 16 * 1024 * 1024;

    // Runs every start-up step on the existing application object. The settings store is the one
    // that `chooseSettingsFormat` makes the default, without one the toolkit's native store.
    explicit ApplicationStartup(QCoreApplication &application, SettingsFormatChooser const &chooseSettingsFormat = {});
    // Stores what is left to store of the settings and then frees the data directory.
    ~ApplicationStartup();

    ApplicationStartup(ApplicationStartup const &) = delete;
    ApplicationStartup &operator=(ApplicationStartup const &) = delete;

    // Another run of the program holds the data directory's lock; nothing past it was done, and the
    // settings were not opened.
    bool alreadyRunning() const { return m_alreadyRunning; }
    // The user's settings file, named without opening it.
    QString const &settingsFilePath() const { return m_settingsFilePath; }

    QDir const &dataDirectory() const { return m_dataDirectory; }
    QString const &logFilePath() const { return m_logFilePath; }
    QUrl const &updateServerUrl() const { return m_updateServerUrl; }
    // Open from start-up until the object is destroyed. What is set in it, and in any other settings
    // object of the process, reaches the user's file on storeSettings().
    QSettings &settings() { return *m_settings; }
    // Writes what changed in the settings to the user's file; a warning when it cannot.
    void storeSettings();

    // After the event loop: records the clean end of the run and the main window's geometry.
    void shutDown(QByteArray const &windowGeometry);

private:
    QDir m_dataDirectory;
    // Released after the settings are written through.
    std::unique_ptr<LockFile> m_lock;
    bool m_alreadyRunning = false;
    QString m_settingsFilePath;
    QString m_logFilePath;
    std::unique_ptr<SettingsFile> m_settingsFile;
    std::unique_ptr<QSettings> m_settings;
    // Said once: the same obstacle at every store would only repeat it.
    QString m_storeFailureSaid;
    QUrl m_updateServerUrl;
};

} // namespace fwup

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

// The program's start-up and shut-down around the event loop: names the application, fixes the
// settings store and the data directory, keeps the log of a run that did not end cleanly as
// "last_crash.log", opens the next of five rotating log files, installs the message handler and
// reads the update-service address. One per process; GUI thread only.
class ApplicationStartup
{
public:
    using SettingsFormatChooser = std::function<void()>;

    // One run's log has no bound of its own: of a longer previous log, "last_crash.log" keeps only
    // the end, where the crash shows. Far above what a run normally writes (a whole update logs a
    // few kilobytes), small enough to copy at every start after a crash without a pause.
    static constexpr qint64 PREVIOUS_LOG_MAX_COPY = 16 * 1024 * 1024;

    // The desktop choice of the settings store.
    static void useNativeSettingsFormat();

    // Runs every start-up step on the existing application object.
    explicit ApplicationStartup(QCoreApplication &application,
                                SettingsFormatChooser const &chooseSettingsFormat = useNativeSettingsFormat);

    ApplicationStartup(ApplicationStartup const &) = delete;
    ApplicationStartup &operator=(ApplicationStartup const &) = delete;

    QDir const &dataDirectory() const { return m_dataDirectory; }
    QString const &logFilePath() const { return m_logFilePath; }
    QUrl const &updateServerUrl() const { return m_updateServerUrl; }
    // Open from start-up until the object is destroyed.
    QSettings &settings() { return *m_settings; }

    // After the event loop: records the clean end of the run and the main window's geometry.
    void shutDown(QByteArray const &windowGeometry);

private:
    QDir m_dataDirectory;
    QString m_logFilePath;
    std::unique_ptr<QSettings> m_settings;
    QUrl m_updateServerUrl;
};

} // namespace fwup

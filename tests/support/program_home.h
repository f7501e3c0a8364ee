#pragma once

#include "fwup/platform/platform.h"
#include "tests/support/hang_guard.h"
#include "tests/support/read_file.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A throw-away home folder for one child process: its settings store, data directory and standard
// locations all live in a temporary folder, never in the real home.
class ProgramHome
{
public:
    // Where the child keeps its settings: in the program's own store (the windows variant's INI file
    // beside the data directory), or in the native store that start-up chooses by default.
    enum class Store { Program, Native };

    explicit ProgramHome(Store store = Store::Program)
        : m_store(store)
    {
        QDir root(m_dir.path());
        root.mkpath("config");
        root.mkpath("data");
        root.mkpath("cache");
        root.mkpath("runtime");
        root.mkpath("tmp");
        QFile::setPermissions(root.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    bool isValid() const { return m_dir.isValid(); }
    QString path(QString const &relative = QString()) const
    {
        return relative.isEmpty() ? m_dir.path() : m_dir.filePath(relative);
    }
    QString configHome() const { return path("config"); }
    QString dataHome() const { return path("data"); }
    QString settingsFile() const
    {
        // The program's INI store lies beside the data directory, the native one in the configuration folder.
        bool const besideData = m_store == Store::Program && fwup::Platform::settingsFormat() == QSettings::IniFormat;
        return besideData ? dataHome() + "/Tavrion/Tavrion Update Utility.ini"
                          : configHome() + "/Tavrion/Tavrion Update Utility.conf";
    }
    QString dataDirectory() const { return dataHome() + "/Tavrion/Tavrion Update Utility"; }
    QString logFile(int number) const { return dataDirectory() + "/log_" + QString::number(number); }
    QString crashLog() const { return dataDirectory() + "/last_crash.log"; }

    // A fresh settings object on the child's store; the caller destroys it to write it through.
    std::unique_ptr<QSettings> settings() const
    {
        return std::make_unique<QSettings>(settingsFile(), QSettings::IniFormat);
    }

    void setSetting(QString const &key, QVariant const &value) const { settings()->setValue(key, value); }
    QVariant setting(QString const &key) const { return settings()->value(key); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", path());
        environment.insert("XDG_CONFIG_HOME", m_configHomeOverride.isEmpty() ? configHome() : m_configHomeOverride);
        environment.insert("XDG_DATA_HOME", m_dataHomeOverride.isEmpty() ? dataHome() : m_dataHomeOverride);
        environment.insert("XDG_CACHE_HOME", path("cache"));
        environment.insert("XDG_RUNTIME_DIR", path("runtime"));
        // The windows variant's copy of its built-in firmware resource goes there, not into /tmp.
        environment.insert("TMPDIR", path("tmp"));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        return environment;
    }

    // The same with the simulator's hidapi library preloaded, on that configuration and state file.
    QProcessEnvironment simulatorEnvironment(QString const &config, QString const &state) const
    {
        QProcessEnvironment environment = this->environment();
        environment.insert("TUU_SIM_CONFIG", config);
        environment.insert("TUU_SIM_STATE", state);
        environment.insert("LD_PRELOAD", qEnvironmentVariable("TUU_BINARY_DIR") + "/lib/libdetector_sim_hidapi.so");
        // In a sanitizer build the preloaded library comes before the sanitizer's runtime.
        QString const sanitizer = environment.value("ASAN_OPTIONS");
        environment.insert("ASAN_OPTIONS",
                           (sanitizer.isEmpty() ? QString() : sanitizer + ":") + "verify_asan_link_order=0");
        return environment;
    }

    void overrideConfigHome(QString const &path) { m_configHomeOverride = path; }
    void overrideDataHome(QString const &path) { m_dataHomeOverride = path; }

private:
    Store m_store;
    QTemporaryDir m_dir;
    QString m_configHomeOverride;
    QString m_dataHomeOverride;
};

// Reads the child's standard output until it holds `expected` (or the child ends, or a hang guard runs out).
inline bool wait_for_output(QProcess &process, QByteArray &output, QByteArray const &expected,
                            int timeoutMs = kHangGuardMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!output.contains(expected)) {
        if (process.state() == QProcess::NotRunning || timer.elapsed() > timeoutMs)
            break;
        process.waitForReadyRead(200);
        output += process.readAllStandardOutput();
    }
    output += process.readAllStandardOutput();
    return output.contains(expected);
}

// The log of a child that the test killed, cut to the output read from it to its end. The program
// writes each line to its log file and then to its standard output, so a kill between the two (or
// during the first) leaves the file at most one line ahead; anything else is returned as it is, for
// the comparison to show.
inline QByteArray log_of_killed_run(QByteArray const &log, QByteArray const &output)
{
    if (!log.startsWith(output))
        return log;
    QByteArray const ahead = log.mid(output.size());
    int const end = ahead.indexOf('\n');
    return end < 0 || end == ahead.size() - 1 ? output : log;
}

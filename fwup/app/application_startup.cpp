#include "fwup/app/application_startup.h"

#include "fwup/app/application_version.h"
#include "fwup/app/log_message_handler.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QStandardPaths>

namespace fwup {

namespace {

QString const cleanShutdownKey = QStringLiteral("clean_shutdown");
QString const lastLogFilePathKey = QStringLiteral("last_log_file_path");
QString const logFileNumberKey = QStringLiteral("log_file_number");
QString const updateServerKey = QStringLiteral("update_server");
QString const windowGeometryKey = QStringLiteral("window_geometry");

} // namespace

void ApplicationStartup::useNativeSettingsFormat()
{
    QSettings::setDefaultFormat(QSettings::NativeFormat);
}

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

    {
        QSettings settings;
        if (!settings.value(cleanShutdownKey, true).toBool()) {
            QString const lastLog = settings.value(lastLogFilePathKey, QString()).toString();
            // Fails, keeping the older copy, when "last_crash.log" already exists.
            if (!lastLog.isEmpty())
                QFile::copy(lastLog, m_dataDirectory.absoluteFilePath(QStringLiteral("last_crash.log")));
        }

        int const previous = settings.value(logFileNumberKey, 5).toInt();
        // A hand-edited or damaged negative number would otherwise leave the rotation for good.
        int const number = previous >= 0 && previous < 4 ? previous + 1 : 0;
        settings.setValue(logFileNumberKey, number);

        m_logFilePath = QString("%1/log_%2").arg(m_dataDirectory.absolutePath()).arg(number);
        settings.setValue(lastLogFilePathKey, m_logFilePath);

        open_log_outputs(m_logFilePath);
        qDebug() << "Logging to:" << m_logFilePath;
        qInstallMessageHandler(log_message_handler);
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
    m_settings->setValue(cleanShutdownKey, true);
    m_settings->setValue(windowGeometryKey, windowGeometry);
    m_settings->sync();
}

} // namespace fwup

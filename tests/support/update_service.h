#pragma once

#include "tests/support/hang_guard.h"
#include "tests/support/read_file.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

// The test-side update service (tools/update-service) as a child process on a port it picked. Each
// detector name has its own scenario file in a temporary folder, and the service logs there every
// request it gets for that name. The service ends with this object, or with the test process,
// whichever goes first (it watches its standard input).
class UpdateService
{
public:
    UpdateService() = default;
    ~UpdateService() { stop(); }
    UpdateService(UpdateService const &) = delete;
    UpdateService &operator=(UpdateService const &) = delete;

    // Empty on success, else why the service could not be started.
    QString start()
    {
        if (!m_folder.isValid())
            return "no temporary folder";
        QString const script = qEnvironmentVariable("TUU_SOURCE_DIR") + "/tools/update-service/update_service.py";
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(qEnvironmentVariable("TUU_PYTHON", "python3"), {script, "--scenarios", m_folder.path()});
        if (!m_process.waitForStarted(kHangGuardMs))
            return "cannot run " + m_process.program() + ": " + m_process.errorString();
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(kHangGuardMs))
                return "the service reported no port";
        }
        QByteArray const line = m_process.readLine().trimmed();
        if (!line.startsWith("PORT "))
            return "unexpected first line: " + QString::fromUtf8(line);
        m_port = line.mid(5).toInt();
        return QString();
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QUrl baseUrl() const { return QUrl(QString("http://127.0.0.1:%1/").arg(m_port)); }
    QString folder() const { return m_folder.path(); }

    void setScenario(QString const &detectorName, QJsonObject const &scenario) const
    {
        QFile file(m_folder.filePath(detectorName + ".json"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write the scenario of %s", qPrintable(detectorName));
        file.write(QJsonDocument(scenario).toJson());
    }

    // Lets an answer held by a "hold" fault go on.
    void release(QString const &detectorName) const
    {
        if (!write_file(m_folder.filePath(detectorName + ".release"), QByteArray()))
            qFatal("cannot release the answer held for %s", qPrintable(detectorName));
    }

    // One line per request, in arrival order: the path and query as sent, then " inflight=" and the
    // number of requests for this name that the service was serving, this one included.
    QStringList requests(QString const &detectorName) const
    {
        return QString::fromUtf8(read_file(m_folder.filePath(detectorName + ".log"))).split('\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    int m_port = 0;
};

#pragma once

// A virtual X display of its own (Xvfb on a free display number), with the user's eyes and hands
// on it: screenshots (scrot) and pointer clicks and window moves (xdotool).

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class XSession
{
public:
    XSession()
    {
        // Xvfb picks a free display and writes its number once it accepts clients.
        m_server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"});
        if (!m_server.waitForStarted(30000))
            return;
        QElapsedTimer timer;
        timer.start();
        QByteArray number;
        while (!number.contains('\n') && timer.elapsed() < 30000 && m_server.state() == QProcess::Running) {
            m_server.waitForReadyRead(200);
            number += m_server.readAllStandardOutput();
        }
        if (number.contains('\n'))
            m_display = ":" + QString::fromLatin1(number.trimmed());
    }
    ~XSession()
    {
        m_server.terminate();
        if (!m_server.waitForFinished(10000))
            m_server.kill();
        m_server.waitForFinished(10000);
    }
    XSession(XSession const &) = delete;
    XSession &operator=(XSession const &) = delete;

    bool isValid() const { return !m_display.isEmpty() && m_shots.isValid(); }
    QString display() const { return m_display; }

    // The environment of a program that shows its windows on this display.
    QProcessEnvironment environment(QProcessEnvironment environment) const
    {
        environment.insert("DISPLAY", m_display);
        environment.insert("QT_QPA_PLATFORM", "xcb");
        return environment;
    }

    QByteArray xdotool(QStringList const &arguments, bool *ok = nullptr) const
    {
        return run("xdotool", arguments, ok);
    }

    // The id of the visible window of that exact title, empty while there is none.
    QString findWindow(QString const &title) const
    {
        QByteArray const ids = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
        return QString::fromLatin1(ids).split('\n', Qt::SkipEmptyParts).value(0);
    }

    QRect windowGeometry(QString const &window) const
    {
        QRect geometry;
        for (QString const &line : QString::fromLatin1(xdotool({"getwindowgeometry", "--shell", window})).split('\n')) {
            QString const value = line.section('=', 1);
            if (line.startsWith("X="))
                geometry.moveLeft(value.toInt());
            else if (line.startsWith("Y="))
                geometry.moveTop(value.toInt());
            else if (line.startsWith("WIDTH="))
                geometry.setWidth(value.toInt());
            else if (line.startsWith("HEIGHT="))
                geometry.setHeight(value.toInt());
        }
        return geometry;
    }

    bool click(QPoint const &onScreen) const
    {
        bool ok = false;
        xdotool({"mousemove", "--sync", QString::number(onScreen.x()), QString::number(onScreen.y()), "click", "1"},
                &ok);
        return ok;
    }

    bool moveWindow(QString const &window, QPoint const &to) const
    {
        bool ok = false;
        xdotool({"windowmove", "--sync", window, QString::number(to.x()), QString::number(to.y())}, &ok);
        return ok;
    }

    // The whole screen as it is now; a null image when it could not be taken.
    QImage screenshot() const
    {
        QString const path = m_shots.filePath("screen.png");
        bool ok = false;
        run("scrot", {"--overwrite", path}, &ok);
        return ok ? QImage(path).convertToFormat(QImage::Format_RGB32) : QImage();
    }

private:
    QByteArray run(QString const &program, QStringList const &arguments, bool *ok) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_display);
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        bool const finished = process.waitForStarted(30000) && process.waitForFinished(60000);
        if (ok)
            *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        return process.readAllStandardOutput();
    }

    QProcess m_server;
    QString m_display;
    QTemporaryDir m_shots;
};

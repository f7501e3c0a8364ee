#pragma once

// A virtual X display of its own (Xvfb on a free display number), with the user's eyes and hands
// on it: screenshots (the server's frame buffer) and pointer clicks and window moves (xdotool).

#include "tests/support/hang_guard.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtEndian>

class XSession
{
public:
    XSession()
    {
        // Xvfb picks a free display and writes its number once it accepts clients. Its screen is a
        // file: a screenshot costs a read, not a tool's run, so a busy machine still takes many. No
        // pointer is drawn there, where it would hide what it rests on.
        m_server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-fbdir", m_screen.path(), "-nocursor",
                                "-nolisten", "tcp", "-noreset"});
        if (!m_server.waitForStarted(kHangGuardMs))
            return;
        QElapsedTimer timer;
        timer.start();
        QByteArray number;
        while (!number.contains('\n') && timer.elapsed() < kHangGuardMs && m_server.state() == QProcess::Running) {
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

    bool isValid() const { return !m_display.isEmpty() && !screenshot().isNull(); }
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
        // An XWD image: a header of big-endian words, a colour map and the pixels, 32 bits each in
        // the server's (little-endian) order.
        QFile file(m_screen.filePath("Xvfb_screen0"));
        if (!m_screen.isValid() || !file.open(QIODevice::ReadOnly))
            return QImage();
        QByteArray const data = file.readAll();
        auto const word = [&data](int index) { return qFromBigEndian<quint32>(data.constData() + 4 * index); };
        if (data.size() < 100 || word(7) != 0 || word(11) != 32 || Q_BYTE_ORDER != Q_LITTLE_ENDIAN)
            return QImage();
        qint64 const pixels = qint64(word(0)) + qint64(word(19)) * 12;
        qint64 const width = word(4);
        qint64 const height = word(5);
        qint64 const bytesPerLine = word(12);
        if (width <= 0 || height <= 0 || bytesPerLine < width * 4 || pixels + bytesPerLine * height > data.size())
            return QImage();
        return QImage(reinterpret_cast<uchar const *>(data.constData() + pixels), int(width), int(height),
                      int(bytesPerLine), QImage::Format_RGB32)
            .copy();
    }

private:
    QByteArray run(QString const &program, QStringList const &arguments, bool *ok) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_display);
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        bool const finished = process.waitForStarted(kHangGuardMs) && process.waitForFinished(kHangGuardMs);
        if (ok)
            *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        return process.readAllStandardOutput();
    }

    QTemporaryDir m_screen;
    QProcess m_server;
    QString m_display;
};

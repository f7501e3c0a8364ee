/*
 * Takes over Qt's process-wide message handler for the life of one object and gives it back at the
 * end. Qt accepts only a plain function pointer, so the static handler reaches the living log
 * through s_current and files each message in its lists.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the messages emitted while it lives (debug level included) instead of printing them.
class DebugMessageLog
{
public:
    DebugMessageLog()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&DebugMessageLog::handle);
    }
    ~DebugMessageLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    DebugMessageLog(DebugMessageLog const &) = delete;
    DebugMessageLog &operator=(DebugMessageLog const &) = delete;

    QStringList const &lines() const { return m_lines; }
    QStringList const &debugLines() const { return m_debug; }
    void clear()
    {
        m_lines.clear();
        m_debug.clear();
    }

private:
    static void handle(QtMsgType type, QMessageLogContext const &, QString const &message)
    {
        if (!s_current)
            return;
        s_current->m_lines << message;
        // Debug messages go into both lists, so m_lines keeps the full order.
        if (type == QtDebugMsg)
            s_current->m_debug << message;
    }

    static inline DebugMessageLog *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
    QStringList m_debug;
};

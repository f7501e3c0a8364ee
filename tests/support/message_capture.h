#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

// Collects the messages emitted while it lives (debug level included) instead of printing them.
// Captures nest: the innermost one collects, and the one before it is back when it goes.
class MessageCapture
{
public:
    struct Message
    {
        QtMsgType type;
        QString text;
        QString file;
        int line;
        QString category;
    };

    MessageCapture()
        : m_outer(s_current)
    {
        s_current = this;
        m_previousHandler = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previousHandler);
        s_current = m_outer;
    }
    MessageCapture(MessageCapture const &) = delete;
    MessageCapture &operator=(MessageCapture const &) = delete;

    // Called with each message once it is collected, outside the capture's lock: a test acts through
    // it at the moment the code under test says something.
    std::function<void(QString const &)> onMessage;

    QStringList const &lines() const { return m_lines; }
    QStringList const &debugLines() const { return m_debug; }
    QList<Message> const &messages() const { return m_messages; }
    QStringList linesOf(QtMsgType type) const
    {
        QStringList lines;
        for (Message const &message : m_messages) {
            if (message.type == type)
                lines << message.text;
        }
        return lines;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
        m_debug.clear();
        m_messages.clear();
    }

private:
    static void handle(QtMsgType type, QMessageLogContext const &context, QString const &text)
    {
        MessageCapture *const capture = s_current;
        if (!capture)
            return;
        {
            QMutexLocker lock(&capture->m_mutex);
            capture->m_lines << text;
            if (type == QtDebugMsg)
                capture->m_debug << text;
            capture->m_messages.append({type, text, QString::fromUtf8(context.file), context.line,
                                        QString::fromUtf8(context.category)});
        }
        if (capture->onMessage)
            capture->onMessage(text);
    }

    static inline MessageCapture *s_current = nullptr;
    MessageCapture *m_outer;
    QtMessageHandler m_previousHandler = nullptr;
    QMutex m_mutex;
    QStringList m_lines;
    QStringList m_debug;
    QList<Message> m_messages;
};

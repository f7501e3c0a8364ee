#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace fwup {

// SIGTERM, SIGINT and SIGHUP as a Qt signal, so that a logout or Ctrl+C ends the program through its
// ordinary shut-down; caught from catchSignals() on, before the application object. One per process.
class TerminationSignalWatcher : public QObject
{
    Q_OBJECT

public:
    // The program's first step. False when the signals could not be taken over: they then end the
    // program as before.
    static bool catchSignals();

    explicit TerminationSignalWatcher(QObject *parent = nullptr);
    ~TerminationSignalWatcher() override;
    TerminationSignalWatcher(TerminationSignalWatcher const &) = delete;
    TerminationSignalWatcher &operator=(TerminationSignalWatcher const &) = delete;

    // False when the signals could not be taken over: they then end the program as before.
    bool isWatching() const { return m_notifier != nullptr; }

signals:
    // `signalName` as "SIGTERM".
    void terminationRequested(QString const &signalName);

private:
    void onSignalled();

    QSocketNotifier *m_notifier = nullptr;
    bool m_reported = false;
};

} // namespace fwup

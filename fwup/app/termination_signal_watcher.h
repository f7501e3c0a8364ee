#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace fwup {

// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C, a closed terminal) as a Qt signal on the thread that
// made the watcher, so that the program ends through its ordinary shut-down instead of at once. The
// signals are caught from catchSignals() on, before there is an application object; one that comes
// before the watcher exists, or before the event loop runs, is reported once it runs; a second one
// before that ends the program at once, as a start-up held up never gets there. The first such
// signal is reported; later ones are taken in silence while the program ends. One watcher per process.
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

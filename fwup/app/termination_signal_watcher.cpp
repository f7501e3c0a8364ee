/*
 * Carries termination signals into the Qt event loop: the platform layer supplies a pipe, a socket
 * notifier watches its read end, and the first named signal is emitted as terminationRequested().
 * s_watching is shared by all instances and keeps a second one from watching the same pipe.
 */
#include "fwup/app/termination_signal_watcher.h"

#include "fwup/platform/operating_system.h"

#include <QDebug>
#include <QSocketNotifier>

namespace fwup {

namespace {

bool s_watching = false;

} // namespace

bool TerminationSignalWatcher::catchSignals()
{
    return OperatingSystem::catchTerminationSignals() != -1;
}

TerminationSignalWatcher::TerminationSignalWatcher(QObject *parent)
    : QObject(parent)
{
    // Leaving m_notifier null also makes the second object's destructor return early, so it does
    // not release the signals the first still watches.
    if (s_watching) {
        qWarning() << "A second watcher of termination signals was made; it watches nothing";
        return;
    }
    QString whyNot;
    int const pipe = OperatingSystem::catchTerminationSignals(&whyNot);
    if (pipe == -1) {
        qWarning().noquote() << "Cannot watch for termination signals:" << whyNot;
        return;
    }
    s_watching = true;
    m_notifier = new QSocketNotifier(pipe, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignalWatcher::onSignalled);
}

TerminationSignalWatcher::~TerminationSignalWatcher()
{
    if (!m_notifier)
        return;
    // Given back first: from here on a signal ends the program as it did before the watcher.
    OperatingSystem::releaseTerminationSignals();
    delete m_notifier;
    s_watching = false;
}

void TerminationSignalWatcher::onSignalled()
{
    // Read before m_reported is checked, because the notifier keeps firing while the pipe holds
    // unread data.
    QString const signalName = OperatingSystem::readTerminationSignals();
    if (signalName.isEmpty() || m_reported)
        return;
    m_reported = true;
    emit terminationRequested(signalName);
}

} // namespace fwup

/*
 * Checks a locator that accepts a search only for its own detector type and never has a download
 * to offer. Each test gives it a delay in milliseconds and counts searchFinished with a spy. The
 * waits run the event loop that delivers the signal.
 */
#include "fwup/firmware/noop_remote_firmware_locator.h"

#include "tests/support/hang_guard.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using fwup::DetectorIdentity;
using fwup::NoopRemoteFirmwareLocator;

class TestNoopRemoteFirmwareLocator : public QObject
{
    Q_OBJECT

private:
    static DetectorIdentity identityOf(fwup::DetectorType type)
    {
        DetectorIdentity identity;
        identity.detectorType = type;
        return identity;
    }

private slots:
    void otherTypeIsNotSearched()
    {
        NoopRemoteFirmwareLocator locator(fwup::ORVANEL600, 10);
        QSignalSpy finished(&locator, &NoopRemoteFirmwareLocator::searchFinished);
        QVERIFY(!locator.startSearchForLatestVersion(identityOf(fwup::ORVANEL800)));
        // Twenty times the 10 ms delay, so a signal scheduled by mistake would show.
        QVERIFY(!finished.wait(200));
        QVERIFY(!locator.latestVersionDownloader());
    }

    void ownTypeFinishesOnceAfterTheDelayWithNothingFound()
    {
        NoopRemoteFirmwareLocator locator(fwup::ORVANEL600, 2000);
        QSignalSpy finished(&locator, &NoopRemoteFirmwareLocator::searchFinished);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(locator.startSearchForLatestVersion(identityOf(fwup::ORVANEL600)));
        QCOMPARE(finished.count(), 0); // never from inside the call
        QVERIFY(finished.wait(kHangGuardMs));
        // 10 ms of slack for a timer that fires slightly early.
        QVERIFY(clock.elapsed() >= 1990);
        QVERIFY(!finished.wait(300));
        QCOMPARE(finished.count(), 1);
        QVERIFY(!locator.latestVersionDownloader());
    }

    void eachSearchHasItsOwnTimer()
    {
        NoopRemoteFirmwareLocator locator(fwup::ORVANEL800, 20);
        QSignalSpy finished(&locator, &NoopRemoteFirmwareLocator::searchFinished);
        QVERIFY(locator.startSearchForLatestVersion(identityOf(fwup::ORVANEL800)));
        // Starts while the first search is still pending; one timer shared and restarted would
        // give a single signal.
        QVERIFY(locator.startSearchForLatestVersion(identityOf(fwup::ORVANEL800)));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, kHangGuardMs);
    }
};

QTEST_GUILESS_MAIN(TestNoopRemoteFirmwareLocator)
#include "tst_noop_remote_firmware_locator.moc"

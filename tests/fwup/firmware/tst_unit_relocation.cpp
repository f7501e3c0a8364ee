// The re-location on its own, over simulated units on the test clock: the verdict it gives after a
// restart, and when.
#include "fwup/firmware/unit_relocation.h"

#include "tests/support/updater_fixture.h"

#include <QtTest>

using fwup::RestartWait;
using fwup::UnitRelocation;
using Kind = UnitRelocation::Verdict::Kind;
using tvsw::tessal::ProductTypeId;
using updater_test::Bench;
using updater_test::SimulatedDetector;

Q_DECLARE_METATYPE(UnitRelocation::Verdict::Kind)
Q_DECLARE_METATYPE(RestartWait::Mode)
Q_DECLARE_METATYPE(tvsw::tessal::ProductTypeId)

namespace {

constexpr ProductTypeId kBootloader = ProductTypeId::TARNWICK_BOOTLOADER;
constexpr ProductTypeId kApplication = ProductTypeId::TARNWICK_CONTROL_BOX;
// Off the bus for longer than any restart window.
QString const kAway = QStringLiteral(R"({"faults": [{"fault": "plugIn", "afterMs": 60000}]})");

} // namespace

class TestUnitRelocation : public QObject
{
    Q_OBJECT

private slots:
    void verdictAfterARestart_data();
    void verdictAfterARestart();
};

void TestUnitRelocation::verdictAfterARestart_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<RestartWait::Mode>("restartInto");
    QTest::addColumn<ProductTypeId>("reported"); // before the restart
    QTest::addColumn<bool>("wasConnectedThere"); // at the unit's location before the restart
    QTest::addColumn<bool>("expectsAnotherSerial");
    QTest::addColumn<Kind>("verdict");
    QTest::addColumn<qint64>("afterMs"); // the look that gives it, after the restart
    QTest::addColumn<QString>("seen");

    QTest::newRow("same unit back") << QString("{}") << RestartWait::Mode::APPLICATION << kBootloader << false
                                    << false << Kind::SAME_UNIT << qint64(0) << QString();
    // Found at once where it was, in the mode it is being reset out of: it is about to leave, and is
    // looked at again only at the look-again pace.
    QTest::newRow("still in its old mode") << QString("{}") << RestartWait::Mode::BOOTLOADER << kApplication << true
                                           << false << Kind::SAME_UNIT << qint64(RestartWait::LOOK_AGAIN_MS)
                                           << QString();
    QTest::newRow("another unit in its place") << QString("{}") << RestartWait::Mode::APPLICATION << kBootloader
                                               << false << true << Kind::ANOTHER_UNIT << qint64(0) << QString();
    QTest::newRow("not back in time") << kAway << RestartWait::Mode::BOOTLOADER << kApplication << true << false
                                      << Kind::NOT_BACK << qint64(RestartWait::WINDOW_MS)
                                      << QString("its application");
    QTest::newRow("nothing on the bus, no restart") << kAway << RestartWait::Mode::NONE << kApplication << false
                                                    << false << Kind::NO_UNIT << qint64(0)
                                                    << QString("its application");
}

void TestUnitRelocation::verdictAfterARestart()
{
    QFETCH(QString, device);
    QFETCH(RestartWait::Mode, restartInto);
    QFETCH(ProductTypeId, reported);
    QFETCH(bool, wasConnectedThere);
    QFETCH(bool, expectsAnotherSerial);
    QFETCH(Kind, verdict);
    QFETCH(qint64, afterMs);
    QFETCH(QString, seen);

    Bench bench;
    SimulatedDetector &unit = bench.addDetector(device);
    fwup::DetectorIdentity expected = Bench::identityOf(unit);
    if (expectsAnotherSerial)
        expected.serialNumber = QStringLiteral("00000000000000000000000000000001");
    UnitRelocation relocation(bench.clock.function(), kBootloader, kApplication);
    relocation.begin(expected);
    if (wasConnectedThere)
        relocation.connectedAt(Bench::location(0));
    bench.clock.advance(1000);
    qint64 const restartAt = bench.clock.now();
    if (restartInto != RestartWait::Mode::NONE)
        relocation.restartWait().restarted(restartInto, std::nullopt);

    UnitRelocation::Verdict found;
    qint64 lookedAt = -1;
    for (int look = 0; look < 1000; ++look) {
        lookedAt = bench.clock.now();
        found = relocation.locate(reported);
        if (found.kind != Kind::LOOK_AGAIN)
            break;
        std::optional<qint64> const next = relocation.restartWait().nextLookAt();
        QVERIFY2(next, "looking again without a time for the next look");
        bench.clock.advanceTo(*next);
    }
    QCOMPARE(found.kind, verdict);
    // Identification moves the clock while it waits for the unit: the look that decided is timed.
    QCOMPARE(lookedAt - restartAt, afterMs);
    QCOMPARE(found.seen, seen);
    if (verdict == Kind::SAME_UNIT || verdict == Kind::ANOTHER_UNIT) {
        QCOMPARE(found.location, Bench::location(0));
        QCOMPARE(found.unit.serialNumber, Bench::identityOf(unit).serialNumber);
    }
}

QTEST_GUILESS_MAIN(TestUnitRelocation)
#include "tst_unit_relocation.moc"

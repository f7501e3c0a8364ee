// The wait for a unit that restarts, on its own, on a test clock: the look-again pace, the window
// after the restart, and a unit found still in the mode it was reset out of.
#include "fwup/firmware/restart_wait.h"

#include "tests/support/message_capture.h"
#include "tests/support/test_clock.h"

#include <QtTest>

using fwup::RestartWait;
using Mode = RestartWait::Mode;
using tvsw::tessal::ProductTypeId;

// Test columns carry their values in QVariant, so the enum types used in addColumn() and QFETCH
// are declared to the meta-type system, outside any namespace.
Q_DECLARE_METATYPE(RestartWait::Mode)
Q_DECLARE_METATYPE(tvsw::tessal::ProductTypeId)

namespace {

// The product type a unit reports tells which mode it runs in; these are the two ids that the wait
// is given to tell them apart.
constexpr ProductTypeId kBootloader = ProductTypeId::TARNWICK_BOOTLOADER;
constexpr ProductTypeId kApplication = ProductTypeId::TARNWICK_CONTROL_BOX;

struct Rig
{
    // Must stay above the wait: members are initialised in the order they are declared, and the
    // wait takes its time function from this clock.
    TestClock clock;
    RestartWait wait{clock.function(), kBootloader, kApplication};
};

} // namespace

// Each test function builds a Rig of its own, so neither the time nor a restart carries over from
// one data row to the next.
class TestRestartWait : public QObject
{
    Q_OBJECT

private slots:
    void looksAgainAtItsPace();
    void looksAgainWithinTheWindow_data();
    void looksAgainWithinTheWindow();
    void unitInItsOldMode_data();
    void unitInItsOldMode();
    void modeResetOutOf_data();
    void modeResetOutOf();
};

// The first look after a restart is at once; while the unit is not back, each next one comes
// LOOK_AGAIN_MS after the one before, and the debug line that says so is written once a restart.
void TestRestartWait::looksAgainAtItsPace()
{
    Rig rig;
    MessageCapture capture;
    // Starting away from zero shows that nextLookAt() is a time on the clock, not a delay.
    rig.clock.advance(1000);
    // The second argument is the ERR status with which the unit refused the reset; without a
    // value, it did not refuse.
    rig.wait.restarted(Mode::BOOTLOADER, std::nullopt);
    QVERIFY(rig.wait.inProgress());
    QVERIFY(rig.wait.takeLook());
    // Taking the look uses it up: no further one is due until lookAgainWithinWindow() plans it.
    QVERIFY(!rig.wait.nextLookAt());

    QVERIFY(rig.wait.lookAgainWithinWindow());
    QCOMPARE(rig.wait.nextLookAt(), std::optional<qint64>(1000 + RestartWait::LOOK_AGAIN_MS));
    rig.clock.advance(RestartWait::LOOK_AGAIN_MS - 1);
    // One millisecond early the look is refused, and the refusal leaves the planned time alone:
    // the next millisecond brings it.
    QVERIFY(!rig.wait.takeLook());
    rig.clock.advance(1);
    QVERIFY(rig.wait.takeLook());
    QVERIFY(rig.wait.lookAgainWithinWindow());
    // The pace counts from the moment of asking, here 1000 + 2 * LOOK_AGAIN_MS in all.
    QCOMPARE(rig.wait.nextLookAt(), std::optional<qint64>(rig.clock.now() + RestartWait::LOOK_AGAIN_MS));
    // Looking again was asked for twice by now, yet the line stands once.
    QCOMPARE(capture.debugLines().count("No detector back from its restart yet, looking again for up to 10000 ms "
                                        "after it"),
             1);

    // A unit found ends the looking again, and the next restart begins with a look at once.
    rig.wait.stopLookingAgain();
    QVERIFY(!rig.wait.nextLookAt());
    rig.wait.restarted(Mode::APPLICATION, std::nullopt);
    QVERIFY(rig.wait.takeLook());
    QVERIFY(rig.wait.lookAgainWithinWindow());
    // The capture was not cleared, so this is the first restart's line plus one for the second.
    QCOMPARE(capture.debugLines().count("No detector back from its restart yet, looking again for up to 10000 ms "
                                        "after it"),
             2);
}

void TestRestartWait::looksAgainWithinTheWindow_data()
{
    QTest::addColumn<bool>("restarted");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<bool>("looksAgain");

    QTest::newRow("no restart: nothing to wait for") << false << qint64(0) << false;
    QTest::newRow("at the restart") << true << qint64(0) << true;
    // The window is half open: WINDOW_MS - 1 after the restart still lies within it, WINDOW_MS
    // itself does not.
    QTest::newRow("the last moment of the window") << true << qint64(RestartWait::WINDOW_MS - 1) << true;
    QTest::newRow("the window gone") << true << qint64(RestartWait::WINDOW_MS) << false;
}

void TestRestartWait::looksAgainWithinTheWindow()
{
    QFETCH(bool, restarted);
    QFETCH(qint64, elapsed);
    QFETCH(bool, looksAgain);

    Rig rig;
    MessageCapture capture;
    // Puts the restart at 500, so that a window measured from the clock's zero would fail the
    // last-moment row: 500 + WINDOW_MS - 1 would already be past it.
    rig.clock.advance(500);
    if (restarted)
        rig.wait.restarted(Mode::BOOTLOADER, std::nullopt);
    rig.clock.advance(elapsed);

    QCOMPARE(rig.wait.lookAgainWithinWindow(), looksAgain);
    QCOMPARE(rig.wait.lookingAgain(), looksAgain);
    QCOMPARE(rig.wait.inProgress(), looksAgain);
}

void TestRestartWait::unitInItsOldMode_data()
{
    QTest::addColumn<Mode>("into");
    QTest::addColumn<ProductTypeId>("reported");
    QTest::addColumn<qint64>("elapsed");
    // An int, so that -1 can stand beside the status values a uint8_t holds.
    QTest::addColumn<int>("refusal"); // -1: the unit did not refuse the reset
    QTest::addColumn<bool>("back");
    QTest::addColumn<QString>("warning");

    qint64 const window = RestartWait::WINDOW_MS;
    QTest::newRow("in the boot loader it was reset into") << Mode::BOOTLOADER << kBootloader << qint64(0) << -1
                                                          << true << QString();
    // Reaching the mode it was reset into counts as back however late it happens, and without a
    // warning.
    QTest::newRow("in the application it was reset into")
        << Mode::APPLICATION << kApplication << window + 1 << -1 << true << QString();
    // Within the window the old mode means that the unit has not restarted yet: it is not back,
    // and nothing is logged.
    QTest::newRow("still in its application within the window")
        << Mode::BOOTLOADER << kApplication << window - 1 << -1 << false << QString();
    QTest::newRow("still in its boot loader within the window, the reset refused")
        << Mode::APPLICATION << kBootloader << qint64(0) << 5 << false << QString();
    // From WINDOW_MS on, the unit is accepted in its old mode, with a warning. The text depends on
    // the refusal: without one it gives the time since the reset, with one it names the ERR
    // status.
    QTest::newRow("still in its application after the window")
        << Mode::BOOTLOADER << kApplication << window << -1 << true
        << "Detector found running its application more than 10000 ms after the reset into its boot loader";
    QTest::newRow("still in its boot loader after the window, the reset refused")
        << Mode::APPLICATION << kBootloader << window << 5 << true
        << "Detector refused the reset into its application (ERR status 5) and still runs its boot loader 10000 ms "
           "later";
    QTest::newRow("no restart") << Mode::NONE << kApplication << qint64(0) << -1 << true << QString();
}

void TestRestartWait::unitInItsOldMode()
{
    QFETCH(Mode, into);
    QFETCH(ProductTypeId, reported);
    QFETCH(qint64, elapsed);
    QFETCH(int, refusal);
    QFETCH(bool, back);
    QFETCH(QString, warning);

    Rig rig;
    MessageCapture capture;
    // For example, 5 is passed on as ERR status 5, and -1 as no value. Without a restart the call
    // is left out, as Mode::NONE is no mode to restart into.
    if (into != Mode::NONE)
        rig.wait.restarted(into, refusal < 0 ? std::nullopt : std::optional<uint8_t>(uint8_t(refusal)));
    rig.clock.advance(elapsed);

    QCOMPARE(rig.wait.endIfBack(reported), back);
    QCOMPARE(rig.wait.inProgress(), !back);
    // lookAgainWithinWindow() is not called in this test, so it is endIfBack() that starts the
    // looking again when the unit is not back.
    QCOMPARE(rig.wait.lookingAgain(), !back);
    // Compares the full list of warnings, so a second or unexpected one fails too.
    QCOMPARE(capture.linesOf(QtWarningMsg), warning.isEmpty() ? QStringList() : QStringList{warning});
    // The restart that a unit came back from is over: asked again, it is back at once, silently.
    if (back) {
        capture.clear();
        // After a reset into the boot loader this reports the application, the old mode. Were the
        // restart still pending, the answer would be no or come with a warning.
        QVERIFY(rig.wait.endIfBack(into == Mode::BOOTLOADER ? kApplication : kBootloader));
        QVERIFY(capture.lines().isEmpty());
    }
}

void TestRestartWait::modeResetOutOf_data()
{
    QTest::addColumn<Mode>("into");
    QTest::addColumn<ProductTypeId>("reported");
    QTest::addColumn<bool>("oldMode");

    QTest::newRow("into the boot loader, an application") << Mode::BOOTLOADER << kApplication << true;
    QTest::newRow("into the boot loader, a boot loader") << Mode::BOOTLOADER << kBootloader << false;
    QTest::newRow("into the application, a boot loader") << Mode::APPLICATION << kBootloader << true;
    QTest::newRow("into the application, an application") << Mode::APPLICATION << kApplication << false;
    // A product that is neither of the two ids is not in the old mode, so the answer cannot be
    // just "not the mode it was reset into".
    QTest::newRow("into the boot loader, another product") << Mode::BOOTLOADER << ProductTypeId::RESERVED << false;
    QTest::newRow("no restart yet") << Mode::NONE << kApplication << false;
}

void TestRestartWait::modeResetOutOf()
{
    QFETCH(Mode, into);
    QFETCH(ProductTypeId, reported);
    QFETCH(bool, oldMode);

    Rig rig;
    if (into != Mode::NONE)
        rig.wait.restarted(into, std::nullopt);
    QCOMPARE(rig.wait.lastRestartInto(), into);
    // The clock is not moved in this test: the answer rests on the last restart's mode and the
    // reported type, with no window to run out first.
    QCOMPARE(rig.wait.inModeResetOutOf(reported), oldMode);
    // A new update forgets the restarts of the last one.
    rig.wait.clear();
    QCOMPARE(rig.wait.lastRestartInto(), Mode::NONE);
    // The same reported type that gave the row's answer above must give no once the restarts are
    // forgotten.
    QVERIFY(!rig.wait.inModeResetOutOf(reported));
}

QTEST_GUILESS_MAIN(TestRestartWait)
#include "tst_restart_wait.moc"

/*
 * Checks the serial transport against a pseudo-terminal: which locations the factory accepts,
 * which codec goes with a product id, and how an open endpoint moves bytes and behaves once a
 * write stalls. Qt Test runs the functions ending in _data first and repeats the matching test for
 * each row. Small helpers fill and read the buffers, while the notifier records what the endpoint
 * reports and the message capture collects log lines.
 */
#include "tests/support/codec_kind.h"
#include "tests/support/message_capture.h"
#include "tests/support/hang_guard.h"
#include "pseudo_terminal.h"
#include "tests/support/recording_notifier.h"

#include "fwup/device/transport/serial_connection_mechanism_factory.h"
#include "fwup/device/transport/serial_port_endpoint.h"
#include "tvsw/tessal/basic_std_vector_buffer.h"

#include <QtTest>

using namespace fwup;
using tvsw::tessal::StdVectorBuffer;

namespace {

// The slave path fills both of the last fields: pid 0x1300 and /dev/pts/5 give
// SRL::0x0403::0x1300::/dev/pts/5::/dev/pts/5.
QString serialLocation(PseudoTerminal const &pty, QString const &pid)
{
    return QStringLiteral("SRL::0x0403::%1::%2::%2").arg(pid, pty.slavePath());
}

void fill(StdVectorBuffer &buffer, QByteArray const &bytes)
{
    // A local notifier keeps anything reported while filling out of the events a test checks
    // later.
    RecordingNotifier notifier;
    uint8_t *area = buffer.reserve(notifier, size_t(bytes.size()));
    memcpy(area, bytes.constData(), size_t(bytes.size()));
    buffer.commit(notifier, size_t(bytes.size()));
}

QByteArray contents(StdVectorBuffer &buffer)
{
    return QByteArray(reinterpret_cast<char const *>(buffer.data()), int(buffer.size()));
}

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The step 7 shares no factor with 256, so 256 bytes in a row hold every value once: 3, 10, 17
    // and so on, with index 36 giving 255 and index 37 wrapping to 6.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + 3);
    return bytes;
}

} // namespace

class TestSerialPortEndpoint : public QObject
{
    Q_OBJECT

private slots:
    void codecByProductId_data();
    void codecByProductId();
    void refusedLocations_data();
    void refusedLocations();
    void portThatCannotBeOpened();
    void bytesInBothDirections();
    void stalledWriteClosesPortForGood();
};

void TestSerialPortEndpoint::codecByProductId_data()
{
    QTest::addColumn<QString>("pid");
    QTest::addColumn<QString>("codec");
    QTest::newRow("0x1300") << "0x1300" << "dle";
    QTest::newRow("0x1301") << "0x1301" << "dle";
    QTest::newRow("0x10b3") << "0x10b3" << "7e";
    // The last two ids have no serial codec, yet the test still expects a mechanism with an open
    // endpoint for them.
    QTest::newRow("HID-only id 0x10a0") << "0x10a0" << "none";
    QTest::newRow("0x0000") << "0x0000" << "none";
}

void TestSerialPortEndpoint::codecByProductId()
{
    QFETCH(QString, pid);
    QFETCH(QString, codec);
    PseudoTerminal pty;
    QVERIFY(pty.isValid());

    SerialConnectionMechanismFactory factory;
    std::unique_ptr<ConnectionMechanism> mechanism = factory.tryCreate(serialLocation(pty, pid));
    QVERIFY(mechanism);
    // The cast gives null for another endpoint type, so the next check covers the type as well as
    // presence.
    auto *endpoint = dynamic_cast<SerialPortEndpoint *>(mechanism->endpoint.get());
    QVERIFY(endpoint);
    QVERIFY(endpoint->isOpen());
    QCOMPARE(codec_kind(mechanism->codec.get()), codec);
}

void TestSerialPortEndpoint::refusedLocations_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QStringList>("messages");
    // A first field other than the exact token SRL is declined without a log line, whereas a
    // malformed SRL location logs one.
    QTest::newRow("HID form") << "HID::0xf055::0x1300::/dev/hidraw0" << QStringList{};
    QTest::newRow("lower-case token") << "srl::0x0403::0x1300::a::b" << QStringList{};
    // This has four fields, one fewer than the five of an accepted location.
    QTest::newRow("missing system location")
        << "SRL::0x0403::0x1300::ttyUSB0"
        << QStringList{"Serial detector location information is Invalid"};
    QTest::newRow("bad pid") << "SRL::0x0403::pid::a::b"
                             << QStringList{"Cannot convert PID string to quint16."};
}

void TestSerialPortEndpoint::refusedLocations()
{
    QFETCH(QString, location);
    // The capture has to exist before tryCreate() runs, or its messages would be missed.
    MessageCapture log;
    SerialConnectionMechanismFactory factory;
    QVERIFY(!factory.tryCreate(location));
    QTEST(log.lines(), "messages");
}

void TestSerialPortEndpoint::portThatCannotBeOpened()
{
    QTemporaryDir dir;
    // The temporary directory is new and empty, so no port can exist under this path.
    QString const missing = dir.filePath("ttyNONE");
    MessageCapture log;
    SerialConnectionMechanismFactory factory;
    QVERIFY(!factory.tryCreate(QStringLiteral("SRL::0x0403::0x1300::%1::%1").arg(missing)));
    // QCOMPARE leaves the test on a mismatch, which keeps the at(0) and at(1) below within range.
    QCOMPARE(log.lines().size(), 2);
    QVERIFY2(log.lines().at(0).startsWith("Failed to open port: \""), qPrintable(log.lines().at(0)));
    QCOMPARE(log.lines().at(1), QStringLiteral("Failed to open serial port."));
}

void TestSerialPortEndpoint::bytesInBothDirections()
{
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    SerialPortEndpoint endpoint;
    QVERIFY(endpoint.open(pty.slavePath()));
    RecordingNotifier notifier;

    // Out: every byte value, consumed from tx as it is written.
    QByteArray const out = pattern(300);
    StdVectorBuffer tx;
    fill(tx, out);
    endpoint.write(notifier, tx);
    // No event loop has run since the write, so the endpoint must have emptied tx before
    // returning.
    QCOMPARE(tx.size(), size_t(0));
    QByteArray received;
    // The expression is evaluated anew on each try, so bytes arriving in pieces add up until all
    // 300 are there.
    QTRY_COMPARE_WITH_TIMEOUT((received += pty.readAvailable()), out, kHangGuardMs);

    // In: appended behind what rx already holds.
    QByteArray const in = pattern(5000).mid(11);
    QVERIFY(pty.write(in));
    StdVectorBuffer rx;
    fill(rx, "ab");
    // Each try reads again into the same buffer, until it holds the 4989 bytes sent plus the two
    // already there, 4991 in all.
    QTRY_VERIFY_WITH_TIMEOUT((endpoint.read(notifier, rx), rx.size() >= size_t(in.size() + 2)), kHangGuardMs);
    QCOMPARE(contents(rx), QByteArray("ab") + in);

    // Nothing waiting: a read adds nothing and does not fail.
    endpoint.read(notifier, rx);
    QCOMPARE(rx.size(), size_t(in.size() + 2));
    // This covers the whole test: neither direction may have reported anything.
    QVERIFY(notifier.events.isEmpty());
    QVERIFY(endpoint.isOpen());
}

void TestSerialPortEndpoint::stalledWriteClosesPortForGood()
{
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    SerialPortEndpoint endpoint;
    QVERIFY(endpoint.open(pty.slavePath()));
    RecordingNotifier notifier;

    // The master never reads, so the terminal fills up and a write stops completing.
    QByteArray const block = pattern(64 * 1024);
    // The bound of 1000 blocks, 62.5 MiB in total, ends the loop even if no write ever stalls, and
    // the check after it then fails.
    for (int i = 0; i < 1000 && endpoint.isOpen(); ++i) {
        StdVectorBuffer tx;
        fill(tx, block);
        endpoint.write(notifier, tx);
        if (endpoint.isOpen())
            QCOMPARE(tx.size(), size_t(0));
        else
            QCOMPARE(tx.size(), size_t(block.size())); // a failed write consumes nothing
    }
    QVERIFY(!endpoint.isOpen());
    QVERIFY(notifier.has(1, 5));

    // Drained and readable again, the port stays closed: writes are dropped, reads give nothing.
    pty.readAvailable();
    StdVectorBuffer tx;
    fill(tx, "late");
    // Unlike the failing write above, which left its block in tx, a write on the closed port
    // empties the buffer.
    endpoint.write(notifier, tx);
    QCOMPARE(tx.size(), size_t(0));
    // PseudoTerminal holds a slave descriptor of its own, so the pair is still up although the
    // endpoint has closed its port.
    QVERIFY(pty.write("incoming"));
    StdVectorBuffer rx;
    // An absence cannot be waited for, so twenty rounds of 5 ms, about 100 ms, give the bytes time
    // to show up wrongly.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        endpoint.read(notifier, rx);
        QTest::qWait(5);
    }
    QCOMPARE(rx.size(), size_t(0));
    QVERIFY(!endpoint.isOpen());
}

// The event loop is needed for the waits, but no display is, so a core application is enough.
QTEST_GUILESS_MAIN(TestSerialPortEndpoint)
#include "tst_serial_port_endpoint.moc"

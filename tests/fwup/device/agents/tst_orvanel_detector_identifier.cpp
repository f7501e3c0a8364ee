#include "login_test_support.h"
#include "tests/support/fresh_provisioning.h"
#include "tests/support/message_capture.h"
#include "tests/support/read_file.h"
#include "tests/support/scripted_device_factory.h"
#include "tests/support/special_files.h"

#include "fwup/device/agents/orvanel_detector_identifier.h"
#include "fwup/device/agents/orvanel_tessal_password_generator.h"
#include "fwup/device/device_registries.h"
#include "fwup/device/records/provisioning.h"
#include "fwup/device/records/serial_number_record.h"

#include "tools/detector-sim/sim_configuration.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace login_test;
using detector_sim::DetectorConfig;
using detector_sim::FaultConfig;
using detector_sim::SimulatedDetector;

// Lets the type be a column in the data tables, since addColumn and QFETCH go through QVariant.
// The macro has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(fwup::DetectorType)

namespace {

// The serial number as the device holds it; kSerialText is the same sixteen bytes as lowercase hex
// in the same order, first byte 0x0a giving "0a". Change both together.
std::array<uint8_t, 16> const kSerial{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71,
                                      0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9};
QString const kSerialText = QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f9");

// A unit running its application. The tests expect hardware version 7, verification code 42 and
// the version text "3.1.3" from it: the fourth number, 9, does not show in the identity.
DetectorConfig applicationDevice()
{
    DetectorConfig config;
    config.serialNumber = kSerial;
    config.hardwareVersion = 7;
    config.userVerificationCode = 42;
    config.softwareVersion = {3, 1, 3, 9};
    return config;
}

// The same unit, with the same serial number, started in its boot loader, so tests can show one
// unit in both modes.
DetectorConfig bootLoaderDevice()
{
    DetectorConfig config = applicationDevice();
    config.startInBootloader = true;
    return config;
}

// With the default of -1 the fault lasts through repeated identifications, which failures() relies
// on. A positive count lets it run out, as secondIdentificationOnSameIdentifier() needs.
FaultConfig fault(FaultConfig::Kind kind, int command, int times = -1)
{
    FaultConfig f;
    f.kind = kind;
    f.command = command;
    f.times = times;
    return f;
}

// An identity no identification would produce, to show that a failure leaves it alone.
fwup::DetectorIdentity sentinelIdentity()
{
    // Each field gets a value of its own, and both flags are true, so a failure path that cleared
    // or half filled the identity would show in describe().
    fwup::DetectorIdentity identity;
    identity.hardwareVersion = 201;
    identity.gprHardwareVersion = 202;
    identity.podHardwareVersion = 203;
    identity.podSoftwareVersion = {1, 2, 3};
    identity.softwareVersion = {4, 5, 6};
    identity.gprSoftwareVersion = {7, 8, 9};
    identity.detectorType = fwup::SABRECT;
    identity.serialNumber = "sentinel";
    identity.userVerificationCode = 77;
    identity.recordFilePath = "/nowhere";
    identity.name = "Sentinel";
    identity.speculative = true;
    identity.typeFromRecord = true;
    return identity;
}

// Turns an identity into one line, so that a failed QCOMPARE prints both identities in full. A
// field added to DetectorIdentity has to be added here and in sentinelIdentity(), or the failure
// tests will not notice when it changes.
QString describe(fwup::DetectorIdentity const &i)
{
    return QStringList{QString::number(i.hardwareVersion), QString::number(i.gprHardwareVersion),
                       QString::number(i.podHardwareVersion), fwup::version_to_string(i.podSoftwareVersion),
                       fwup::version_to_string(i.softwareVersion), fwup::version_to_string(i.gprSoftwareVersion),
                       QString::number(i.detectorType), i.serialNumber, QString::number(i.userVerificationCode),
                       i.recordFilePath, i.name, i.speculative ? "speculative" : "definite",
                       i.typeFromRecord ? "from the record" : "reported"}
        .join(" | ");
}

// A file that cannot be opened, does not parse or holds something other than an array gives an
// empty array. Callers therefore check the size before they look at an entry.
QJsonArray readRecords(QString const &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonArray();
    return QJsonDocument::fromJson(file.readAll()).array();
}

// Hands out one fixed password whatever product type is asked for. failures() uses it to get past
// the password lookup with a product type of another family.
class AnyProductGenerator : public fwup::TessalPasswordGenerator
{
public:
    explicit AnyProductGenerator(Bytes password)
        : m_password(std::move(password))
    {
    }
    std::vector<uint8_t> getOperatorPassword(tvsw::tessal::ProductTypeId const &) override { return m_password; }

private:
    Bytes m_password;
};


// Builds a reply frame: 0x82, the command id with its high byte first, then the payload. For
// example inf(35, {0x07}) gives 82 00 23 07.
Bytes inf(uint16_t id, Bytes const &payload)
{
    Bytes frame(3 + payload.size());
    frame[0] = 0x82;
    frame[1] = uint8_t(id >> 8);
    frame[2] = uint8_t(id);
    std::copy(payload.begin(), payload.end(), frame.begin() + 3);
    return frame;
}

// The replies of a boot loader whose operator is already logged in.
Bytes goodReply(uint16_t id)
{
    // Numbers in the payloads have their high byte first: 0x0024 is product type 36, which
    // failures_data() uses for a unit in its boot loader, and 0x0000002a is the verification code
    // 42. The hardware version and serial number match applicationDevice(), so
    // badlyBehavedDevice() can expect the same values. An id without a case gets an empty byte
    // vector.
    switch (id) {
    case 20: return inf(20, {0x00, 0x24, 0x00, 0x00, 0x00, 0x00});
    case 82: return inf(82, {0x01, 0x02, 0x00});
    case 35: return inf(35, {0x07});
    case 56: return inf(56, {0x00, 0x00, 0x00, 0x2a});
    case 17: return inf(17, Bytes(kSerial.begin(), kSerial.end()));
    default: return Bytes();
    }
}

// The ways the scripted device can answer. Apart from the first, each value is one departure from
// goodReply(), and badlyBehavedDevice_data() says whether identification should survive it.
enum class Script {
    WellBehaved,
    ShortProductType,
    ProductTypeInGetMode,
    ProductTypeAgainLater,
    OneStepLate,
    ShortSerialNumber,
    ReplyForAnotherCommand,
    HardwareVersionTwice,
    Silent,
    OnlyErrors,
};

// Returns a function that maps a request id to the frames sent back for it; an empty list means no
// reply at all.
ScriptedDeviceEndpoint::Respond script(Script kind)
{
    // Held through a shared pointer so that copies of the returned function keep one common memory
    // of the last request. The value 0 stands for no request so far.
    auto previous = std::make_shared<uint16_t>(0);
    return [kind, previous](uint16_t id, int) -> std::vector<Bytes> {
        switch (kind) {
        case Script::WellBehaved:
            return {goodReply(id)};
        case Script::ShortProductType:
            // One payload byte where the product type alone takes two.
            return {id == 20 ? inf(20, {0x00}) : goodReply(id)};
        case Script::ProductTypeInGetMode:
            // The payload of the good reply, but the frame begins with 0x02 instead of 0x82; the
            // id, 0x0014, is still 20.
            return {id == 20 ? Bytes{0x02, 0x00, 0x14, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00} : goodReply(id)};
        case Script::ProductTypeAgainLater:
            // Puts a second product type reply in front of the hardware version reply, long after
            // that question was settled.
            if (id == 35)
                return {goodReply(20), goodReply(35)};
            return {goodReply(id)};
        case Script::OneStepLate: {
            // The first request gets nothing, and each later one gets the reply to the request
            // before it. If 20 is sent twice, the second sending brings the answer to the first;
            // the request after that brings the reply to 20 once more.
            uint16_t const before = *previous;
            *previous = id;
            if (before == 0)
                return {};
            return {goodReply(before)};
        }
        case Script::ShortSerialNumber:
            // Eight bytes of serial number instead of sixteen.
            return {id == 17 ? inf(17, Bytes(8, 0x11)) : goodReply(id)};
        case Script::ReplyForAnotherCommand:
            // The frame is well formed but carries id 56, so it must not be taken for the answer
            // to request 17.
            return {id == 17 ? goodReply(56) : goodReply(id)};
        case Script::HardwareVersionTwice:
            // The second copy arrives when the first has already answered the request, and must do
            // no harm.
            if (id == 35)
                return {goodReply(35), goodReply(35)};
            return {goodReply(id)};
        case Script::Silent:
            return {};
        case Script::OnlyErrors:
            // An error frame, beginning with 0xc2, that names the id of the request it answers, so
            // it differs from silence.
            return {Bytes{0xc2, uint8_t(id >> 8), uint8_t(id), 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}};
        }
        // Reached just for a value outside the enum, as each case above returns.
        return {};
    };
}

} // namespace

// Makes the enum usable as a data column. It stands here because the macro cannot be used inside
// the unnamed namespace where Script is declared.
Q_DECLARE_METATYPE(Script)

class TestOrvanelDetectorIdentifier : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once, before the first test, for what all tests share: the folder, the
    // two device factories and the connection registry.
    void initTestCase();
    // Runs before each test function, and for a data-driven one before each row, so rows do not
    // inherit records, passwords or identifier state from each other.
    void init();
    // Runs after each test function or row, when the detectors that were local to it are already
    // gone.
    void cleanup();

    void applicationPathRequestOrderAndIdentity();
    void replyHoldingFrameLikeBytes();
    void featureBits_data();
    void featureBits();
    void bootLoaderPath_data();
    void bootLoaderPath();
    void applicationPathReplacesSpeculativeRecord();
    void bootLoaderUnitWithAnUnusableRecordIsAGuess_data();
    void bootLoaderUnitWithAnUnusableRecordIsAGuess();
    void bootLoaderIsNotedOnceWhileTheUnitStaysThere_data();
    void bootLoaderIsNotedOnceWhileTheUnitStaysThere();
    void failures_data();
    void failures();
    void noAnswerToProductType();
    void lateRepliesStillIdentify_data();
    void lateRepliesStillIdentify();
    void secondIdentificationOnSameIdentifier();
    void nestedIdentificationIsRefused();
    void badlyBehavedDevice_data();
    void badlyBehavedDevice();
    void stateNames();

private:
    // Places the detector at position at in the simulated factory and identifies it there. The
    // default position is the one the log lines call "SIM::0".
    bool identify(SimulatedDetector &detector, fwup::DetectorIdentity &identity, size_t at = 0);
    // The command ids of the latest identify() call, in sending order, repeats included.
    QList<int> sentIds() const;
    // Tells the clock driver what the identifier and the devices are waiting for.
    ClockDriver::Probe probe();

    // The factory, the identifier, the driver and the simulated detectors read this clock. It is
    // declared first among the members so that it is destroyed last.
    TestClock m_clock;
    QTemporaryDir m_dir;
    // Set anew by init(); its name carries the data tag of the running row.
    QString m_recordPath;
    // Operator passwords by product type, 35 and 36 among them. init() fills it with the passwords
    // it writes to the provisioning file, and the simulated detectors are given the same map, so
    // logins succeed unless a test changes one side.
    Passwords m_passwords;
    // Both factories are also in the connection registry. These pointers let the tests plug in
    // devices, set the script and read the counters.
    QSharedPointer<SimulatedDetectorFactory> m_factory;
    QSharedPointer<ScriptedDeviceFactory> m_scripted;
    std::unique_ptr<fwup::OrvanelDetectorIdentifier> m_identifier;
    // Declared after m_identifier, and so destroyed before it, because its probe calls into the
    // identifier.
    std::unique_ptr<ClockDriver> m_driver;
};

void TestOrvanelDetectorIdentifier::initTestCase()
{
    // Without a folder none of the record or provisioning files could be written, so the run stops
    // here.
    QVERIFY(m_dir.isValid());
    m_factory = QSharedPointer<SimulatedDetectorFactory>::create(m_clock);
    m_scripted = QSharedPointer<ScriptedDeviceFactory>::create();
    // Assigned, not appended, so that the registry holds these two factories and nothing else, and
    // no location can lead to real hardware.
    fwup::tessal_connection_mechanism_factory_registry() = {m_factory, m_scripted};
}

void TestOrvanelDetectorIdentifier::init()
{
    // The data tag with its spaces replaced goes into the name: row "recorded 600" gets
    // orvanel_index_recorded_600.json. Tests without data rows have no tag and share one name, so
    // the file left by an earlier test has to be removed first.
    m_recordPath = m_dir.filePath(QStringLiteral("orvanel_index_%1.json").arg(QTest::currentDataTag()).replace(' ', '_'));
    QFile::remove(m_recordPath);
    QString const provisioning = m_dir.filePath("provisioning.json");
    // Writes new passwords and keeps a copy in m_passwords. It has to come before the load, and
    // both are repeated for each row because failures() loads a missing file in their place.
    write_fresh_provisioning(provisioning, &m_passwords);
    fwup::Provisioning::instance().load(provisioning);
    // Replaces the whole list, which also drops the generator that failures() puts in front for
    // one of its rows.
    fwup::tessal_password_generator_registry() = {QSharedPointer<fwup::OrvanelTessalPasswordGenerator>::create()};
    m_factory->sent.clear();
    // A new identifier for each row, so that its last failure and its count of repeated failures
    // start afresh. It takes its time from the test clock.
    m_identifier = std::make_unique<fwup::OrvanelDetectorIdentifier>(m_recordPath, m_clock.function());
    // Comes after the identifier has been made, since the probe asks it for its next deadline.
    m_driver = std::make_unique<ClockDriver>(m_clock, probe());
}

void TestOrvanelDetectorIdentifier::cleanup()
{
    // The driver goes first: its probe uses m_identifier and walks the list of detectors, whose
    // pointers lead to locals of the test that has just returned.
    m_driver.reset();
    m_identifier.reset();
    // Drops those pointers so that the next test does not start with them.
    m_factory->detectors.clear();
}

bool TestOrvanelDetectorIdentifier::identify(SimulatedDetector &detector, fwup::DetectorIdentity &identity, size_t at)
{
    // The list is rebuilt for each call, with empty places before the detector. For at = 1 it
    // becomes {nullptr, &detector}, so nothing answers at position 0. This also unplugs the
    // detector of the previous call.
    m_factory->detectors.assign(at + 1, nullptr);
    m_factory->detectors[at] = &detector;
    // Lets sentIds() and the checks on sent see this identification alone, even when a test runs
    // several in a row.
    m_factory->sent.clear();
    return m_identifier->identifyDetector(SimulatedDetectorFactory::location(at), identity);
}

// The identifier's waits end on the test's clock, which moves on to their deadlines whenever nothing
// is on its way between the identifier and the device.
ClockDriver::Probe TestOrvanelDetectorIdentifier::probe()
{
    ClockDriver::Probe p;
    // The lambdas read the members when they are called, not when the probe is built, so they
    // follow the detectors that identify() swaps in.
    p.deadline = [this] { return m_identifier->nextDeadline(); };
    // The time at which a device will next do something, or nothing if no device has anything
    // pending.
    p.deviceEvent = [this] {
        std::optional<qint64> earliest;
        // A scripted reply that is waiting counts as due at once, so the clock is not moved past
        // it.
        if (m_scripted->counters.waiting > 0)
            earliest = m_clock.now();
        // Keeps the earliest time: with events at 300 and 250 the result is 250. Empty places in
        // the list, left by identify(), are skipped.
        for (SimulatedDetector *detector : m_factory->detectors) {
            if (!detector)
                continue;
            std::optional<int64_t> const at = detector->nextEventAt();
            if (at && (!earliest || *at < *earliest))
                earliest = qint64(*at);
        }
        return earliest;
    };
    // A snapshot of the traffic on both factories. Two equal pictures mean that none of these
    // counters changed in between.
    p.picture = [this] {
        return QVector<qint64>{m_factory->counters.traffic, m_factory->counters.open, qint64(m_factory->sent.size()),
                               m_scripted->counters.traffic, m_scripted->counters.open};
    };
    // Read counts of the factories that have an open connection. The list is empty when nothing is
    // open, and a closed factory adds no entry that could never move.
    p.pumps = [this] {
        QVector<qint64> reads;
        if (m_factory->counters.open > 0)
            reads << m_factory->counters.reads;
        if (m_scripted->counters.open > 0)
            reads << m_scripted->counters.reads;
        return reads;
    };
    return p;
}

// Leaves out the mode and the time of each command. A request that was sent again appears again,
// so {20, 20, 20} means three attempts at one question.
QList<int> TestOrvanelDetectorIdentifier::sentIds() const
{
    QList<int> ids;
    for (SentCommand const &c : m_factory->sent)
        ids << c.id;
    return ids;
}

void TestOrvanelDetectorIdentifier::applicationPathRequestOrderAndIdentity()
{
    SimulatedDetector detector(applicationDevice(), m_passwords, 0, m_clock.function());
    fwup::DetectorIdentity identity;
    // The identification of this family does not ask for these two versions. They are set
    // beforehand to show that a success leaves them as they were.
    identity.gprHardwareVersion = 5;
    identity.podHardwareVersion = 6;

    QVERIFY(identify(detector, identity));

    // Product type, then login status, session and login (82, 81, 80), then feature unlocks,
    // hardware version, verification code, serial number and software version. The login has to
    // come before what follows it, and an id that appeared twice would mean a needless repeat.
    QCOMPARE(sentIds(), (QList<int>{20, 82, 81, 80, 75, 35, 56, 17, 3}));
    // The login itself, command 80, goes out in mode 1; the other requests go in mode 0.
    for (SentCommand const &c : m_factory->sent)
        QCOMPARE(c.mode, c.id == 80 ? 1 : 0);
    // Entries 3 and 4 are the login (80) and the feature request (75). More than two seconds of
    // test clock time must lie between them.
    qint64 const pause = m_factory->sent[4].atMs - m_factory->sent[3].atMs;
    QVERIFY2(pause >= 2001, qPrintable(QStringLiteral("feature request %1 ms after the login").arg(pause)));

    QCOMPARE(identity.detectorType, fwup::ORVANEL600);
    QCOMPARE(identity.hardwareVersion, quint8(7));
    QCOMPARE(fwup::version_to_string(identity.softwareVersion), QStringLiteral("3.1.3"));
    QCOMPARE(identity.serialNumber, kSerialText);
    QCOMPARE(identity.userVerificationCode, quint32(42));
    QCOMPARE(identity.name, QStringLiteral("ORVANEL 600"));
    QCOMPARE(identity.recordFilePath, m_recordPath);
    QVERIFY(!identity.speculative);
    // The feature bits told the type here, so the record was not consulted for it.
    QVERIFY(!identity.typeFromRecord);
    QCOMPARE(identity.gprHardwareVersion, quint8(5));
    QCOMPARE(identity.podHardwareVersion, quint8(6));

    QJsonArray const records = readRecords(m_recordPath);
    QCOMPARE(records.size(), 1);
    // The whole entry is compared, so an extra key would fail too. The verification code is stored
    // as text padded to five digits: 42 becomes "00042".
    QCOMPARE(records[0].toObject(), (QJsonObject{{"serialNumber", kSerialText},
                                                 {"detectorType", "orvanel600"},
                                                 {"userVerificationCode", "00042"}}));
}

// A reply whose payload holds a whole frame's worth of bytes (0x7E and five bytes that read as an empty
// frame) is still the reply: each request goes once.
void TestOrvanelDetectorIdentifier::replyHoldingFrameLikeBytes()
{
    DetectorConfig config = applicationDevice();
    // The first 0x7E is followed by five zero bytes, the embedded empty frame. The other two have
    // three zeros after them, so they look like frames that have only begun when the next 0x7E or
    // the end of the serial number comes.
    config.serialNumber = {0x11, 0x7E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x22, 0x7E, 0x00, 0x00, 0x00, 0x7E, 0x00, 0x00, 0x00};
    SimulatedDetector detector(config, m_passwords, 0, m_clock.function());
    fwup::DetectorIdentity identity;

    QVERIFY(identify(detector, identity));

    // The same nine requests as for an ordinary serial number, none of them repeated.
    QCOMPARE(sentIds(), (QList<int>{20, 82, 81, 80, 75, 35, 56, 17, 3}));
    // The text is split into two literals that the compiler joins; the split falls in the middle
    // of byte 0x22.
    QCOMPARE(identity.serialNumber, QStringLiteral("117e00000000002" "27e0000007e000000"));
}

// Going by the rows, 0x020 and 0x040 are the hardware bits of the 600 and the 800, 0x400 and 0x800
// their software bits, and 0x100 and 0x200 mark engineering and field testing. The expected
// results fit a bit counting when it is set in both masks.
void TestOrvanelDetectorIdentifier::featureBits_data()
{
    QTest::addColumn<quint32>("maskA");
    QTest::addColumn<quint32>("maskB");
    QTest::addColumn<bool>("deviceRefusesReset"); // a unit that stays to answer after the reset request
    QTest::addColumn<bool>("expected");
    QTest::addColumn<fwup::DetectorType>("type");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("resets");

    // 0x420 is 0x400 + 0x020, so software and hardware both say 600 and no reset is needed.
    QTest::newRow("definite 600") << 0x420u << 0x420u << false << true << fwup::ORVANEL600 << "3.1.3" << 0;
    QTest::newRow("definite 800") << 0x840u << 0x840u << false << true << fwup::ORVANEL800 << "3.1.3" << 0;
    QTest::newRow("engineering testing 600") << 0x120u << 0x120u << false << true << fwup::ORVANEL600 << "3.1.3" << 0;
    // 0x160 holds both hardware bits and the engineering bit, and gives an 800. Without a testing
    // bit, both hardware bits together are an error, as in the row with 0xc60.
    QTest::newRow("engineering testing 800 whatever the hardware bits")
        << 0x160u << 0x160u << false << true << fwup::ORVANEL800 << "3.1.3" << 0;
    QTest::newRow("field testing 600") << 0x220u << 0x220u << false << true << fwup::ORVANEL600 << "3.1.3" << 0;
    QTest::newRow("field testing 800") << 0x240u << 0x240u << false << true << fwup::ORVANEL800 << "3.1.3" << 0;
    // 0x820 is the hardware bit of the 600 with the software bit of the 800. The identifier asks
    // for one reset; the unit refuses and stays, so its type is taken from the hardware bit and
    // its version is left at 0.0.0.
    QTest::newRow("600 hardware, other software")
        << 0x820u << 0x820u << true << true << fwup::ORVANEL600 << "0.0.0" << 1;
    QTest::newRow("800 hardware, other software")
        << 0x440u << 0x440u << true << true << fwup::ORVANEL800 << "0.0.0" << 1;
    // With no software bit the unit is asked to reset as well. This one obeys and is gone, so the
    // identification fails after that one request.
    QTest::newRow("mismatch with a unit that really restarts")
        << 0x20u << 0x20u << false << false << fwup::NONE << "" << 1;
    // Without a hardware bit there is no telling which model it is, so it fails without asking for
    // a reset.
    QTest::newRow("no hardware bits") << 0x400u << 0x400u << false << false << fwup::NONE << "" << 0;
    QTest::newRow("both hardware bits") << 0xc60u << 0xc60u << false << false << fwup::NONE << "" << 0;
    // The masks share just 0x020, so this is treated as hardware without matching software: one
    // reset, then a 600 with version 0.0.0.
    QTest::newRow("software bit in one mask only") << 0x420u << 0x020u << true << true << fwup::ORVANEL600 << "0.0.0" << 1;
    // The masks share 0x840, a definite 800; the testing bit in the first mask alone changes
    // nothing.
    QTest::newRow("testing bit in one mask only") << 0x940u << 0x840u << false << true << fwup::ORVANEL800 << "3.1.3" << 0;
    // The masks share 0x400, which leaves no hardware bit, hence a failure without a reset.
    QTest::newRow("hardware bit in one mask only") << 0x420u << 0x400u << false << false << fwup::NONE << "" << 0;
}

void TestOrvanelDetectorIdentifier::featureBits()
{
    QFETCH(quint32, maskA);
    QFETCH(quint32, maskB);
    QFETCH(bool, deviceRefusesReset);
    QFETCH(bool, expected);
    QFETCH(fwup::DetectorType, type);
    QFETCH(QString, version);
    QFETCH(int, resets);

    DetectorConfig config = applicationDevice();
    config.maskA = maskA;
    config.maskB = maskB;
    // Command 19 is the reset request. Answered with an error, it leaves the unit running, so the
    // identification can go on.
    if (deviceRefusesReset)
        config.faults.push_back(fault(FaultConfig::Kind::ErrReply, 19));
    SimulatedDetector detector(config, m_passwords, 0, m_clock.function());
    fwup::DetectorIdentity identity = sentinelIdentity();

    QCOMPARE(identify(detector, identity), expected);

    // Checked before the early return below, so that the failing rows have their reset count
    // verified too.
    QCOMPARE(detector.commandCount(19, 1), resets);
    if (!expected) {
        QCOMPARE(describe(identity), describe(sentinelIdentity()));
        return;
    }
    QCOMPARE(identity.detectorType, type);
    QCOMPARE(fwup::version_to_string(identity.softwareVersion), version);
    QVERIFY(!identity.speculative);
    QVERIFY(!identity.typeFromRecord);
    // The record must hold the definite name of the type, not a speculative one, since the unit
    // ran its application.
    QCOMPARE(fwup::find_detector_name_by_serial_number(m_recordPath, kSerialText),
             fwup::detector_name_for_detector_type(type));
}

// A unit in its boot loader does not tell its model, so the record decides. The rows pair what the
// record says beforehand with the resulting type, name and record.
void TestOrvanelDetectorIdentifier::bootLoaderPath_data()
{
    QTest::addColumn<QString>("recorded"); // empty: no record of the serial number
    QTest::addColumn<bool>("expected");
    QTest::addColumn<fwup::DetectorType>("type");
    QTest::addColumn<bool>("speculative");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("recordAfter");

    // With no record the unit is taken for a 600 as a guess: the name goes without a number, and
    // the record gets a speculative entry.
    QTest::newRow("unknown serial number") << "" << true << fwup::ORVANEL600 << true << "ORVANEL"
                                           << "speculativeOrvanel600";
    QTest::newRow("recorded 600") << "orvanel600" << true << fwup::ORVANEL600 << false << "ORVANEL 600"
                                  << "orvanel600";
    // Finding the same guess in the record again does not make it definite.
    QTest::newRow("recorded speculative 600") << "speculativeOrvanel600" << true << fwup::ORVANEL600 << true
                                              << "ORVANEL" << "speculativeOrvanel600";
    QTest::newRow("recorded 800") << "orvanel800" << true << fwup::ORVANEL800 << false << "ORVANEL 800"
                                  << "orvanel800";
    QTest::newRow("recorded speculative 800") << "speculativeOrvanel800" << true << fwup::ORVANEL800 << true
                                              << "ORVANEL" << "speculativeOrvanel800";
    // A record of another family ends the identification and must stay as it was. The type,
    // speculative and name columns are not looked at in this row, as the test returns before
    // comparing them.
    QTest::newRow("recorded as another model") << "krv3030" << false << fwup::NONE << false << "" << "krv3030";
}

void TestOrvanelDetectorIdentifier::bootLoaderPath()
{
    QFETCH(QString, recorded);
    QFETCH(bool, expected);
    QFETCH(fwup::DetectorType, type);
    QFETCH(bool, speculative);
    QFETCH(QString, name);
    QFETCH(QString, recordAfter);

    // A second unit in the same file, recorded as an 800. It shows that the lookup goes by serial
    // number and that writing one entry leaves the other alone.
    QString const otherSerial = QStringLiteral("ffeeddccbbaa99887766554433221100");
    fwup::update_detector_serial_number_and_name(m_recordPath, otherSerial, "00001", "orvanel800");
    if (!recorded.isEmpty())
        fwup::update_detector_serial_number_and_name(m_recordPath, kSerialText, "00042", recorded);

    SimulatedDetector detector(bootLoaderDevice(), m_passwords, 0, m_clock.function());
    fwup::DetectorIdentity identity = sentinelIdentity();
    MessageCapture log;

    QCOMPARE(identify(detector, identity), expected);

    // Compared with a unit in its application, the feature request (75) and the software version
    // request (3) are missing. The list is the same when the record names another model, since the
    // serial number has to be known before the record can be searched.
    QCOMPARE(sentIds(), (QList<int>{20, 82, 81, 80, 35, 56, 17}));
    QCOMPARE(fwup::find_detector_name_by_serial_number(m_recordPath, kSerialText), recordAfter);
    QCOMPARE(fwup::find_detector_name_by_serial_number(m_recordPath, otherSerial), QStringLiteral("orvanel800"));
    if (!expected) {
        QVERIFY(log.lines().contains("Device that looks like an ORVANEL is recorded as some other model"));
        QCOMPARE(describe(identity), describe(sentinelIdentity()));
        return;
    }
    QCOMPARE(identity.detectorType, type);
    QCOMPARE(identity.speculative, speculative);
    // True for an unknown serial number too: the flag says that the unit itself did not report the
    // type, even where the type is the guess just written to the record.
    QVERIFY(identity.typeFromRecord);
    QCOMPARE(identity.name, name);
    // The sentinel had 4.5.6 here, so this shows that the version is cleared, not left over.
    QCOMPARE(fwup::version_to_string(identity.softwareVersion), QStringLiteral("0.0.0"));
    QCOMPARE(identity.hardwareVersion, quint8(7));
    QCOMPARE(identity.serialNumber, kSerialText);
    QCOMPARE(identity.userVerificationCode, quint32(42));
    if (recorded.isEmpty()) {
        QJsonArray const records = readRecords(m_recordPath);
        // The new entry comes after the other unit's, hence index 1.
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[1].toObject().value("userVerificationCode").toString(), QStringLiteral("00042"));
    }
}

void TestOrvanelDetectorIdentifier::applicationPathReplacesSpeculativeRecord()
{
    // The guess made in the boot loader was a 600, but the unit turns out to be an 800.
    fwup::update_detector_serial_number_and_name(m_recordPath, kSerialText, "00042", "speculativeOrvanel600");
    DetectorConfig config = applicationDevice();
    // The same value as the "definite 800" row of featureBits_data().
    config.maskA = config.maskB = 0x840;
    SimulatedDetector detector(config, m_passwords, 0, m_clock.function());
    fwup::DetectorIdentity identity;

    QVERIFY(identify(detector, identity));

    QCOMPARE(identity.detectorType, fwup::ORVANEL800);
    QVERIFY(!identity.speculative);
    QJsonArray const records = readRecords(m_recordPath);
    // One entry: the guess has been replaced, not joined by a second entry for the same serial
    // number.
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].toObject().value("detectorType").toString(), QStringLiteral("orvanel800"));
}

void TestOrvanelDetectorIdentifier::bootLoaderUnitWithAnUnusableRecordIsAGuess_data()
{
    // The unit is recorded as an 800, so type 800 in a row means that its entry could still be
    // read from the damaged file, and type 600 that the identifier fell back on its guess.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<fwup::DetectorType>("type");
    QTest::addColumn<QString>("problem"); // how the reason in the warning begins

    QTest::newRow("cut short by three bytes, its entry readable") << "cut" << fwup::ORVANEL800
                                                                  << "it does not parse: unterminated array";
    QTest::newRow("cut inside its entry") << "cut inside" << fwup::ORVANEL600 << "it does not parse: unterminated string";
    QTest::newRow("a zero byte in its entry") << "zero" << fwup::ORVANEL600 << "it holds a zero byte at offset";
    QTest::newRow("an object instead of a list") << "object" << fwup::ORVANEL600 << "it is not a JSON array";
    QTest::newRow("trailing bytes") << "trailing" << fwup::ORVANEL800
                                    << "it does not parse: garbage at the end of the document";
    // The file behind the link is sound and says 800, yet the expected type is 600: the link is
    // not followed.
    QTest::newRow("a link to a record elsewhere") << "link" << fwup::ORVANEL600 << "a symbolic link";
    QTest::newRow("a folder in its place") << "folder" << fwup::ORVANEL600 << "a folder";
}

// An Orvanel 800 in its boot loader, recorded as one: where the record cannot be used whole, the type
// it is taken for is said to be a guess, at warning level, whichever type that is; the identity is
// still the record's (or the speculative 600), as with a sound record.
void TestOrvanelDetectorIdentifier::bootLoaderUnitWithAnUnusableRecordIsAGuess()
{
    QFETCH(QString, kind);
    QFETCH(fwup::DetectorType, type);
    QFETCH(QString, problem);

    QString const otherSerial = QStringLiteral("ffeeddccbbaa99887766554433221100");
    QJsonObject const other{{"serialNumber", otherSerial}, {"detectorType", "orvanel600"}, {"userVerificationCode", "00001"}};
    QJsonObject const unit{{"serialNumber", kSerialText}, {"detectorType", "orvanel800"}, {"userVerificationCode", "00042"}};
    // The unit's entry comes last, so that cutting the end of the file damages it and leaves the
    // other entry whole.
    QByteArray const sound = QJsonDocument(QJsonArray{other, unit}).toJson();
    // Four characters into the unit's serial number, just after "0a1b".
    int const inUnit = sound.indexOf(kSerialText.toLatin1()) + 4;
    QByteArray content;
    // Taking three bytes off removes the closing bracket and the line breaks around it, so both
    // entries stay whole. Cutting at inUnit instead ends the file inside the serial number string,
    // and the zero byte overwrites the character "2" there. The trailing case adds a second
    // bracket after a complete document.
    if (kind == "cut")
        content = sound.left(sound.size() - 3);
    else if (kind == "cut inside")
        content = sound.left(inUnit);
    else if (kind == "zero")
        content = QByteArray(sound).replace(inUnit, 1, QByteArray(1, '\0'));
    else if (kind == "object")
        content = QJsonDocument(unit).toJson();
    else if (kind == "trailing")
        content = sound + "\n]";
    QString const elsewhere = m_dir.filePath("elsewhere.json");
    // In the link and folder cases content stays empty and unused; what matters is the kind of
    // thing found at the record's path.
    if (kind == "link") {
        QVERIFY(write_file(elsewhere, sound));
        QVERIFY(make_symbolic_link(elsewhere, m_recordPath));
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(m_recordPath));
    } else {
        QVERIFY(write_file(m_recordPath, content));
    }

    SimulatedDetector detector(bootLoaderDevice(), m_passwords, 0, m_clock.function());
    fwup::DetectorIdentity identity;
    MessageCapture log;
    QVERIFY(identify(detector, identity));

    QCOMPARE(identity.detectorType, type);
    QVERIFY(identity.typeFromRecord);
    // A 600 can come just from the guess here, because the unit is recorded as an 800.
    QCOMPARE(identity.speculative, type == fwup::ORVANEL600);
    // The beginning of the expected line, up to the start of the reason. The rest, such as the
    // offset of the zero byte, is left open except for the closing bracket.
    QString const noted = "Detector \"" + kSerialText + "\" at \"SIM::0\" is running its boot loader; taken for an "
                          + fwup::detector_type_to_string(type) + " (a guess: the serial-number record \"" + m_recordPath
                          + "\" cannot be used whole - " + problem;
    QStringList const warned = log.linesOf(QtWarningMsg).filter("is running its boot loader");
    QCOMPARE(warned.size(), 1);
    QVERIFY2(warned.first().startsWith(noted) && warned.first().endsWith(")"), qPrintable(warned.first()));
    // The warning takes the place of the usual information line; the two must not both appear.
    QCOMPARE(log.linesOf(QtInfoMsg).filter("is running its boot loader"), QStringList());

    // What was damaged is kept as it was once something new is written; a link, a folder and what a
    // link leads to are left alone.
    if (kind == "link") {
        QCOMPARE(QFileInfo(m_recordPath).symLinkTarget(), elsewhere);
        QCOMPARE(read_file(elsewhere), sound);
    } else if (kind == "folder") {
        QVERIFY(QFileInfo(m_recordPath).isDir());
    } else if (type == fwup::ORVANEL800) {
        // The entry could be read and already says 800, so nothing had to be written and the
        // damaged file is still in place, byte for byte.
        QCOMPARE(read_file(m_recordPath), content);
    } else {
        // Writing the guess moved the damaged content to a file beside the record, so nothing that
        // was in it is lost.
        QCOMPARE(read_file(m_recordPath + ".unreadable-1"), content);
        QJsonArray const records = readRecords(m_recordPath);
        QVERIFY(!records.isEmpty());
        QCOMPARE(records.last().toObject().value("detectorType").toString(), QStringLiteral("speculativeOrvanel600"));
        // The other unit's entry is carried over into the new file from the damaged list. In the
        // object case the file held just this unit, so there was no such entry to carry over.
        QCOMPARE(records.first().toObject() == other, kind != "object");
    }
}

// Over HID a unit's location names its mode's product id: back in its application it is found at
// another location than in its boot loader.
void TestOrvanelDetectorIdentifier::bootLoaderIsNotedOnceWhileTheUnitStaysThere_data()
{
    // Position of the unit while it runs its application; the boot loader is at position 0 in both
    // rows.
    QTest::addColumn<int>("applicationAt");
    QTest::newRow("application at the boot loader's location") << 0;
    QTest::newRow("application at another location") << 1;
}

void TestOrvanelDetectorIdentifier::bootLoaderIsNotedOnceWhileTheUnitStaysThere()
{
    QFETCH(int, applicationAt);
    // Two simulated devices with one serial number play the same unit in its two modes.
    SimulatedDetector loader(bootLoaderDevice(), m_passwords, 0, m_clock.function());
    SimulatedDetector application(applicationDevice(), m_passwords, 0, m_clock.function());
    fwup::DetectorIdentity identity;
    MessageCapture log;
    QString const guessed = "Detector \"" + kSerialText
                            + "\" at \"SIM::0\" is running its boot loader; taken for an ORVANEL600 (a guess, until it "
                              "has run its application)";
    // The visit in its application leaves a definite record, so the second note says that the type
    // comes from the record and no longer calls it a guess.
    QString const recorded = "Detector \"" + kSerialText
                             + "\" at \"SIM::0\" is running its boot loader; taken for an ORVANEL600 as the "
                               "serial-number record has it";

    // Two identifications in a row in the boot loader must give one note.
    QVERIFY(identify(loader, identity));
    QVERIFY(identify(loader, identity));
    QCOMPARE(log.linesOf(QtInfoMsg), QStringList{guessed});

    // Found in its application in between, it is noted again when back in its boot loader.
    QVERIFY(identify(application, identity, size_t(applicationAt)));
    QVERIFY(identify(loader, identity));
    QVERIFY(identify(loader, identity));
    // Still two notes after five identifications: the visit in the application adds none itself,
    // but lets the boot loader be noted once more. In the second row that visit is at another
    // location, so forgetting the unit by location alone would not be enough.
    QCOMPARE(log.linesOf(QtInfoMsg), (QStringList{guessed, recorded}));
}

void TestOrvanelDetectorIdentifier::failures_data()
{
    QTest::addColumn<bool>("inBootLoader");
    QTest::addColumn<int>("productType");
    QTest::addColumn<int>("fault"); // a FaultConfig::Kind, or -1 for none
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("passwordSource"); // 0 provisioned, 1 none, 2 the device expects others, 3 any product
    QTest::addColumn<QString>("reason");     // how lastFailure() begins
    QTest::addColumn<bool>("loginRefused");
    QTest::addColumn<bool>("askAgainLater");
    // The warning that the same failure, three times in a row, gives once; none when empty. A unit that
    // does not answer may still be starting: its warning waits for the second failure.
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("onlyWhenRepeated");
    // How often the login status was asked for in the first identification: 0 means it ended
    // before the login, 3 that each attempt went unanswered.
    QTest::addColumn<int>("statusRequests");

    int const noReply = int(FaultConfig::Kind::NoReply);
    int const errReply = int(FaultConfig::Kind::ErrReply);
    int const unplug = int(FaultConfig::Kind::Unplug);
    QString const retries = QStringLiteral("Command retry exceeded, giving up: ");

    // With no password for type 50 the identifier gives up before it sends any login request.
    QTest::newRow("product type of another family")
        << false << 50 << -1 << -1 << 0 << "no operator password for product type 50" << false << true
        << "Detector at \"SIM::0\" reports product type 50 (" << false << 0;
    // With a password at hand the login does start, hence one status request; the unit is then
    // turned down for its product type.
    QTest::newRow("another family with a password")
        << false << 50 << -1 << -1 << 3 << "product type 50" << false << true
        << "Talking to non orvanel device: Detector at \"SIM::0\" reports product type 50 (" << false << 1;
    QTest::newRow("no password provisioned")
        << false << 35 << -1 << -1 << 1 << "no operator password for product type 35" << false << true
        << "Detector at \"SIM::0\" reports product type 35 (Tarnwick Control Box), for which there is no operator "
           "password"
        << false << 0;
    // The device has other passwords than the provisioning file, so the login runs its course and
    // is refused.
    QTest::newRow("password refused")
        << false << 35 << -1 << -1 << 2 << "the detector refused the operator password of the provisioning file" << true
        << true << "Detector at \"SIM::0\" refused the operator password of the provisioning file \"" << false << 1;
    // An error reply to the session request counts as a refused login as well, although no
    // password was sent yet.
    QTest::newRow("login session refused")
        << false << 35 << errReply << 81 << 0 << "the detector refused the login session request (command 81) with ERR status 1"
        << true << true << "Identification failed: the login was refused: the detector refused the login session request" << false
        << 1;
    // Silence is not a refusal: loginRefused stays false, and the warning waits until the failure
    // repeats.
    QTest::newRow("login status never answered")
        << false << 35 << noReply << 82 << 0 << "no answer to the login status request (command 82), sent 3 times" << false
        << false << retries + "no answer to the login status request (command 82), sent 3 times - detector at \"SIM::0\"" << true
        << 3;
    // Product type 36, a unit in its boot loader, which is logged in to before the hardware
    // version is asked for.
    QTest::newRow("hardware version never answered")
        << true << 36 << noReply << 35 << 0 << "no answer to the hardware version request (command 35)" << false
        << false << retries + "no answer to the hardware version request" << true << 1;
    QTest::newRow("serial number always refused")
        << true << 36 << errReply << 17 << 0 << "the detector refused the serial number request (command 17) with ERR status 1"
        << false << false << "Identification failed: the detector refused the serial number request (command 17)" << false << 1;
    QTest::newRow("software version always refused")
        << false << 35 << errReply << 3 << 0 << "the detector refused the software version request (command 3)" << false
        << false << "Identification failed: the detector refused the software version request" << false << 1;
    // Gone, it fails the next time at the first request: not the same failure again.
    QTest::newRow("unplugged at the feature request")
        << false << 35 << unplug << 75 << 0 << "no answer to the feature unlocks request (command 75)" << false << false
        << QString() << true << 1;
}

void TestOrvanelDetectorIdentifier::failures()
{
    QFETCH(bool, inBootLoader);
    QFETCH(int, productType);
    QFETCH(int, fault);
    QFETCH(int, command);
    QFETCH(int, passwordSource);
    QFETCH(QString, reason);
    QFETCH(bool, loginRefused);
    QFETCH(bool, askAgainLater);
    QFETCH(QString, warning);
    QFETCH(bool, onlyWhenRepeated);
    QFETCH(int, statusRequests);

    DetectorConfig config = inBootLoader ? bootLoaderDevice() : applicationDevice();
    // The simulator keeps a product type for each mode; the one for the mode the unit starts in
    // has to be set.
    if (inBootLoader)
        config.bootloaderProductType = uint16_t(productType);
    else
        config.applicationProductType = uint16_t(productType);
    // The fetched variable named fault hides the helper function, which is why the helper is
    // called as ::fault. A value of -1 adds no fault.
    if (fault >= 0)
        config.faults.push_back(::fault(FaultConfig::Kind(fault), command));

    // A copy for the device, so that its passwords can be made to differ from those the identifier
    // gets from the provisioning.
    Passwords devicePasswords = m_passwords;
    // Loading a file that does not exist leaves the provisioning without operator passwords.
    // init() loads a good one again for the next row.
    if (passwordSource == 1)
        fwup::Provisioning::instance().load(m_dir.filePath("missing.json"));
    if (passwordSource == 2)
        devicePasswords = {{35, random_bytes(20)}, {36, random_bytes(24)}};
    // The device and the generator get the same random password, so the login is not what fails.
    // The generator goes in front of the one that init() registered.
    if (passwordSource == 3) {
        Bytes const any = random_bytes(20);
        devicePasswords[uint16_t(productType)] = any;
        fwup::tessal_password_generator_registry().prepend(QSharedPointer<AnyProductGenerator>::create(any));
    }
    SimulatedDetector detector(config, devicePasswords, 0, m_clock.function());
    fwup::DetectorIdentity identity = sentinelIdentity();
    MessageCapture log;
    // Counts the warnings that begin as the row expects, at the moment it is called. It holds
    // references, so lines logged later are counted by the next call.
    auto const warned = [&log, &warning] {
        QStringList const lines = log.linesOf(QtWarningMsg);
        return int(std::count_if(lines.begin(), lines.end(), [&](QString const &line) { return line.startsWith(warning); }));
    };

    QVERIFY(!identify(detector, identity));

    QVERIFY2(m_identifier->lastFailure().reason.startsWith(reason), qPrintable(m_identifier->lastFailure().reason));
    QCOMPARE(m_identifier->lastFailure().loginRefused, loginRefused);
    QCOMPARE(m_identifier->lastFailure().askAgainLater, askAgainLater);
    // Compared before the repeats below, which would add to the count.
    QCOMPARE(detector.commandCount(82), statusRequests);
    QCOMPARE(describe(identity), describe(sentinelIdentity()));
    if (!warning.isEmpty()) {
        // After the first failure there is no warning yet if the row says it needs a repeat, and
        // one otherwise. After two more failures there must be exactly one in both cases.
        QVERIFY2(warned() == (onlyWhenRepeated ? 0 : 1), qPrintable(log.linesOf(QtWarningMsg).join('\n')));
        QVERIFY(!identify(detector, identity));
        QVERIFY(!identify(detector, identity));
        QVERIFY2(warned() == 1, qPrintable(log.linesOf(QtWarningMsg).join('\n')));
    }
    // Searches all captured lines, whatever their level, for the provisioned passwords in hex, in
    // upper or lower case.
    for (QString const &secret : {to_hex(m_passwords.at(35)), to_hex(m_passwords.at(36))})
        for (QString const &line : log.lines())
            QVERIFY2(!line.contains(secret, Qt::CaseInsensitive), "a log line carries a password");
}

void TestOrvanelDetectorIdentifier::noAnswerToProductType()
{
    DetectorConfig config = applicationDevice();
    config.faults.push_back(fault(FaultConfig::Kind::NoReply, 20));
    SimulatedDetector detector(config, m_passwords, 0, m_clock.function());
    fwup::DetectorIdentity identity = sentinelIdentity();
    MessageCapture log;
    // Read from the test clock, which the driver advances, so the check below does not depend on
    // how fast the test runs.
    qint64 const startedAt = m_clock.now();

    QVERIFY(!identify(detector, identity));

    // Three sendings, each with its own wait of 250 ms, come to at least 750 ms.
    QVERIFY(m_clock.now() - startedAt >= 3 * 250);
    // After the third attempt nothing else is sent; in particular there is no login.
    QCOMPARE(sentIds(), (QList<int>{20, 20, 20}));
    QCOMPARE(m_identifier->lastFailure().reason,
             QStringLiteral("no answer to the product type request (command 20), sent 3 times"));
    QCOMPARE(describe(identity), describe(sentinelIdentity()));
}

void TestOrvanelDetectorIdentifier::lateRepliesStillIdentify_data()
{
    QTest::addColumn<QString>("device"); // the simulator's JSON form of a device
    QTest::addColumn<bool>("inBootLoader");

    // Pieces of JSON that are put into a device description. The delays given in numbers, 300 and
    // 320 ms, are longer than the 250 ms wait for a reply; the other rows leave the delay to the
    // simulator.
    QStringList const late = {R"("replyDelayMs": 300)",
                              R"("faults": [{"fault": "lateReply", "command": 81, "durationMs": 320}])",
                              R"("faults": [{"fault": "lateReply", "command": 20}])",
                              R"("faults": [{"fault": "lateReply", "command": 82}])",
                              R"("faults": [{"fault": "lateReply", "command": 80}])",
                              R"("faults": [{"fault": "lateReply", "command": 35}])",
                              R"("faults": [{"fault": "lateReply", "command": 17}])"};
    // Goes with the list above by position, so an entry added to one needs its name in the other.
    QStringList const names = {"every reply 300 ms late",       "one session reply 320 ms late",
                               "one product-type reply late",   "one login-status reply late",
                               "one login reply late",          "one hardware-version reply late",
                               "one serial-number reply late"};
    // Each delay is tried in both modes. The first one in the boot loader becomes {"replyDelayMs":
    // 300, "mode": "bootloader"}; without a mode the unit runs its application.
    for (int i = 0; i < late.size(); ++i) {
        for (bool const loader : {false, true}) {
            QTest::addRow("%s, %s", qPrintable(names[i]), loader ? "boot loader" : "application")
                << QString("{%1%2}").arg(late[i], loader ? R"(, "mode": "bootloader")" : "") << loader;
        }
    }
}

// A reply that comes after the 250 ms wait for it is still the unit's answer: the unit is identified,
// and nothing blames the operator password.
void TestOrvanelDetectorIdentifier::lateRepliesStillIdentify()
{
    QFETCH(QString, device);
    QFETCH(bool, inBootLoader);

    detector_sim::SimConfiguration sim;
    QString error;
    // Going through the simulator's own JSON reader gives these devices its usual settings. A
    // description it rejects fails here with its error text.
    QVERIFY2(detector_sim::SimConfiguration::fromJson(QString(R"({"devices": [%1]})").arg(device).toUtf8(),
                                                      m_dir.path(), sim, error),
             qPrintable(error));
    DetectorConfig config = sim.devices.at(0);
    // The description names no serial number, so the known one is filled in for the comparison
    // below.
    config.serialNumber = kSerial;
    SimulatedDetector detector(config, m_passwords, 0, m_clock.function());
    fwup::DetectorIdentity identity;
    MessageCapture log;

    QVERIFY2(identify(detector, identity), qPrintable(m_identifier->lastFailure().reason + '\n' + log.lines().join('\n')));

    QCOMPARE(identity.serialNumber, kSerialText);
    QCOMPARE(identity.detectorType, fwup::ORVANEL600);
    // In the boot loader the software version is not asked for, so it stays at 0.0.0.
    QCOMPARE(fwup::version_to_string(identity.softwareVersion), inBootLoader ? "0.0.0" : "3.1.3");
    QVERIFY(detector.loggedIn());
    // A late reply must not lead to a warning, since the unit did answer and was identified.
    QVERIFY2(log.linesOf(QtWarningMsg).isEmpty(), qPrintable(log.linesOf(QtWarningMsg).join('\n')));
}

void TestOrvanelDetectorIdentifier::secondIdentificationOnSameIdentifier()
{
    // One identifier serves every identification; a failed one must not spoil the next.
    DetectorConfig config = bootLoaderDevice();
    // The fault lasts for three requests. The first identification uses them up on its three
    // attempts, so the second one gets its serial number.
    config.faults.push_back(fault(FaultConfig::Kind::NoReply, 17, 3));
    SimulatedDetector detector(config, m_passwords, 0, m_clock.function());
    fwup::DetectorIdentity identity = sentinelIdentity();
    QVERIFY(!identify(detector, identity));

    QVERIFY(identify(detector, identity));
    QCOMPARE(identity.serialNumber, kSerialText);
    QCOMPARE(identity.detectorType, fwup::ORVANEL600);
    // No detector is plugged in at that location, so this fails; it comes last because the
    // successful result has been checked by then.
    QVERIFY(!m_identifier->identifyDetector("SIM::7", identity));
}

void TestOrvanelDetectorIdentifier::nestedIdentificationIsRefused()
{
    // Events run during an identification; one of them asking the same identifier again must not
    // take over the identification in progress.
    m_scripted->respond = script(Script::WellBehaved);
    fwup::DetectorIdentity nested = sentinelIdentity();
    // Stays at -1 if the timer does not fire during the identification. The check for 0 below
    // therefore shows both that the nested call was made and that it was refused.
    int nestedResult = -1;
    // A timer of 0 ms fires as soon as events are processed, which happens inside the
    // identifyDetector() call below while it waits for a reply.
    QTimer::singleShot(0, this, [&] { nestedResult = m_identifier->identifyDetector("SCRIPT", nested); });
    fwup::DetectorIdentity identity;

    QVERIFY(m_identifier->identifyDetector("SCRIPT", identity));

    QCOMPARE(nestedResult, 0);
    // The refused call must not touch its identity, and the outer one must still finish with the
    // right serial number.
    QCOMPARE(describe(nested), describe(sentinelIdentity()));
    QCOMPARE(identity.serialNumber, kSerialText);
}

void TestOrvanelDetectorIdentifier::badlyBehavedDevice_data()
{
    QTest::addColumn<Script>("kind");
    QTest::addColumn<bool>("expected");

    // The control row: it shows that the script itself is enough for an identification, so a
    // failure in another row comes from its one departure.
    QTest::newRow("well-behaved boot loader") << Script::WellBehaved << true;
    QTest::newRow("product type reply too short") << Script::ShortProductType << false;
    QTest::newRow("product type reply in GET mode") << Script::ProductTypeInGetMode << false;
    // Compare this with the hardware version answered twice, which is accepted: a product type
    // that arrives again once the login is over ends the identification.
    QTest::newRow("product type answered again later") << Script::ProductTypeAgainLater << false;
    // The replies are right but come after the request they belong to, so the identifier has to
    // match them by id and ask again.
    QTest::newRow("every reply one request late") << Script::OneStepLate << true;
    QTest::newRow("serial number reply too short") << Script::ShortSerialNumber << false;
    QTest::newRow("serial number answered with another command") << Script::ReplyForAnotherCommand << false;
    QTest::newRow("hardware version answered twice") << Script::HardwareVersionTwice << true;
    QTest::newRow("silent device") << Script::Silent << false;
    QTest::newRow("only error replies") << Script::OnlyErrors << false;
}

void TestOrvanelDetectorIdentifier::badlyBehavedDevice()
{
    QFETCH(Script, kind);
    QFETCH(bool, expected);

    // The scripted factory is shared by all tests, so each test that uses it sets the script
    // before it connects.
    m_scripted->respond = script(kind);
    fwup::DetectorIdentity identity = sentinelIdentity();
    MessageCapture log;

    QCOMPARE(m_identifier->identifyDetector("SCRIPT", identity), expected);

    if (!expected) {
        QCOMPARE(describe(identity), describe(sentinelIdentity()));
        return;
    }
    // These are the values that goodReply() sends: 0x07, 0x2a and the bytes of kSerial.
    QCOMPARE(identity.serialNumber, kSerialText);
    QCOMPARE(identity.hardwareVersion, quint8(7));
    QCOMPARE(identity.userVerificationCode, quint32(42));
    // Nothing is recorded for the serial number, since init() removed the file, so the boot loader
    // is taken for the speculative 600.
    QCOMPARE(identity.detectorType, fwup::ORVANEL600);
}

// The names its log lines give the states, and the empty text of a value outside the enum.
void TestOrvanelDetectorIdentifier::stateNames()
{
    using Identifier = fwup::OrvanelDetectorIdentifier;
    // The names are compared as literals, so renaming one of these states, or giving a new state
    // the value 18, calls for a change here.
    QCOMPARE(Identifier::stateToString(Identifier::IDLE), QStringLiteral("IDLE"));
    QCOMPARE(Identifier::stateToString(Identifier::WAIT_INF_USER_VERIFICATION_CODE),
             QStringLiteral("WAIT_INF_USER_VERIFICATION_CODE"));
    QCOMPARE(Identifier::stateToString(Identifier::ERROR), QStringLiteral("ERROR"));
    QCOMPARE(Identifier::stateToString(Identifier::StateId(18)), QString());
    QCOMPARE(Identifier::stateToString(Identifier::StateId(-1)), QString());
}

// Gives the tests a QCoreApplication, whose event loop the timers and waits need, without any GUI.
// The moc output is included after it because the class with Q_OBJECT is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestOrvanelDetectorIdentifier)
#include "tst_orvanel_detector_identifier.moc"

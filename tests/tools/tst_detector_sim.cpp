/*
 * Builds simulated detectors from JSON and checks what they answer, when they leave the bus and
 * what they keep. Most tests wrap a detector in an endpoint, drive it with a SimHost and compare
 * outcome strings; a few use a bus with handles and raw reports, or check how configuration and
 * state files are read. Time stands still unless a test moves m_now, which the detectors read
 * through a callback. A reset or unplug kills the endpoint, so a test must make a new one, with
 * the codec for the product id the unit then has, before it goes on.
 */
#include "tests/support/fresh_provisioning.h"
#include "tests/tools/sim_fixture.h"
#include "tests/tools/sim_host.h"

#include "tools/detector-sim/detector_bus.h"
#include "tools/detector-sim/sim_configuration.h"
#include "tools/detector-sim/sim_image.h"
#include "tools/detector-sim/simulated_detector.h"
#include "tools/detector-sim/simulated_endpoint.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using detector_sim::SimConfiguration;
using detector_sim::SimulatedDetector;
using detector_sim::SimulatedEndpoint;

// The in-process simulator, spoken to through the library's own codecs and command layer.
class TestDetectorSim : public QObject
{
    Q_OBJECT

private:
    // Configurations name their provisioning file relative to this directory, and the state files
    // of the resume tests are written here too.
    QTemporaryDir m_dir;
    SimFixture m_fixture;
    // The simulated clock in milliseconds. The callbacks capture this and read the member when
    // called, so a change takes effect at the next question put to a detector.
    int64_t m_now = 0;

    // Wraps one device object in a whole configuration and builds its first device. Gives null,
    // with the reason as a warning, when the configuration is refused, so callers can check it
    // with QVERIFY.
    std::unique_ptr<SimulatedDetector> makeDetector(QString const &deviceJson)
    {
        QByteArray const json = QString(R"({"provisioningFile": "provisioning.json", "devices": [%1]})").arg(deviceJson).toUtf8();
        SimConfiguration config;
        QString error;
        if (!SimConfiguration::fromJson(json, m_dir.path(), config, error)) {
            qWarning() << error;
            return nullptr;
        }
        return std::make_unique<SimulatedDetector>(config.devices.at(0), config.operatorPasswords, 0,
                                                   [this] { return m_now; });
    }

    // Keyed by product type: 35 is what a unit answers in its application and 36 in its boot
    // loader, and the two have different passwords.
    std::vector<uint8_t> password(uint16_t productType) { return m_fixture.passwords.at(productType); }

private slots:
    // Qt Test runs this once before the tests. The call writes the file that the configurations
    // name and fills the passwords the host side logs in with, so both sides agree.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        write_fresh_provisioning(m_dir.filePath("provisioning.json"), &m_fixture.passwords);
    }

    // Runs before every test function and every data row, so times in a test count from 0 whatever
    // ran earlier.
    void init() { m_now = 0; }

    // The two product ids are framed differently on the wire, so the same conversation is run over
    // both codecs.
    void identifiesAndLogsIn_data()
    {
        QTest::addColumn<uint16_t>("productId");
        QTest::newRow("0x7E codec") << uint16_t(0x10A0);
        QTest::newRow("DLE codec") << uint16_t(0x10D1);
    }

    void identifiesAndLogsIn()
    {
        QFETCH(uint16_t, productId);
        // The id goes in as a decimal number, 0x10A0 as 4256. The other values differ from one
        // another, so an answer that carried the wrong field would show up below.
        auto detector = makeDetector(QString(R"({"applicationProductId": %1, "serialNumber": "00112233445566778899aabbccddeeff",
            "hardwareVersion": 7, "userVerificationCode": 42, "softwareVersion": "3.1.2-17", "maskA": "0x460", "maskB": "0x420"})")
                                         .arg(productId));
        QVERIFY(detector);
        SimulatedEndpoint endpoint(*detector);
        SimHost host(endpoint, SimFixture::hostCodec(productId));

        // Product type and login status are answered without a login; the serial number between
        // them is not.
        QCOMPARE(host.request<ctl::ProductTypeCommand>(ctl::Mode::GET), QString("INF 35"));
        QCOMPARE(host.request<ctl::SerialNumberCommand>(ctl::Mode::GET), QString("ERR 2")); // not logged in
        QCOMPARE(host.request<ctl::UserLoginStatusCommand>(ctl::Mode::GET), QString("INF hash=1 users=0"));

        auto session = std::make_unique<LoginSession>(ctl::Mode::GET);
        session->hashAlgorithm = 1;
        QCOMPARE(host.exchange(std::move(session)), QString("INF hash=1 challenge=32"));
        // Kept for the comparison below: logIn asks for a new session, and that one must bring a
        // new challenge.
        std::vector<uint8_t> const firstChallenge = host.challenge;
        // The password is right here, so the flipped bit alone causes the refusal. The next line
        // has an intact digest and the wrong password, and both get the same status.
        QCOMPARE(host.sendLogin(password(35), true), QString("ERR 1"));
        QCOMPARE(host.sendLogin(password(36)), QString("ERR 1")); // the boot loader's password
        QCOMPARE(host.logIn(password(35)), QString("INF session=same user=1"));
        QVERIFY(host.challenge != firstChallenge);
        QVERIFY(detector->loggedIn());

        // One user is logged in, yet the value goes from 0 to 2, so it must not be read as a count
        // of users.
        QCOMPARE(host.request<ctl::UserLoginStatusCommand>(ctl::Mode::GET), QString("INF hash=1 users=2"));
        QCOMPARE(host.request<ctl::FeatureUnlocksCommand>(ctl::Mode::GET), QString("INF 460 420"));
        QCOMPARE(host.request<ctl::HardwareVersionCommand>(ctl::Mode::GET), QString("INF 7"));
        QCOMPARE(host.request<ctl::UserVerificationCodeCommand>(ctl::Mode::GET), QString("INF 42"));
        QCOMPARE(host.request<ctl::SerialNumberCommand>(ctl::Mode::GET), QString("INF 00112233445566778899aabbccddeeff"));
        QCOMPARE(host.request<ctl::SoftwareVersionCommand>(ctl::Mode::GET), QString("INF 3.1.2-17"));
        // The product type was asked for once.
        QCOMPARE(detector->commandCount(20, 0), 1);
        // The corrupted login, the one with the wrong password and the accepted one: refused
        // requests are counted as well.
        QCOMPARE(detector->commandCount(80), 3);
    }

    // The whole road of an update: user-settings record, boot loader, chunks, back to the application.
    void installsAnImage()
    {
        // The statuses are handed out one per record request, whether GET or SET, so the three
        // calls below see 0, 1 and 2 in turn.
        auto detector = makeDetector(R"({"resetDurationMs": 500, "userSettingsStatuses": [0, 1, 2]})");
        QVERIFY(detector);
        // Held by pointer because each reset ends the handle and a fresh endpoint has to take its
        // place.
        auto endpoint = std::make_unique<SimulatedEndpoint>(*detector);
        SimHost host(*endpoint, SimFixture::hostCodec(0x10A0));
        QCOMPARE(host.logIn(password(35)), QString("INF session=same user=1"));

        // Sends the same version in each call, so the replies differ in their status alone. The
        // unit must also remember this version for its state, which is checked near the end.
        auto record = [&](ctl::Mode mode) {
            auto c = std::make_unique<ctl::StoreUserSettingsRecordCommand>(mode);
            c->major = 2;
            c->minor = 1;
            c->patch = 12;
            return host.exchange(std::move(c));
        };
        QCOMPARE(record(ctl::Mode::GET), QString("INF 2.1.12 supported=1 status=0"));
        QCOMPARE(record(ctl::Mode::SET), QString("INF 2.1.12 supported=1 status=1"));
        QCOMPARE(record(ctl::Mode::GET), QString("INF 2.1.12 supported=1 status=2"));
        QCOMPARE(host.request<FilePut>(ctl::Mode::GET), QString("ERR 4")); // no file put in the application

        // The reply is still delivered; the unit leaves once it has been read. That is why the
        // outcome is "INF" and not "gone", while the unit is already absent on the next line.
        QCOMPARE(host.request<ctl::SoftwareResetToBootloaderCommand>(ctl::Mode::SET), QString("INF"));
        QVERIFY(!detector->isPresent());
        QVERIFY(!endpoint->isOpen()); // its handle died with the reset
        QVERIFY(!endpoint->reopen());
        // Checks the edge of resetDurationMs: 499 ms after leaving the unit is still away, at 500
        // ms it is back.
        m_now += 499;
        QVERIFY(!detector->isPresent());
        m_now += 1;
        QVERIFY(detector->isPresent());
        // The boot loader shows up under a product id of its own, which also decides the codec
        // used from here on.
        QCOMPARE(detector->productId(), uint16_t(0x10A1));

        // This destroys the endpoint the host still points to, so setEndpoint has to follow before
        // the host is used again.
        endpoint = std::make_unique<SimulatedEndpoint>(*detector);
        host.setEndpoint(*endpoint, SimFixture::hostCodec(0x10A1));
        QCOMPARE(host.request<ctl::ProductTypeCommand>(ctl::Mode::GET), QString("INF 36"));
        // The application's password is refused in the boot loader, just as the boot loader's was
        // refused in the application.
        QCOMPARE(host.logIn(password(35)), QString("ERR 1"));
        QCOMPARE(host.logIn(password(36)), QString("INF session=same user=1"));
        // The same status a file put got in the application: the command exists, but not in this
        // mode.
        QCOMPARE(host.request<ctl::SoftwareVersionCommand>(ctl::Mode::GET), QString("ERR 4"));

        // Version 2.1.12, build 9, 2500 bytes in all. The unit reports this version once it runs
        // the image.
        std::vector<uint8_t> const image = detector_sim::write_sim_image(2, 1, 12, 9, 2500);
        auto get = std::make_unique<FilePut>(ctl::Mode::GET);
        get->fileId = 11000;
        // The reply names how many bytes the unit holds in a row from the start, which is also
        // where the next chunk has to begin.
        QCOMPARE(host.exchange(std::move(get)), QString("INF 0"));
        // Chunks at 0, 1024 and 2048 carry 1024, 1024 and 452 bytes. The one sent too early at
        // 2048 would leave a gap, so the unit repeats 1024 instead of moving on.
        QCOMPARE(host.putChunk(0, image), QString("INF 1024"));
        QCOMPARE(host.putChunk(2048, image), QString("INF 1024")); // beyond what it holds: not stored
        QCOMPARE(host.putChunk(1024, image), QString("INF 2048"));
        QCOMPARE(host.putChunk(2048, image), QString("INF 2500"));
        // The same 2500 bytes with 500 more behind them. At 2048 this makes a chunk of 952 bytes,
        // of which the unit may keep the first 452.
        std::vector<uint8_t> longer = image;
        longer.resize(3000, 0xAA);
        QCOMPARE(host.putChunk(2048, longer), QString("INF 2500")); // cut at the declared size
        QCOMPARE(host.putChunk(2500, longer), QString("ERR 3"));    // wholly past it

        // None of the padding may have got in.
        QCOMPARE(detector->receivedImage(), image);
        QJsonObject const state = detector->state();
        QJsonObject const received = state["image"].toObject();
        QCOMPARE(received["complete"].toBool(), true);
        QCOMPARE(received["size"].toInt(), 2500);
        // Counts the chunks that were taken: those at 0, 1024 and 2048, and the overlong one at
        // 2048. The one beyond the gap and the one wholly past the end are left out.
        QCOMPARE(received["chunks"].toInt(), 4);
        QByteArray const bytes(reinterpret_cast<const char *>(image.data()), int(image.size()));
        // Computed here from the image that was sent, so it does not lean on the unit's own
        // digest.
        QCOMPARE(received["sha256"].toString(),
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(state["userSettingsRecord"].toString(), QString("2.1.12"));

        // The transfer is complete, so this reset leads into the application instead of back to
        // the boot loader.
        QCOMPARE(host.request<ctl::SoftwareResetCommand>(ctl::Mode::SET), QString("INF"));
        m_now += 500;
        endpoint = std::make_unique<SimulatedEndpoint>(*detector);
        host.setEndpoint(*endpoint, SimFixture::hostCodec(0x10A0));
        QCOMPARE(host.request<ctl::ProductTypeCommand>(ctl::Mode::GET), QString("INF 35"));
        QCOMPARE(host.request<ctl::SoftwareVersionCommand>(ctl::Mode::GET), QString("ERR 2")); // logged out by the reset
        QCOMPARE(host.logIn(password(35)), QString("INF session=same user=1"));
        // Taken from the installed image: 2.1.12 with build 9.
        QCOMPARE(host.request<ctl::SoftwareVersionCommand>(ctl::Mode::GET), QString("INF 2.1.12-9"));
        // Counted by the mode the reset leads into, one of each on this road.
        QCOMPARE(detector->resetCount(SimulatedDetector::Mode::Bootloader), 1);
        QCOMPARE(detector->resetCount(SimulatedDetector::Mode::Application), 1);
    }

    // Each row is the first and only chunk sent, with the reply it must get. The rows are cut or
    // altered copies of one good 100-byte image.
    void rejectsBadImages_data()
    {
        QTest::addColumn<QByteArray>("firstChunk");
        QTest::addColumn<QString>("reply");
        std::vector<uint8_t> good = detector_sim::write_sim_image(1, 0, 0, 0, 100);
        QByteArray const image(reinterpret_cast<const char *>(good.data()), int(good.size()));
        QTest::newRow("whole image") << image << "INF 100";
        // Five bytes are too few to judge the size field, so the unit stores them and waits for
        // the rest.
        QTest::newRow("header in two pieces") << image.left(5) << "INF 5";
        // The first four bytes are replaced and the rest is kept, so the length and the declared
        // size stay right.
        QTest::newRow("wrong magic") << QByteArray("XSIM").append(image.mid(4)) << "ERR 3";
        // Keeps eight bytes and puts a new size behind them: 0b000000 is 11 in little-endian
        // order, less than the 12 bytes the header itself takes.
        QTest::newRow("declared size below the header") << image.left(8).append(QByteArray::fromHex("0b000000")) << "ERR 3";
    }

    void rejectsBadImages()
    {
        QFETCH(QByteArray, firstChunk);
        QFETCH(QString, reply);
        // Starts in the boot loader, so no reset is needed before the file put; hence the boot
        // loader's codec and password below.
        auto detector = makeDetector(R"({"mode": "bootloader"})");
        SimulatedEndpoint endpoint(*detector);
        SimHost host(endpoint, SimFixture::hostCodec(0x10A1));
        QCOMPARE(host.logIn(password(36)), QString("INF session=same user=1"));
        // At most 100 bytes, so putChunk sends the row's bytes whole in one chunk.
        std::vector<uint8_t> const bytes(firstChunk.begin(), firstChunk.end());
        QCOMPARE(host.putChunk(0, bytes), reply);
    }

    // Each fault, in a script of steps and the outcome each step must have.
    void faults_data()
    {
        // A device object, the words faults() runs one after another, and one outcome per word. A
        // wait gives "-". Both lists must have the same length.
        QTest::addColumn<QString>("device");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("outcomes");

        // The third request is answered as usual, so the fault stops after the given number of
        // times.
        QTest::newRow("no reply, first two times")
            << R"({"faults": [{"fault": "noReply", "command": 20, "times": 2}]})"
            << QStringList{"type", "type", "type"} << QStringList{"none", "none", "INF 35"};
        // The fault is tied to GET, so the chunk, a SET of the same command, is answered. No
        // offset reply has been seen by then, so the chunk starts at 0.
        QTest::newRow("no reply, always, to GET only")
            << R"({"faults": [{"fault": "noReply", "command": 78, "mode": "GET", "times": "always"}], "mode": "bootloader"})"
            << QStringList{"login", "offset", "offset", "chunk"} << QStringList{"INF session=same user=1", "none", "none", "INF 1024"};
        // One request passes, the next is hit, and the one after that is answered again: without
        // "times" a fault strikes once.
        QTest::newRow("no reply after a skip")
            << R"({"faults": [{"fault": "noReply", "command": 35, "skip": 1}]})"
            << QStringList{"login", "hardware", "hardware", "hardware"} << QStringList{"INF session=same user=1", "INF 1", "none", "INF 1"};
        // The request is refused once with the given status; the repeated one gets the default
        // masks.
        QTest::newRow("ERR reply")
            << R"({"faults": [{"fault": "errReply", "command": 75, "errorStatus": 7}]})"
            << QStringList{"login", "features", "features"} << QStringList{"INF session=same user=1", "ERR 7", "INF 420 420"};
        // Status 1 is the default. logIn returns it at once, so no login request goes out.
        QTest::newRow("ERR reply to the session")
            << R"({"faults": [{"fault": "errReply", "command": 81, "times": "always"}]})"
            << QStringList{"login"} << QStringList{"ERR 1"};
        // The reply names a foreign session, yet the unit did log the user in, as the status
        // request shows. A second login is answered properly.
        QTest::newRow("login reply for another session")
            << R"({"faults": [{"fault": "loginOtherSession"}]})"
            << QStringList{"login", "status", "login"}
            << QStringList{"INF session=other user=1", "INF hash=1 users=2", "INF session=same user=1"};
        // The failure is reported as "gone" one time. The next request on the closed endpoint
        // brings no such notice, so its outcome stays "none". No return time is given, and
        // reopening fails.
        QTest::newRow("unplug at a command")
            << R"({"faults": [{"fault": "unplug", "command": 75}]})"
            << QStringList{"login", "features", "present", "type", "reopen"}
            << QStringList{"INF session=same user=1", "gone", "no", "none", "no"};
        // The second chunk is stored and its reply still arrives before the unit goes, so this
        // step gives "INF 2048" and not "gone".
        QTest::newRow("unplug after two chunks")
            << R"({"mode": "bootloader", "faults": [{"fault": "unplug", "afterChunks": 2}]})"
            << QStringList{"login", "chunk", "present", "chunk", "present", "reopen"}
            << QStringList{"INF session=same user=1", "INF 1024", "yes", "INF 2048", "no", "no"};
        // The 500 ms run from the unplug: at 499 it cannot be reopened, one millisecond later it
        // can. The login is lost but the stored 1024 bytes are not.
        QTest::newRow("unplugged after a chunk, back in the boot loader with the chunk")
            << R"({"mode": "bootloader", "faults": [{"fault": "unplug", "afterChunks": 1, "backAfterMs": 500}]})"
            << QStringList{"login", "chunk", "present", "wait 499", "reopen", "wait 1", "reopen", "type", "login", "offset"}
            << QStringList{"INF session=same user=1", "INF 1024", "no", "-", "no", "-", "yes", "INF 36",
                           "INF session=same user=1", "INF 1024"};
        // Back after 0 ms, so no wait is needed, but the old handle is dead all the same and a new
        // one has to be opened.
        QTest::newRow("unplugged at a command, back in the application")
            << R"({"faults": [{"fault": "unplug", "command": 75, "backAfterMs": 0}]})"
            << QStringList{"login", "features", "reopen", "type"}
            << QStringList{"INF session=same user=1", "gone", "yes", "INF 35"};
        // The fault's duration takes the place of the usual reset time: away at 11999 ms, back at
        // 12000.
        QTest::newRow("reset longer than the updater waits")
            << R"({"faults": [{"fault": "slowReset", "durationMs": 12000}]})"
            << QStringList{"login", "boot loader", "wait 11999", "present", "wait 1", "reopen", "type"}
            << QStringList{"INF session=same user=1", "INF", "-", "no", "-", "yes", "INF 36"};
        // The unit resets without answering, so the host sees the endpoint fail with no reply
        // read. The reset itself still happens, and the boot loader is there 100 ms later.
        QTest::newRow("reset without a reply")
            << R"({"resetDurationMs": 100, "faults": [{"fault": "noReply", "command": 19}]})"
            << QStringList{"login", "boot loader", "present", "wait 100", "reopen", "type"}
            << QStringList{"INF session=same user=1", "gone", "no", "-", "yes", "INF 36"};
        // The first reset, into the boot loader, is skipped, so the old serial number is still
        // read there. The second brings the new serial number and masks. The password does not
        // change with them.
        QTest::newRow("another serial number and type after the second reset")
            << R"({"faults": [{"fault": "changeAfterReset", "skip": 1, "serialNumber": "ffeeddccbbaa99887766554433221100", "maskA": "0x840", "maskB": "0x840"}]})"
            << QStringList{"login", "boot loader", "reopen", "login", "serial", "application", "reopen", "login", "serial", "features"}
            << QStringList{"INF session=same user=1", "INF", "yes", "INF session=same user=1", "INF 5a000000000000000000000000000001",
                           "INF", "yes", "INF session=same user=1", "INF ffeeddccbbaa99887766554433221100", "INF 840 840"};
        // The image in faults() is version 4.5.6, build 1. Without a version of its own the fault
        // makes the unit report one patch higher, 4.5.7, with the build kept.
        QTest::newRow("wrong version after the update")
            << R"({"mode": "bootloader", "faults": [{"fault": "wrongVersionAfterUpdate"}]})"
            << QStringList{"login", "image", "application", "reopen", "login", "version"}
            << QStringList{"INF session=same user=1", "INF 3000", "INF", "yes", "INF session=same user=1", "INF 4.5.7-1"};
        // The given version replaces the three numbers; build 1 still comes from the image.
        QTest::newRow("a given wrong version")
            << R"({"mode": "bootloader", "faults": [{"fault": "wrongVersionAfterUpdate", "version": "9.8.7"}]})"
            << QStringList{"login", "image", "application", "reopen", "login", "version"}
            << QStringList{"INF session=same user=1", "INF 3000", "INF", "yes", "INF session=same user=1", "INF 9.8.7-1"};
        // The host gives up after 250 ms and asks again; the late reply comes, then the second one.
        QTest::newRow("late reply, after the request went out again")
            << R"({"faults": [{"fault": "lateReply", "command": 20}]})"
            << QStringList{"type", "wait 250", "type", "wait 49", "read", "wait 1", "read", "replies", "type"}
            << QStringList{"none", "-", "none", "-", "none", "-", "INF 35", "2", "INF 35"};
        // The copy of the third reply comes with the fourth request, in front of the real one: 3
        // replies, then 5. The fifth and sixth make 7, and the copy of the sixth comes with the
        // status reply, which makes 9. The real reply is last, so the outcomes look normal.
        QTest::newRow("every third reply again, in front of the next reply")
            << R"({"faults": [{"fault": "repeatReply", "command": 20, "every": 3, "times": "always"}]})"
            << QStringList{"type", "type", "type", "replies", "type", "replies", "type", "type", "replies", "status", "replies"}
            << QStringList{"INF 35", "INF 35", "INF 35", "3", "INF 35", "5", "INF 35", "INF 35", "7",
                           "INF hash=1 users=0", "9"};
        // This one counts reports, of which a reply here takes one. The third comes twice at once,
        // so three requests give 4 replies; the sixth doubles too, so six give 8.
        QTest::newRow("every third report twice, the copy right behind it")
            << R"({"faults": [{"fault": "repeatReport", "every": 3, "times": "always"}]})"
            << QStringList{"type", "type", "replies", "type", "replies", "type", "type", "type", "replies"}
            << QStringList{"INF 35", "INF 35", "2", "INF 35", "4", "INF 35", "INF 35", "INF 35", "8"};
        // The copy is read in the same exchange: 2 replies after one request. The fault is then
        // used up, so the second request adds one.
        QTest::newRow("a reply again at once")
            << R"({"faults": [{"fault": "repeatReply", "command": 20, "atOnce": true}]})"
            << QStringList{"type", "replies", "type", "replies"} << QStringList{"INF 35", "2", "INF 35", "3"};
        // The login accounts for three replies (status, session, login) and the reset for two. The
        // unit has to stay until the copy is out, and the copy must not count as another reset.
        QTest::newRow("a reset's reply again at once, before the unit leaves")
            << R"({"resetDurationMs": 100, "faults": [{"fault": "repeatReply", "command": 19, "atOnce": true}]})"
            << QStringList{"login", "boot loader", "replies", "present", "resets"}
            << QStringList{"INF session=same user=1", "INF", "5", "no", "1 0"};
        // The unit still holds nothing: a chunk sent where the reply said is not stored.
        QTest::newRow("a file-put reply with another offset")
            << R"({"mode": "bootloader", "faults": [{"fault": "wrongOffset", "mode": "GET", "offset": 512}]})"
            << QStringList{"login", "offset", "chunk", "offset"}
            << QStringList{"INF session=same user=1", "INF 512", "INF 0", "INF 0"};
        // Its second chunk's reply comes behind one naming the image's end, which no chunk reached;
        // what the unit holds does not change.
        QTest::newRow("a file-put reply naming an offset no chunk reached")
            << R"({"mode": "bootloader", "faults": [{"fault": "phantomOffset", "skip": 1}]})"
            << QStringList{"login", "chunk", "chunk", "offsets seen", "offset"}
            << QStringList{"INF session=same user=1", "INF 1024", "INF 2048", "1024 3000 2048", "INF 2048"};
        // The false offset comes first and the true one last, so the host goes on from 1024. The
        // value may lie beyond the image, here 3000 bytes long.
        QTest::newRow("a file-put reply naming a given offset no chunk reached")
            << R"({"mode": "bootloader", "faults": [{"fault": "phantomOffset", "offset": 9000}]})"
            << QStringList{"login", "chunk", "offsets seen"} << QStringList{"INF session=same user=1", "INF 1024", "9000 1024"};
        // Only the status requests after the restart into the application count: the second one meets
        // the glitch. Back after 200 ms as it was, logged out.
        QTest::newRow("a glitch at a command after the restart into the application")
            << R"({"mode": "bootloader", "faults": [{"fault": "glitch", "command": 82, "afterResetInto": "application",
                                                    "skip": 1, "durationMs": 200}]})"
            << QStringList{"login", "status", "application", "reopen", "status", "status", "present", "wait 199",
                           "reopen", "wait 1", "reopen", "type", "status", "version"}
            << QStringList{"INF session=same user=1", "INF hash=1 users=2", "INF", "yes", "INF hash=1 users=0", "gone",
                           "no", "-", "no", "-", "yes", "INF 35", "INF hash=1 users=0", "ERR 2"};
        // Nothing restarts: back in its boot loader with the chunk it took.
        QTest::newRow("a glitch in the boot loader keeps the transfer")
            << R"({"mode": "bootloader", "faults": [{"fault": "glitch", "command": 20}]})"
            << QStringList{"login", "chunk", "type", "wait 500", "reopen", "type", "login", "offset"}
            << QStringList{"INF session=same user=1", "INF 1024", "gone", "-", "yes", "INF 36", "INF session=same user=1",
                           "INF 1024"};
        // The second chunk is answered with the offset it started from and is not stored, as the
        // offset request confirms. Sent again, it is taken.
        QTest::newRow("a chunk asked for again, once after the first")
            << R"({"mode": "bootloader", "faults": [{"fault": "askAgain", "skip": 1}]})"
            << QStringList{"login", "chunk", "chunk", "offset", "chunk", "offset"}
            << QStringList{"INF session=same user=1", "INF 1024", "INF 1024", "INF 1024", "INF 2048", "INF 2048"};
        // The second reply comes as SET with a product type of 0; the host's handler shows the
        // mode instead of taking it for an INF.
        QTest::newRow("a reply in another mode")
            << R"({"faults": [{"fault": "wrongModeReply", "command": 20, "skip": 1, "replyMode": "SET"}]})"
            << QStringList{"type", "type", "type"} << QStringList{"INF 35", "SET 0", "INF 35"};
        // The last reply read is the one nobody asked for; it is not a request the unit received.
        QTest::newRow("a reply nobody asked for behind another")
            << R"({"mode": "bootloader", "faults": [{"fault": "strayReply", "command": 78, "mode": "SET", "reply": 20}]})"
            << QStringList{"login", "chunk", "replies", "type requests", "chunk", "replies"}
            << QStringList{"INF session=same user=1", "INF 36", "5", "0", "INF 2048", "6"};
        // The host's decoder finds the reply behind the false frame start once it waits in vain.
        QTest::newRow("noise in front of a reply")
            << R"({"faults": [{"fault": "strayBytes", "command": 20, "skip": 1}]})"
            << QStringList{"type", "type", "type"} << QStringList{"INF 35", "INF 35", "INF 35"};
        // Not faults, but told the same way: a unit that stays on the bus in its old mode for a while
        // after the host has read its reset reply, silent or answering as before the reset (a reset
        // asked for meanwhile is answered and changes nothing), then is away for resetDurationMs.
        QTest::newRow("lingers silently after a reset")
            << R"({"resetDurationMs": 100, "lingerMs": 150})"
            << QStringList{"login", "boot loader", "present", "type", "wait 149", "reopen", "type", "wait 1", "present",
                           "wait 99", "reopen", "wait 1", "reopen", "type", "resets"}
            << QStringList{"INF session=same user=1", "INF", "yes", "none", "-", "yes", "none", "-", "no",
                           "-", "no", "-", "yes", "INF 36", "1 0"};
        // The first reset request comes before the login and is refused. After the accepted one,
        // the unit answers as its logged-in application for 150 ms, even on a new handle. The
        // reset asked for at 149 ms gets its "INF" but does not restart the time: the unit leaves
        // at 150, is back at 250 and counts one reset.
        QTest::newRow("lingers answering after a reset")
            << R"({"resetDurationMs": 100, "lingerMs": 150, "lingerAnswers": true})"
            << QStringList{"boot loader", "login", "boot loader", "type", "features", "wait 149", "reopen", "type",
                           "boot loader", "wait 1", "present", "type", "wait 100", "reopen", "type", "resets"}
            << QStringList{"ERR 2", "INF session=same user=1", "INF", "INF 35", "INF 420 420", "-", "yes", "INF 35",
                           "INF", "-", "no", "gone", "-", "yes", "INF 36", "1 0"};
        // 1024 of 3000 bytes are there when the reset into the application is asked for. With no
        // whole image to start, the unit comes back as product type 36.
        QTest::newRow("unfinished transfer stays in the boot loader")
            << R"({"mode": "bootloader"})"
            << QStringList{"login", "chunk", "application", "reopen", "type"}
            << QStringList{"INF session=same user=1", "INF 1024", "INF", "yes", "INF 36"};
    }

    // Plays the script of one row. Each step adds exactly one result, and the lists are compared
    // at the end, so a later outcome can be seen in the light of the whole run.
    void faults()
    {
        QFETCH(QString, device);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, outcomes);
        auto detector = makeDetector(device);
        QVERIFY(detector);
        // Shared by the rows: version 4.5.6, build 1, 3000 bytes, sent as chunks of 1024, 1024 and
        // 952.
        std::vector<uint8_t> const image = detector_sim::write_sim_image(4, 5, 6, 1, 3000);
        auto endpoint = std::make_unique<SimulatedEndpoint>(*detector);
        SimHost host(*endpoint, SimFixture::hostCodec(detector->productId()));
        QStringList results;
        for (QString const &step : steps) {
            // Worked out anew for every step, because a reset in an earlier one may have changed
            // the mode and with it the password.
            uint16_t const type = detector->mode() == SimulatedDetector::Mode::Application ? 35 : 36;
            QString result;
            if (step == "login") {
                result = host.logIn(password(type));
            } else if (step == "type") {
                result = host.request<ctl::ProductTypeCommand>(ctl::Mode::GET);
            } else if (step == "status") {
                result = host.request<ctl::UserLoginStatusCommand>(ctl::Mode::GET);
            } else if (step == "hardware") {
                result = host.request<ctl::HardwareVersionCommand>(ctl::Mode::GET);
            } else if (step == "features") {
                result = host.request<ctl::FeatureUnlocksCommand>(ctl::Mode::GET);
            } else if (step == "serial") {
                result = host.request<ctl::SerialNumberCommand>(ctl::Mode::GET);
            } else if (step == "version") {
                result = host.request<ctl::SoftwareVersionCommand>(ctl::Mode::GET);
            } else if (step == "boot loader") {
                result = host.request<ctl::SoftwareResetToBootloaderCommand>(ctl::Mode::SET);
            } else if (step == "application") {
                result = host.request<ctl::SoftwareResetCommand>(ctl::Mode::SET);
            } else if (step == "offset") {
                auto get = std::make_unique<FilePut>(ctl::Mode::GET);
                get->fileId = 11000;
                result = host.exchange(std::move(get));
            } else if (step == "chunk") {
                // Starts where the unit last said, not where the previous chunk ended. A false
                // offset in a reply therefore leads the host astray, which is what some rows are
                // about.
                result = host.putChunk(host.offset, image);
            } else if (step == "image") {
                // Sends chunks until the unit names the image's end: 1024, 2048, 3000. Another
                // kind of reply ends it early. The offset has to advance, so a row must not
                // combine this step with a fault that holds it back for good.
                do
                    result = host.putChunk(host.offset, image);
                while (result.startsWith("INF") && host.offset < image.size());
            } else if (step == "read") {
                // Reads without asking, for replies that fall due after a wait.
                result = host.receive();
            } else if (step == "offsets seen") {
                // The whole history since the host was made, false offsets included; reopening
                // does not clear it.
                QStringList seen;
                for (uint32_t const offset : host.offsets)
                    seen << QString::number(offset);
                result = seen.join(' ');
            } else if (step == "replies") {
                // A running total over the script, with copies and unasked replies in it.
                result = QString::number(host.replies);
            } else if (step == "type requests") {
                // Counted by the unit, so it tells requests that were received from replies that
                // were merely sent.
                result = QString::number(detector->commandCount(ctl::ProductTypeCommand::COMMAND_ID));
            } else if (step == "resets") {
                result = QString("%1 %2")
                             .arg(detector->resetCount(SimulatedDetector::Mode::Bootloader))
                             .arg(detector->resetCount(SimulatedDetector::Mode::Application));
            } else if (step == "present") {
                result = detector->isPresent() ? "yes" : "no";
            } else if (step.startsWith("wait ")) {
                // Moves the clock by the number behind "wait "; "wait 499" adds 499 ms.
                m_now += step.mid(5).toInt();
                result = "-";
            } else if (step == "reopen") {
                // An absent unit leaves the old endpoint in place. For a present one the codec is
                // chosen by its product id of this moment, since the boot loader and the
                // application differ.
                if (detector->isPresent()) {
                    endpoint = std::make_unique<SimulatedEndpoint>(*detector);
                    host.setEndpoint(*endpoint, SimFixture::hostCodec(detector->productId()));
                }
                // Asked after the endpoint is made, so "yes" means the host now talks over a new
                // handle.
                result = detector->isPresent() ? "yes" : "no";
            } else {
                // Ends the test at once, so a misspelt step cannot slip by as a result that is
                // merely wrong.
                QFAIL(qPrintable("unknown step " + step));
            }
            results << result;
        }
        // Lists of different lengths fail as well, which catches a row with an outcome left out.
        QCOMPARE(results, outcomes);
        // A fault that was configured but did not strike would leave a row testing nothing. Rows
        // without faults have nothing to check here.
        for (QJsonValue const fault : detector->state()["faults"].toArray())
            QVERIFY2(fault["fired"].toInt() > 0, qPrintable(fault["fault"].toString() + " never fired"));
    }

    // Each report takes the configured time on the wire, one at a time each way, and a reply starts
    // the reply delay after its request has arrived.
    void reportLatencyAndReplyDelay()
    {
        // One millisecond per report on the wire and five before a reply starts make seven from
        // request to reply.
        auto detector = makeDetector(R"({"reportLatencyMs": 1, "replyDelayMs": 5})");
        QVERIFY(detector);
        SimulatedEndpoint endpoint(*detector);
        SimHost host(endpoint, SimFixture::hostCodec(0x10A0));

        host.send(std::make_unique<ctl::ProductTypeCommand>(ctl::Mode::GET));
        // Sent at 0, so it has arrived at 1. The reply starts at 6 and is across at 7, which is
        // why the read at 6 finds nothing.
        QCOMPARE(detector->lastReportArrival(), int64_t(1));
        m_now = 6;
        QCOMPARE(host.receive(), QString("none"));
        m_now = 7;
        QCOMPARE(host.receive(), QString("INF 35"));

        // Two requests written at once arrive 1 ms apart; so do their replies.
        m_now = 100;
        host.send(std::make_unique<ctl::ProductTypeCommand>(ctl::Mode::GET));
        host.send(std::make_unique<ctl::UserLoginStatusCommand>(ctl::Mode::GET));
        // The second request waits for the wire: arrivals at 101 and 102. The replies are across
        // at 107 and 108, each 5 ms of delay and 1 ms of travel later.
        QCOMPARE(detector->lastReportArrival(), int64_t(102));
        m_now = 106;
        QCOMPARE(host.receive(), QString("none"));
        m_now = 107;
        QCOMPARE(host.receive(), QString("INF 35"));
        m_now = 108;
        QCOMPARE(host.receive(), QString("INF hash=1 users=0"));
        // One from the first part and two from this one, so the empty reads in between neither
        // lost nor doubled a reply.
        QCOMPARE(host.replies, 3);

        // A 1024-byte chunk goes as seventeen reports or more.
        auto boot = makeDetector(R"({"mode": "bootloader", "reportLatencyMs": 1})");
        SimulatedEndpoint bootEndpoint(*boot);
        SimHost bootHost(bootEndpoint, SimFixture::hostCodec(0x10A1));
        // Lets 50 ms go by and then reads. logIn cannot be used here: it sends and reads at the
        // same instant, so with a latency it would find no session reply.
        auto settle = [&] {
            m_now += 50;
            return bootHost.receive();
        };
        bootHost.send(std::make_unique<ctl::UserLoginStatusCommand>(ctl::Mode::GET));
        QCOMPARE(settle(), QString("INF hash=1 users=0"));
        auto session = std::make_unique<LoginSession>(ctl::Mode::GET);
        session->hashAlgorithm = 1;
        bootHost.send(std::move(session));
        QCOMPARE(settle(), QString("INF hash=1 challenge=32"));
        // sendLogin reads at once, before anything can have crossed the wire, hence "none". The
        // reply is collected by the settle on the next line.
        QCOMPARE(bootHost.sendLogin(password(36)), QString("none"));
        QCOMPARE(settle(), QString("INF session=same user=1"));
        // A round start makes the arrival time easy to read: one report per millisecond, so 2017
        // stands for seventeen reports.
        m_now = 2000;
        std::vector<uint8_t> const image = detector_sim::write_sim_image(1, 2, 3, 4, 3000);
        QCOMPARE(bootHost.putChunk(0, image), QString("none"));
        // The 1024 data bytes alone fill sixteen reports of 64 bytes; whatever the command and the
        // framing add needs one more.
        QVERIFY2(boot->lastReportArrival() >= 2017, qPrintable(QString::number(boot->lastReportArrival())));
        // At this moment the whole chunk has just arrived. Without a reply delay, its reply needs
        // one more millisecond to come back.
        m_now = boot->lastReportArrival();
        QCOMPARE(bootHost.receive(), QString("none"));
        m_now += 1;
        QCOMPARE(bootHost.receive(), QString("INF 1024"));
    }

    // As with hidraw, every open handle reads its own copy of each input report, from the time it
    // was opened; the device leaves after a reset once one of them has read the reply.
    void eachHandleReadsItsOwnCopy()
    {
        QByteArray const json = R"({"provisioningFile": "provisioning.json", "devices": [{"resetDurationMs": 100}]})";
        SimConfiguration config;
        QString error;
        QVERIFY2(SimConfiguration::fromJson(json, m_dir.path(), config, error), qPrintable(error));
        detector_sim::DetectorBus bus([this] { return m_now; });
        bus.configure(config);
        // Two handles on one device. A handle is never 0 when the open succeeded, and the two must
        // differ for the copies to be told apart.
        int const first = bus.open(TUU_ORVANEL_USB_VID, 0x10A0);
        int const second = bus.open(TUU_ORVANEL_USB_VID, 0x10A0);
        QVERIFY(first != 0 && second != 0 && first != second);

        // 65 bytes: the report id 0 and then 64 bytes, the unused rest being zero. The input
        // buffer is one shorter because the id is not part of what read returns.
        uint8_t request[65] = {0, 0x7E, 0x00, 0xB3, 0xFF, 0x00, 0x03, 0x02, 0x00, 0x14};
        uint8_t input[64] = {};
        QCOMPARE(bus.write(first, request, sizeof request), 65);
        // Opened after the request was written, when the reply had already been handed to the open
        // handles. It must find nothing.
        int const late = bus.open(TUU_ORVANEL_USB_VID, 0x10A0);
        QCOMPARE(bus.read(first, input, sizeof input, 0), 64);
        // The last byte, 0x23, is 35, the product type of the application.
        QCOMPARE(QByteArray(reinterpret_cast<char *>(input) + 6, 5).toHex(), QByteArray("8200140023"));
        // The handle had one copy, and an empty queue reads as 0, not as an error.
        QCOMPARE(bus.read(first, input, sizeof input, 0), 0);
        // Without this the bytes left by the first handle would satisfy the check on the second.
        std::fill(std::begin(input), std::end(input), 0);
        QCOMPARE(bus.read(second, input, sizeof input, 0), 64);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(input) + 6, 5).toHex(), QByteArray("8200140023"));
        // The handle is valid but was opened too late, so 0 is expected here and not -1.
        QCOMPARE(bus.read(late, input, sizeof input, 0), 0);

        // A reset asked on a fourth handle is answered on all four, and the device goes as soon as
        // one of them has read the reply.
        auto *device = bus.device(0);
        // Opens the fourth handle on the same device, next to the three raw ones.
        SimulatedEndpoint endpoint(*device);
        SimHost host(endpoint, SimFixture::hostCodec(0x10A0));
        QCOMPARE(host.logIn(password(35)), QString("INF session=same user=1"));
        // The login's replies went to these three handles too. They are read away, so the next
        // report on each is the reply to the reset.
        for (int handle : {first, second, late}) {
            while (bus.read(handle, input, sizeof input, 0) > 0) {
            }
        }
        // send and not request: receiving would read the reply on the host's own handle and make
        // the unit leave before the checks below.
        host.send(std::make_unique<ctl::SoftwareResetToBootloaderCommand>(ctl::Mode::SET));
        // Answered but not yet read by anyone, so the unit is still there.
        QVERIFY(device->isPresent());
        QCOMPARE(bus.read(late, input, sizeof input, 0), 64);
        QVERIFY(!device->isPresent());
        // This handle had not read its copy; it went with the device, and the read fails instead
        // of returning it.
        QCOMPARE(bus.read(first, input, sizeof input, 0), -1);
        // The same for the host: its copy is lost and the failed endpoint is all it sees.
        QCOMPARE(host.receive(), QString("gone"));
    }

    // The state's digest is carried forward chunk by chunk, and starts again when a chunk changes
    // bytes it already covered.
    void imageDigestFollowsRewrittenChunks()
    {
        auto detector = makeDetector(R"({"mode": "bootloader"})");
        SimulatedEndpoint endpoint(*detector);
        SimHost host(endpoint, SimFixture::hostCodec(0x10A1));
        QCOMPARE(host.logIn(password(36)), QString("INF session=same user=1"));
        std::vector<uint8_t> const first = detector_sim::write_sim_image(1, 0, 0, 0, 4000);
        // Every seventh byte from 100 on is changed, and the XOR with a nonzero value makes each
        // of them differ. The header in front stays as it is, so both images declare 4000 bytes.
        std::vector<uint8_t> second = first;
        for (size_t i = 100; i < second.size(); i += 7)
            second[i] = uint8_t(second[i] ^ 0x5A);

        // Hashes the bytes the unit holds from scratch and compares that with the digest it
        // reports, which is carried along between chunks.
        auto digestMatches = [&] {
            std::vector<uint8_t> const received = detector->receivedImage();
            QByteArray const bytes(reinterpret_cast<const char *>(received.data()), int(received.size()));
            return detector->state()["image"].toObject()["sha256"].toString()
                   == QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        };
        // Must hold before the first chunk as well, when there is nothing to hash but the empty
        // input.
        QVERIFY(digestMatches());
        QCOMPARE(host.putChunk(0, first), QString("INF 1024"));
        QVERIFY(digestMatches());
        QCOMPARE(host.putChunk(1024, first), QString("INF 2048"));
        QVERIFY(digestMatches());
        // A repeated chunk must neither be added to the digest a second time nor move the offset.
        QCOMPARE(host.putChunk(1024, first), QString("INF 2048")); // the same bytes again
        QVERIFY(digestMatches());
        // One chunk of 2048 bytes over the two stored ones. The bytes differ from 100 on, so a
        // digest carried on from the old ones would be wrong. The offset stays at 2048.
        QCOMPARE(host.putChunk(0, second, 2048), QString("INF 2048")); // other bytes over both
        QVERIFY(digestMatches());
        // The remaining 1952 bytes, 4000 less 2048, all taken from the second image.
        QCOMPARE(host.putChunk(2048, second, 1952), QString("INF 4000"));
        QVERIFY(digestMatches());
        // Nothing of the first image is left, since each of its chunks was overwritten.
        QCOMPARE(detector->receivedImage(), second);
    }

    // Two devices on one bus: both enumerate, each opens by its own path, the state lists both.
    void twoDevicesOnOneBus()
    {
        // The first device takes every default, the second has its own serial number, by which the
        // state is checked below.
        QByteArray const json = R"({"provisioningFile": "provisioning.json", "devices": [{}, {"serialNumber": "0102030405060708090a0b0c0d0e0f10"}]})";
        SimConfiguration config;
        QString error;
        QVERIFY2(SimConfiguration::fromJson(json, m_dir.path(), config, error), qPrintable(error));
        detector_sim::DetectorBus bus([this] { return m_now; });
        bus.configure(config);
        auto const found = bus.enumerate(TUU_ORVANEL_USB_VID, 0x10A0);
        QCOMPARE(found.size(), size_t(2));
        QVERIFY(found[0].path != found[1].path);
        // Both units run their application, so the boot loader's product id finds nothing.
        QCOMPARE(bus.enumerate(TUU_ORVANEL_USB_VID, 0x10A1).size(), size_t(0));
        int const second = bus.openPath(found[1].path);
        QVERIFY(second != 0);
        // A vendor id no device has gives the handle 0, the mark of a failed open.
        QVERIFY(bus.open(0x1234, 0x10A0) == 0);
        // A product-type request in one 65-byte report: report id 0, then the 0x7E frame.
        uint8_t report[65] = {1, 0x7E, 0x00, 0xB3, 0xFF, 0x00, 0x03, 0x02, 0x00, 0x14};
        QCOMPARE(bus.write(second, report, sizeof report), -1); // numbered reports are not used
        report[0] = 0;
        // The full length counts as written, report id included.
        QCOMPARE(bus.write(second, report, sizeof report), 65);
        uint8_t input[64] = {};
        QCOMPARE(bus.read(second, input, sizeof input, 0), 64);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(input) + 6, 5).toHex(), QByteArray("8200140023"));
        // One reply for the one accepted report. The refused write must not have been answered.
        QCOMPARE(bus.read(second, input, sizeof input, 0), 0);
        QJsonArray const devices = bus.state()["devices"].toArray();
        QCOMPARE(devices.size(), 2);
        // The first device has seen no command: what is written to one handle does not reach the
        // neighbour.
        QCOMPARE(devices[0]["commands"].toObject().size(), 0);
        // One request and not two, so the write with report id 1 was not counted either.
        QCOMPARE(devices[1]["commands"]["20"]["GET"].toInt(), 1);
        QCOMPARE(devices[1]["serialNumber"].toString(), QString("0102030405060708090a0b0c0d0e0f10"));
    }

    // A unit plugged in later, and one plugged in once another is pulled out, in its place: at its
    // device node, given the same path.
    void pluggedInLaterOrInAnothersPlace()
    {
        // The second unit takes the first one's path 100 ms after that one is pulled out; the
        // third comes 300 ms after the start.
        QByteArray const json = R"({"devices": [{"path": "node"},
                                                {"path": "node", "serialNumber": "0102030405060708090a0b0c0d0e0f10",
                                                 "faults": [{"fault": "plugIn", "inPlaceOf": 0, "afterMs": 100}]},
                                                {"path": "later", "faults": [{"fault": "plugIn", "afterMs": 300}]}]})";
        SimConfiguration config;
        QString error;
        QVERIFY2(SimConfiguration::fromJson(json, m_dir.path(), config, error), qPrintable(error));
        detector_sim::DetectorBus bus([this] { return m_now; });
        bus.configure(config);
        // Vendor and product id 0 match any device, so this lists the paths of all units present,
        // in the order of the configuration.
        auto const paths = [&bus] {
            QStringList found;
            for (auto const &device : bus.enumerate(0, 0))
                found << QString::fromStdString(device.path);
            return found;
        };
        QCOMPARE(paths(), QStringList{"node"});
        // Nothing has been pulled out yet, so the time alone does not bring the second unit.
        m_now = 50;
        QCOMPARE(paths(), QStringList{"node"});
        // Pulled out at 50 for 1000 ms. The second unit is therefore due at 150 and the first one
        // back at 1050.
        bus.device(0)->unplugFor(1000);
        // One millisecond before the second unit comes, the node is empty and cannot be opened.
        m_now = 149;
        QCOMPARE(paths(), QStringList{});
        QCOMPARE(bus.openPath("node"), 0);
        m_now = 150;
        QCOMPARE(paths(), QStringList{"node"});
        QVERIFY(bus.openPath("node") != 0);
        // The path is the same as before, so the state is asked which unit stands behind it: the
        // one with index 1.
        QVERIFY(bus.state()["devices"].toArray()[1].toObject()["present"].toBool());
        // Counted from the start, not from the unplug.
        m_now = 300;
        QCOMPARE(paths(), (QStringList{"node", "later"}));
        // Back from its unplug, the first unit is at its node again beside the one in its place.
        m_now = 1050;
        QCOMPARE(paths(), (QStringList{"node", "node", "later"}));
    }

    // A trial unit keeps what it was given: with "resumeFromState", the next run's unit reports the
    // version the last run's update installed, and a unit that the state file does not hold starts
    // as configured.
    void resumesWhatAnEarlierRunLeft()
    {
        QString const configPath = m_dir.filePath("resume.json");
        QString const statePath = m_dir.filePath("resume-state.json");
        // Makes sure that no state exists, so the first resume has to cope with a missing file.
        QFile::remove(statePath);
        QFile file(configPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"provisioningFile": "provisioning.json", "resumeFromState": true,
                      "devices": [{"softwareVersion": "3.1.2-0"}, {"softwareVersion": "2.0.0-0"}]})");
        // Closing writes out what is buffered; load opens the same path next and must find the
        // whole text.
        file.close();
        SimConfiguration first;
        QString error;
        QVERIFY2(SimConfiguration::load(configPath, first, error), qPrintable(error));
        QVERIFY(first.resumeFromState);
        QVERIFY2(first.resumeFromStateFile(statePath, error), qPrintable(error)); // no earlier run yet
        // Still the configured 3.1.2, as there was nothing to resume.
        QCOMPARE(first.devices[0].softwareVersion.patch, uint8_t(2));

        {
            // The inner block is the earlier run: its bus, endpoint and host are gone before the
            // next configuration is loaded.
            detector_sim::DetectorBus bus([this] { return m_now; });
            bus.configure(first);
            bus.setStateFile(statePath);
            // A reference into the bus, so it must not be used after the block.
            SimulatedDetector &unit = *bus.device(0);
            auto endpoint = std::make_unique<SimulatedEndpoint>(unit);
            SimHost host(*endpoint, SimFixture::hostCodec(0x10A0));
            QCOMPARE(host.logIn(password(35)), QString("INF session=same user=1"));
            QCOMPARE(host.request<ctl::SoftwareResetToBootloaderCommand>(ctl::Mode::SET), QString("INF"));
            // No reset duration is set, so the unit is back without moving the clock, but its old
            // handle is dead and its product id is new.
            endpoint = std::make_unique<SimulatedEndpoint>(unit);
            host.setEndpoint(*endpoint, SimFixture::hostCodec(0x10A1));
            QCOMPARE(host.logIn(password(36)), QString("INF session=same user=1"));
            // 900 bytes fit into one chunk, so the transfer is complete and the next reset starts
            // the application with version 3.1.3, build 7.
            QCOMPARE(host.putChunk(0, detector_sim::write_sim_image(3, 1, 3, 7, 900)), QString("INF 900"));
            QCOMPARE(host.request<ctl::SoftwareResetCommand>(ctl::Mode::SET), QString("INF"));
            // Writes the state to the file before the bus goes away, so that the next run has it
            // to read.
            bus.flushState();
        }

        // Loads the same file, which still says 3.1.2-0. The version below can therefore come from
        // the state alone.
        SimConfiguration next;
        QVERIFY2(SimConfiguration::load(configPath, next, error), qPrintable(error));
        QVERIFY2(next.resumeFromStateFile(statePath, error), qPrintable(error));
        SimulatedDetector updated(next.devices[0], next.operatorPasswords, 0, [this] { return m_now; });
        SimulatedEndpoint endpoint(updated);
        SimHost host(endpoint, SimFixture::hostCodec(0x10A0));
        QCOMPARE(host.logIn(password(35)), QString("INF session=same user=1"));
        QCOMPARE(host.request<ctl::SoftwareVersionCommand>(ctl::Mode::GET), QString("INF 3.1.3-7"));
        // This unit was not updated and keeps its configured version, so the first unit's state
        // was not applied to it.
        QCOMPARE(next.devices[1].softwareVersion.major, uint8_t(2));
    }

    // Reset into its application after a transfer that did not finish, the unit comes back in its boot
    // loader: a state written while it is away says so, for a run that resumes from it.
    void awayUnitWithACutTransferIsStatedInItsBootLoader()
    {
        auto detector = makeDetector(R"({"mode": "bootloader", "resetDurationMs": 500})");
        QVERIFY(detector);
        auto endpoint = std::make_unique<SimulatedEndpoint>(*detector);
        SimHost host(*endpoint, SimFixture::hostCodec(0x10A1));
        QCOMPARE(host.logIn(password(36)), QString("INF session=same user=1"));
        // 1024 of 2500 bytes, so no whole image is there when the reset is asked for.
        QCOMPARE(host.putChunk(0, detector_sim::write_sim_image(3, 1, 3, 7, 2500)), QString("INF 1024"));
        QCOMPARE(host.request<ctl::SoftwareResetCommand>(ctl::Mode::SET), QString("INF"));
        QVERIFY(!detector->isPresent());
        // Asked while the unit is away. The reset was into the application, but the state names
        // the mode it will come back in, which is what a resumed run needs.
        QCOMPARE(detector->state()["mode"].toString(), QString("bootloader"));
        m_now += 500;
        QVERIFY(detector->isPresent());
        // The unit does come back as the state said, under the boot loader's product id.
        QCOMPARE(detector->productId(), uint16_t(0x10A1));
        QCOMPARE(detector->state()["mode"].toString(), QString("bootloader"));
    }

    // The text of the state file, whether resuming succeeds, and a piece of the message it must
    // give. A row without text stands for a file that does not exist.
    void stateFilesThatResumeNothing_data()
    {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<bool>("resumed");
        QTest::addColumn<QString>("error");

        // Differs from the configured device in mode, patch number and serial number, so each of
        // the three shows whether the state was applied.
        QByteArray const unit = R"({"index": 0, "mode": "bootloader", "softwareVersion": "3.1.4-2",
                                    "serialNumber": "00112233445566778899aabbccddeeff"})";
        QTest::newRow("a unit cut off mid-transfer") << R"({"devices": [)" + unit + "]}" << true << QString();
        QTest::newRow("none yet") << QByteArray() << true << QString();
        // Cut off in the middle, as a file that was not written to its end would be.
        QTest::newRow("not JSON") << QByteArray("{\"devices\": [") << false << "is not a simulator state";
        QTest::newRow("no devices") << QByteArray(R"({"index": 0})") << false << "is not a simulator state";
        // Without an index there is no telling which configured device the entry belongs to, so
        // the whole file is refused.
        QTest::newRow("a unit without its index")
            << QByteArray(R"({"devices": [{"mode": "bootloader"}]})") << false << "without its \"index\"";
        QTest::newRow("a version that is none")
            << QByteArray(R"({"devices": [{"index": 0, "softwareVersion": "new"}]})") << false
            << "\"softwareVersion\" must be a version";
        // The two spellings of the mode differ by a space; the one with the space is not accepted.
        QTest::newRow("a mode as the log writes it")
            << QByteArray(R"({"devices": [{"index": 0, "mode": "boot loader"}]})") << false
            << "\"mode\" must be \"application\" or \"bootloader\"";
    }

    // A state file that cannot be read as one leaves every device as configured.
    void stateFilesThatResumeNothing()
    {
        QFETCH(QByteArray, state);
        QFETCH(bool, resumed);
        QFETCH(QString, error);
        QString const statePath = m_dir.filePath("odd-state.json");
        // The rows share one file name, so what the previous row wrote has to go first.
        QFile::remove(statePath);
        if (!state.isEmpty()) {
            QFile file(statePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(state);
        }
        SimConfiguration config;
        QString message;
        QVERIFY(SimConfiguration::fromJson(R"({"resumeFromState": true, "devices": [{"softwareVersion": "3.1.2-0"}]})",
                                           m_dir.path(), config, message));
        QCOMPARE(config.resumeFromStateFile(statePath, message), resumed);
        QVERIFY2(message.contains(error), qPrintable(message));
        // True for the one row with a readable state. In the others, successful or refused, the
        // device must be as configured.
        bool const cutOff = resumed && !state.isEmpty();
        QCOMPARE(config.devices[0].startInBootloader, cutOff);
        // Patch 4 comes from the state, 2 from the configuration.
        QCOMPARE(config.devices[0].softwareVersion.patch, uint8_t(cutOff ? 4 : 2));
        // The second byte of the serial number is 0x11 in the state and 0 in the default one.
        QCOMPARE(config.devices[0].serialNumber[1], uint8_t(cutOff ? 0x11 : 0));
    }

    // A configuration with one mistake and the piece of the message that names it. The messages
    // quote the key, so each row shows that its own mistake was found and not some other.
    void configurationErrors_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("error");
        // An unknown key is an error and is not passed over, so a misspelt setting cannot silently
        // leave the default in force.
        QTest::newRow("misspelt device key") << R"({"devices": [{"serial": "00"}]})" << "unknown key \"serial\" in device 0";
        QTest::newRow("unknown fault") << R"({"devices": [{"faults": [{"fault": "explode"}]}]})" << "unknown fault \"explode\"";
        QTest::newRow("fault without its command") << R"({"devices": [{"faults": [{"fault": "noReply"}]}]})"
                                                   << "fault \"noReply\" needs a \"command\"";
        // Each trigger is fine by itself, as the rows of faults_data show; together they leave
        // open when to unplug.
        QTest::newRow("unplug with both triggers")
            << R"({"devices": [{"faults": [{"fault": "unplug", "command": 5, "afterChunks": 2}]}]})"
            << "fault \"unplug\" needs either \"command\" or \"afterChunks\"";
        // Four digits, two bytes, where sixteen bytes are needed.
        QTest::newRow("short serial number") << R"({"devices": [{"serialNumber": "0011"}]})"
                                             << "\"serialNumber\" must be 32 hexadecimal digits";
        // 0x10000 is 65536, the first value that does not fit into 16 bits. It is written as a
        // string, the form that allows hexadecimal.
        QTest::newRow("product id too large") << R"({"devices": [{"applicationProductId": "0x10000"}]})"
                                              << "\"applicationProductId\" must be a number from 0 to 65535";
        // The name is looked up in the test's directory, where no such file exists.
        QTest::newRow("missing provisioning file") << R"({"provisioningFile": "absent.json"})"
                                                   << "cannot read the provisioning file";
        QTest::newRow("late reply without its command") << R"({"devices": [{"faults": [{"fault": "lateReply"}]}]})"
                                                        << "fault \"lateReply\" needs a \"command\"";
        // The first value above the limit.
        QTest::newRow("report latency too large") << R"({"devices": [{"reportLatencyMs": 1001}]})"
                                                  << "\"reportLatencyMs\" must be an integer from 0 to 1000";
        // With 0 the fault would strike at no event at all, so counting starts at 1.
        QTest::newRow("a fault on no event") << R"({"devices": [{"faults": [{"fault": "repeatReply", "command": 3, "every": 0}]}]})"
                                             << "\"every\" must be an integer from 1 to 1000000";
        // A number is not taken for a flag, although 1 might be meant as true.
        QTest::newRow("linger answers not a flag") << R"({"devices": [{"lingerAnswers": 1}]})"
                                                   << "\"lingerAnswers\" must be true or false";
        QTest::newRow("path with the location separator") << R"({"devices": [{"path": "a::b"}]})"
                                                           << "\"path\" must not contain \"::\"";
        QTest::newRow("resume not a flag") << R"({"resumeFromState": "yes"})" << "\"resumeFromState\" must be true or false";
        QTest::newRow("wrong offset without its offset") << R"({"devices": [{"faults": [{"fault": "wrongOffset"}]}]})"
                                                         << "fault \"wrongOffset\" needs an \"offset\"";
        // Three digits are one and a half bytes.
        QTest::newRow("noise that is no bytes")
            << R"({"devices": [{"faults": [{"fault": "strayBytes", "command": 20, "bytes": "7E0"}]}]})"
            << "\"bytes\" must be 1 to 256 bytes in hexadecimal digits";
        // INF is the mode a reply has anyway, so it would not be a wrong one.
        QTest::newRow("a reply mode that is the right one")
            << R"({"devices": [{"faults": [{"fault": "wrongModeReply", "command": 20, "replyMode": "INF"}]}]})"
            << "\"replyMode\" must be \"GET\" or \"SET\"";
        // Each entry is valid alone, but together they would give the device two times of arrival.
        QTest::newRow("two plug-ins")
            << R"({"devices": [{"faults": [{"fault": "plugIn"}, {"fault": "plugIn", "afterMs": 5}]}]})"
            << "a device has at most one fault \"plugIn\"";
        // The command that triggers it is there; what is missing is the command to send as the
        // unasked reply.
        QTest::newRow("stray reply without its command")
            << R"({"devices": [{"faults": [{"fault": "strayReply", "command": 78}]}]})"
            << "fault \"strayReply\" needs a \"reply\"";
        QTest::newRow("glitch without its command") << R"({"devices": [{"faults": [{"fault": "glitch"}]}]})"
                                                    << "fault \"glitch\" needs a \"command\"";
        // "command" is present, so the message has to be about the mode. Valid values are the same
        // two as for the device's own "mode".
        QTest::newRow("glitch after a reset into no mode")
            << R"({"devices": [{"faults": [{"fault": "glitch", "command": 82, "afterResetInto": "recovery"}]}]})"
            << "\"afterResetInto\" must be \"application\" or \"bootloader\"";
        QTest::newRow("a mode as the log writes it") << R"({"devices": [{"mode": "boot loader"}]})"
                                                     << "\"mode\" must be \"application\" or \"bootloader\"";
    }

    // The configuration must be refused, and for the reason the row names. A refusal for another
    // reason fails on the message.
    void configurationErrors()
    {
        QFETCH(QString, json);
        QFETCH(QString, error);
        SimConfiguration config;
        QString message;
        QVERIFY(!SimConfiguration::fromJson(json.toUtf8(), m_dir.path(), config, message));
        QVERIFY2(message.contains(error), qPrintable(message));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestDetectorSim)
#include "tst_detector_sim.moc"

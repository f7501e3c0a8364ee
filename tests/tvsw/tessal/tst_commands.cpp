/*
 * Checks the byte form of single commands in both directions, with no framing around them.
 * Encoding rows write a command through EndianInserter and compare the bytes. Decoding rows send
 * bytes through a ControlCentre whose handler turns the command into text and writes it out again,
 * so one row can cover reading and writing. Two more tests drive the inserter and the extractor
 * directly at the point where space or input runs out. Qt Test runs encodes() and decodes() once
 * per row of the matching _data slot.
 */
#include "command_description.h"
#include "tessal_test_support.h"

#include "tvsw/tessal/control_centre.h"
#include "tvsw/tessal/endian_extractor.h"
#include "tvsw/tessal/endian_inserter.h"

#include <QtTest>

using namespace tessal_test;
using tvsw::EndianExtractor;
using tvsw::EndianInserter;
using tvsw::tessal::ControlCentre;
using tvsw::tessal::ProductTypeId;

namespace {

// Passes no budget, unlike inserterBudget(), so that a row shows the command at its full length.
template <typename Cmd>
Bytes encoded(const Cmd &command)
{
    Bytes bytes;
    EndianInserter inserter(bytes);
    write_command(inserter, command);
    return bytes;
}

Bytes concat(const Bytes &a, const Bytes &b)
{
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// Decodes one frame through a ControlCentre with handlers for every command class; returns the text
// of the decoded command and its re-encoding, or "dropped".
class Decoder
{
public:
    // A command class left out here would make decode() answer "dropped", which looks just like a
    // frame refused for its length. Add the class here before giving it a decoding row.
    Decoder()
    {
        add<SoftwareVersionCommand>();
        add<SoftwareResetCommand>();
        add<SerialNumberCommand>();
        add<SoftwareResetToBootloaderCommand>();
        add<ProductTypeCommand>();
        add<HardwareVersionCommand>();
        add<UserVerificationCodeCommand>();
        add<FeatureUnlocksCommand>();
        add<FilePut>();
        add<UserLogin>();
        add<UserLoginSession>();
        add<UserLoginStatusCommand>();
        add<UserLogoutCommand>();
        add<StoreUserSettingsRecordCommand>();
    }

    // Handlers run inside handleFrame(), so the result is ready when it returns. A refused frame
    // runs no handler, which is why the values of an earlier call are cleared first.
    QString decode(const Bytes &frame)
    {
        result_ = QStringLiteral("dropped");
        reencoded_.clear();
        centre_.handleFrame(frame.data(), frame.size());
        return result_;
    }
    const Bytes &reencoded() const { return reencoded_; }

private:
    template <typename Cmd>
    void add()
    {
        // The lambda holds a pointer to this Decoder, so the object has to stay in place while
        // centre_ can call it.
        centre_.setHandler<Cmd>([this](std::unique_ptr<Cmd> &&c) {
            result_ = text(*c);
            reencoded_ = encoded(*c);
        });
    }

    ControlCentre centre_;
    QString result_;
    Bytes reencoded_;
};

} // namespace

class TestCommands : public QObject
{
    Q_OBJECT

private slots:
    void encodes_data();
    void encodes();
    void decodes_data();
    void decodes();
    void inserterBudget();
    void extractorLeavesTargetsOnExhaustion();
};

// The first byte holds the mode in its top two bits and the message class in the low six; a
// two-byte id follows, high byte first. GET is 0, SET 1, INF 2 and ERR 3, so class 2 gives 0x42
// for SET and 0xC2 for ERR.
void TestCommands::encodes_data()
{
    QTest::addColumn<Bytes>("actual");
    QTest::addColumn<Bytes>("expected");

    QTest::newRow("GET product type") << encoded(ProductTypeCommand(Mode::GET)) << hex("020014");
    QTest::newRow("SET reset to boot loader") << encoded(SoftwareResetToBootloaderCommand(Mode::SET)) << hex("420013");
    QTest::newRow("SET reset") << encoded(SoftwareResetCommand(Mode::SET)) << hex("420005");
    QTest::newRow("GET software version") << encoded(SoftwareVersionCommand(Mode::GET)) << hex("020003");
    QTest::newRow("GET serial number") << encoded(SerialNumberCommand(Mode::GET)) << hex("020011");
    QTest::newRow("GET hardware version") << encoded(HardwareVersionCommand(Mode::GET)) << hex("020023");
    QTest::newRow("GET user verification code") << encoded(UserVerificationCodeCommand(Mode::GET)) << hex("020038");
    QTest::newRow("GET feature unlocks") << encoded(FeatureUnlocksCommand(Mode::GET)) << hex("02004B");
    QTest::newRow("GET login status") << encoded(UserLoginStatusCommand(Mode::GET)) << hex("020052");

    FilePut getFile(Mode::GET);
    getFile.fileId = 11000;
    getFile.offset = 99; // not part of a GET
    // 11000 is 0x2AF8, and those two bytes are the whole payload.
    QTest::newRow("GET file put") << encoded(getFile) << hex("02004E2AF8");
    FilePut setFile(Mode::SET);
    setFile.fileId = 11000;
    setFile.offset = 1024;
    setFile.data = {0xAA, 0xBB, 0xCC};
    // The offset takes four bytes (1024 is 00000400) and the data a two-byte length prefix. Login
    // data below has a one-byte prefix.
    QTest::newRow("SET file put") << encoded(setFile) << hex("42004E2AF8000004000003AABBCC");

    UserLoginSession session(Mode::GET);
    session.hashAlgorithm = 1;
    QTest::newRow("GET login session") << encoded(session) << hex("02005101");

    UserLogin login(Mode::SET);
    login.sessionId = 7;
    login.userId = 1;
    login.data.assign(32, 0x5A);
    QTest::newRow("SET login") << encoded(login)
                               << concat(hex("42005007 01 20"), Bytes(32, 0x5A));

    StoreUserSettingsRecordCommand store(Mode::SET);
    store.major = 1;
    store.minor = 2;
    store.patch = 3;
    store.isSupported = true; // only in INF
    QTest::newRow("SET store user settings") << encoded(store) << hex("420069010203");
    store.mode = Mode::GET;
    QTest::newRow("GET store user settings") << encoded(store) << hex("020069010203");

    // Only the low bits of the length of an oversized vector are sent, with that many bytes.
    UserLogin oversized(Mode::SET);
    oversized.data.assign(257, 0x11);
    // 257 is 0x101. The one-byte prefix keeps 0x01, so a single 0x11 follows it.
    QTest::newRow("vector length truncated to its prefix") << encoded(oversized) << hex("42005000000111");

    ProductTypeCommand error(Mode::ERR);
    error.errorStatus = 5;
    error.errorMode = 2;
    error.errorInfo = {1, 2, 3, 4};
    error.productTypeId = ProductTypeId::TARNWICK_BOOTLOADER;
    // errorMode names the mode whose payload layout follows the six bytes of status, mode and
    // info. With 2, INF, the product type and both words are appended.
    QTest::newRow("ERR with INF payload") << encoded(error) << hex("C20014 05 02 01020304 0024 0000 0000");
    error.errorMode = 3;
    QTest::newRow("ERR naming ERR has no payload") << encoded(error) << hex("C20014 05 03 01020304");

    UserLogoutCommand logout(Mode::SET);
    logout.valueA = 9;
    logout.valueB = 8;
    // A SET carries valueA alone; valueB is set to show that it stays out.
    QTest::newRow("SET logout") << encoded(logout) << hex("42005309");
}

void TestCommands::encodes()
{
    QFETCH(Bytes, actual);
    QFETCH(Bytes, expected);
    QCOMPARE(toHex(actual), toHex(expected));
}

// The text gives mode, class/id and fields; a field the frame does not carry shows its default.
// The last column is false for dropped frames, and for delivered ones where reading loses
// something: a surplus byte, a short vector or the exact value of a bool.
void TestCommands::decodes_data()
{
    QTest::addColumn<Bytes>("frame");
    QTest::addColumn<QString>("decoded");
    QTest::addColumn<bool>("reencodesToFrame");

    QTest::newRow("INF software version") << hex("8200030102030007") << "INF 2/3 1.2.3-7" << true;
    QTest::newRow("INF software version short") << hex("820003010203") << "dropped" << false;
    QTest::newRow("SET reset") << hex("420005") << "SET 2/5" << true;
    QTest::newRow("INF serial number") << hex("820011 00112233445566778899AABBCCDDEEFF")
                                       << "INF 2/17 00112233445566778899aabbccddeeff" << true;
    QTest::newRow("INF serial number short") << hex("820011 00112233445566778899AABBCCDDEE") << "dropped" << false;
    QTest::newRow("SET reset to boot loader") << hex("420013") << "SET 2/19" << true;
    QTest::newRow("INF product type") << hex("820014 0023 1234 ABCD") << "INF 2/20 type=35 a=4660 b=43981" << true;
    QTest::newRow("ERR product type") << hex("C2001405020000000000230000 0000")
                                      << "ERR 2/20 err=5,2,00000000 type=35 a=0 b=0" << true;
    QTest::newRow("INF hardware version") << hex("82002304") << "INF 2/35 hw=4" << true;
    QTest::newRow("INF user verification code") << hex("820038 DEADBEEF") << "INF 2/56 code=3735928559" << true;
    QTest::newRow("INF feature unlocks") << hex("82004B 0000000F 000000FC") << "INF 2/75 a=f b=fc" << true;
    QTest::newRow("GET file put") << hex("02004E2AF8") << "GET 2/78 file=11000 offset=0 data=" << true;
    QTest::newRow("INF file put") << hex("82004E2AF8 00000400 0002 AABB")
                                  << "INF 2/78 file=11000 offset=1024 data=aabb" << true;
    // The prefix announces three bytes and two follow. In the next row the prefix itself lacks its
    // second byte.
    QTest::newRow("INF file put vector short") << hex("82004E2AF8 00000400 0003 AABB") << "dropped" << false;
    QTest::newRow("INF file put prefix short") << hex("82004E2AF8 00000400 00") << "dropped" << false;
    QTest::newRow("INF login") << hex("820050 07 01 02 CAFE") << "INF 2/80 session=7 user=1 data=cafe" << true;
    QTest::newRow("GET login session") << hex("02005101") << "GET 2/81 hash=1 session=0 data=" << true;
    QTest::newRow("INF login session") << hex("820051 01 09 04 01020304")
                                       << "INF 2/81 hash=1 session=9 data=01020304" << true;
    QTest::newRow("INF login session announces more than follows") << hex("820051 01 09 05 01020304") << "dropped"
                                                                   << false;
    // A short ERR payload is no reason to drop the frame. The vector gets its size from the prefix
    // 05, but the two bytes present are not copied, so five zeros come out.
    QTest::newRow("ERR login session short vector is delivered")
        << hex("C20051 07 02 00000000 01 09 05 0102") << "ERR 2/81 err=7,2,00000000 hash=1 session=9 data=0000000000"
        << false;
    QTest::newRow("INF login status") << hex("820052 01 02 03") << "INF 2/82 hash=1 users=2 a=3" << true;
    // valueB belongs to INF, so the SET leaves 06 unread and b stays 0.
    QTest::newRow("SET logout") << hex("420053 05 06") << "SET 2/83 a=5 b=0" << false;
    QTest::newRow("INF logout") << hex("820053 05 06") << "INF 2/83 a=5 b=6" << true;
    QTest::newRow("INF store user settings") << hex("82006901020301 02")
                                             << "INF 2/105 1.2.3 supported=1 status=2" << true;
    QTest::newRow("INF store user settings, bool read as not zero")
        << hex("8200690102037F 04") << "INF 2/105 1.2.3 supported=1 status=4" << false;
    QTest::newRow("GET store user settings") << hex("020069010203") << "GET 2/105 1.2.3 supported=0 status=0"
                                             << true;
}

void TestCommands::decodes()
{
    QFETCH(Bytes, frame);
    QFETCH(QString, decoded);
    QFETCH(bool, reencodesToFrame);

    Decoder decoder;
    QCOMPARE(decoder.decode(frame), decoded);
    // The decode() call above fills reencoded(), so this check has to come after it.
    if (reencodesToFrame)
        QCOMPARE(toHex(decoder.reencoded()), toHex(frame));
}

// An item that does not fit sets the overflow flag, which blocks later writes. Integers and the
// data of a prefixed vector are written whole or not at all, raw bytes as far as they fit.
void TestCommands::inserterBudget()
{
    Bytes bytes;
    EndianInserter inserter(bytes, 5);
    inserter.writeU16(0x1234);
    inserter.writeU32(0xAABBCCDD); // needs 4 of the 3 left: nothing written
    QVERIFY(inserter.overflow());
    // One byte would fit in the three left, so it is the flag that keeps 0x56 out.
    inserter.writeU8(0x56); // the flag stays set
    QCOMPARE(toHex(bytes), toHex(hex("1234")));

    Bytes raw;
    EndianInserter partial(raw, 3);
    const Bytes five = hex("0102030405");
    partial.writeBytes(five.data(), five.size()); // byte by byte, as far as the budget goes
    QCOMPARE(toHex(raw), toHex(hex("010203")));
    QVERIFY(partial.overflow());

    Bytes lpd;
    EndianInserter vector(lpd, 4);
    // The template argument is the type of the length prefix, not of the elements. The prefix 0003
    // uses two of the four bytes, and the two left are too few for AA BB CC.
    LpdVector<uint16_t> data{0xAA, 0xBB, 0xCC};
    vector.writeLpd(data); // prefix fits, the bytes do not
    QCOMPARE(toHex(lpd), toHex(hex("0003")));
    QVERIFY(vector.overflow());

    // An error block whose four info bytes do not fit is not written at all.
    Bytes error;
    // Header, status and mode take five of the seven bytes; the info needs four.
    EndianInserter errorInserter(error, 7);
    ProductTypeCommand reply(Mode::ERR);
    reply.errorInfo = {1, 2, 3, 4};
    write_command(errorInserter, reply);
    QCOMPARE(toHex(error), toHex(hex("C200140003")));
}

// A read that asks for more than is left consumes nothing and keeps the target's old value, and so
// do the reads after it. A prefixed vector differs: it is emptied.
void TestCommands::extractorLeavesTargetsOnExhaustion()
{
    const Bytes bytes = hex("0102030405");
    EndianExtractor<> extractor(bytes.data(), bytes.size());
    // The targets start with recognisable values, so that an unwanted write, even of zero, shows.
    uint32_t word = 0x11111111;
    extractor.readU32(word);
    QCOMPARE(word, uint32_t(0x01020304));
    uint16_t half = 0x2222;
    extractor.readU16(half);
    QVERIFY(extractor.exhausted());
    QCOMPARE(half, uint16_t(0x2222));
    uint8_t byte = 0x33;
    extractor.readU8(byte); // one byte is left, but the extractor is exhausted already
    QCOMPARE(byte, uint8_t(0x33));
    QCOMPARE(extractor.remaining(), size_t(1));

    const Bytes one = hex("01");
    EndianExtractor<> prefixShort(one.data(), 0);
    LpdVector<uint8_t> vector{9, 9};
    prefixShort.readLpd(vector);
    QVERIFY(prefixShort.exhausted());
    QVERIFY(vector.empty());
}

QTEST_APPLESS_MAIN(TestCommands)
#include "tst_commands.moc"

/*
 * Checks the JSON file that maps detector serial numbers to names: looking a name up, updating or
 * appending a record, and what happens when the file is missing, damaged, oversized, not a regular
 * file or cannot be written. Each test starts in an empty temporary folder, puts some content at
 * m_path, calls the look-up or the update, and then compares the file, the folder listing and the
 * captured messages. The folder listing matters as much as the file, since an update may leave a
 * temporary file or a copy set aside next to it.
 */
#include "fwup/device/records/serial_number_record.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/message_capture.h"
#include "tests/support/special_files.h"

#include <QtTest>

#include <unistd.h>

namespace {

// Each is 32 lower-case hexadecimal digits. The full-disk tests number their records from 0 to 39,
// so serialA is a new serial number there.
QString const serialA = "0123456789abcdef0123456789abcdef";
QString const serialB = "fedcba9876543210fedcba9876543210";
QString const serialC = "00112233445566778899aabbccddeeff";

// Replaces existing content, and returns true only when the file could be opened and the full
// length was accepted.
bool writeFile(QString const &path, QByteArray const &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A file that is missing or cannot be opened reads as empty, the same as an empty file. Tests for
// which the difference matters check the existence or the folder listing too.
QByteArray readFile(QString const &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Stricter than the code under test, which still uses the entries before a damage: here text that
// does not parse to the end gives an empty array, so a file written badly cannot pass for a good
// record.
QJsonArray readArray(QString const &path)
{
    QJsonParseError error;
    QJsonDocument const document = QJsonDocument::fromJson(readFile(path), &error);
    return error.error == QJsonParseError::NoError && document.isArray() ? document.array() : QJsonArray();
}

// The three members an update writes for a new serial number. All are strings, the code too, which
// keeps its leading zeros. Two such objects compare equal whatever the order of their members.
QJsonObject record(QString const &serial, QString const &name, QString const &code)
{
    return {{"serialNumber", serial}, {"detectorType", name}, {"userVerificationCode", code}};
}

} // namespace

class TestSerialNumberRecord : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void lookUp_data();
    void lookUp();
    void lookUpInMissingFile();
    void lookUpInUnreadableFile();
    void specialFileInPlaceOfTheRecord_data();
    void specialFileInPlaceOfTheRecord();
    void recordFileAtTheSizeBoundIsRead();

    void updateCreatesMissingFile();
    void updateChangesOnlyFirstRecordOfTheSerial();
    void updateAppendsUnknownSerial();
    void updateOverForeignContent_data();
    void updateOverForeignContent();
    void updateIntoMissingFolderIsSilent();
    void updatedRecordIsFoundAgain();
    void failedWriteKeepsPreviousRecords();
    void leftoversOfUnfinishedSavesAreRemoved_data();
    void leftoversOfUnfinishedSavesAreRemoved();
    void namesOfUnfinishedSavesAreQtsOwn();

    void damagedRecordIsSaidAndKeptAside_data();
    void damagedRecordIsSaidAndKeptAside();
    void damagedRecordStaysWhereTheNewOneCannotBeWritten();
    void unusableRecordIsSaidAndLeftAlone_data();
    void unusableRecordIsSaidAndLeftAlone();

    void verificationCodeText_data();
    void verificationCodeText();

private:
    // Held by pointer so that init() can replace it; destroying the old QTemporaryDir removes its
    // folder with all that a test left there.
    QScopedPointer<QTemporaryDir> m_dir;
    QString m_path;
};

// Qt Test runs this before each test function and each data row. It only sets the path: no record
// file exists until the test writes one or an update creates it.
void TestSerialNumberRecord::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath("orvanel_index.json");
}

void TestSerialNumberRecord::lookUp_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("expected");
    // The complete list expected, so an empty one means that the look-up logs no debug line at
    // all.
    QTest::addColumn<QStringList>("debugLines");

    QByteArray const two = QJsonDocument(QJsonArray{record(serialA, "orvanel600", "00001"),
                                                    record(serialB, "speculativeOrvanel800", "00002")})
                               .toJson();
    QStringList const invalid{"Invalid record file format"};

    QTest::newRow("first record") << two << serialA << "orvanel600" << QStringList();
    QTest::newRow("second record") << two << serialB << "speculativeOrvanel800" << QStringList();
    QTest::newRow("unknown serial") << two << "00000000000000000000000000000000" << "" << QStringList();
    // The same digits in upper case are another serial number: the text is compared as it is, not
    // as a hexadecimal value.
    QTest::newRow("serial compared exactly") << two << serialA.toUpper() << "" << QStringList();
    // An update changes the first of several records too, so both functions work on the same one.
    QTest::newRow("first of two records of one serial")
        << QJsonDocument(QJsonArray{record(serialA, "orvanel800", "1"), record(serialA, "krv3030", "2")}).toJson()
        << serialA << "orvanel800" << QStringList();
    QTest::newRow("top-level object") << QJsonDocument(record(serialA, "orvanel600", "1")).toJson() << serialA << ""
                                      << invalid;
    QTest::newRow("not JSON") << QByteArray("[{\"serialNumber\": ") << serialA << "" << invalid;
    // A file of no bytes is not taken for an empty list; it gets the same message as broken JSON.
    QTest::newRow("empty file") << QByteArray() << serialA << "" << invalid;
    // One message for each of the two foreign elements, and the look-up still goes on to the
    // record behind them.
    QTest::newRow("non-object elements are reported and skipped")
        << QJsonDocument(QJsonArray{5, "text", record(serialA, "orvanel800", "1")}).toJson() << serialA
        << "orvanel800" << (invalid + invalid);
    // The length is given because a string literal would otherwise end at its zero byte: 1 + 7 = 8
    // bytes. The record ends before the zero, so the look-up still finds it.
    QTest::newRow("text after a zero byte is ignored")
        << QJsonDocument(QJsonArray{record(serialA, "orvanel600", "1")}).toJson() + QByteArray("\0garbage", 8)
        << serialA << "orvanel600" << QStringList();
    // The number 123 is not turned into the text "123", so a serial number has to be stored as a
    // string to be found.
    QTest::newRow("numeric serial does not match its digits")
        << QByteArray("[{\"serialNumber\": 123, \"detectorType\": \"orvanel600\"}]") << "123" << ""
        << QStringList();
    QTest::newRow("missing detector type")
        << QByteArray("[{\"serialNumber\": \"" + serialA.toLatin1() + "\"}]") << serialA << "" << QStringList();
    QTest::newRow("detector type not a string")
        << QByteArray("[{\"serialNumber\": \"" + serialA.toLatin1() + "\", \"detectorType\": 3}]") << serialA << ""
        << QStringList();
}

void TestSerialNumberRecord::lookUp()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, serial);
    QVERIFY(writeFile(m_path, content));

    // Started only after the file is written, so it holds nothing but what the look-up logs.
    MessageCapture capture;
    QString const name = fwup::find_detector_name_by_serial_number(m_path, serial);
    QTEST(name, "expected");
    QTEST(capture.debugLines(), "debugLines");
}

void TestSerialNumberRecord::lookUpInMissingFile()
{
    MessageCapture capture;
    QCOMPARE(fwup::find_detector_name_by_serial_number(m_path, serialA), QString());
    QCOMPARE(capture.debugLines(), QStringList{"File \"" + m_path + "\" does not exist"});
    // A look-up must not create the file it misses.
    QVERIFY(!QFile::exists(m_path));
}

void TestSerialNumberRecord::lookUpInUnreadableFile()
{
    // A folder in the file's place exists but cannot be read as a file, whoever runs the test.
    QVERIFY(QDir().mkpath(m_path));
    MessageCapture capture;
    QCOMPARE(fwup::find_detector_name_by_serial_number(m_path, serialA), QString());
    // A single line: having failed to read the file, the look-up must not add the message about an
    // invalid format.
    QCOMPARE(capture.debugLines().size(), 1);
    QVERIFY2(capture.debugLines().first().startsWith("No read access to file "), qPrintable(capture.debugLines().first()));
}

void TestSerialNumberRecord::specialFileInPlaceOfTheRecord_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("update");
    QTest::addColumn<QString>("reason");

    QString const notRegular = "not a regular file";
    // Built from the constant, so the expected text follows when the bound is changed.
    QString const tooLarge = QString("larger than %1 bytes").arg(fwup::SERIAL_NUMBER_RECORD_MAX_SIZE);
    // Three kinds of file, each tried with a look-up and with an update, as either call could be
    // the first to meet it.
    for (bool const update : {false, true}) {
        char const *const call = update ? "update" : "look-up";
        QTest::addRow("%s in a FIFO", call) << "fifo" << update << notRegular;
        // Through a link: never followed.
        QTest::addRow("%s in the zero device", call) << "zero" << update << QString("a symbolic link");
        QTest::addRow("%s in a file one byte over the bound", call) << "large" << update << tooLarge;
    }
}

// A FIFO would block the window until something writes to it, the zero device would be read up to
// the largest byte array; neither is read, nor replaced by an update, and the warning is written once.
void TestSerialNumberRecord::specialFileInPlaceOfTheRecord()
{
    QFETCH(QString, kind);
    QFETCH(bool, update);
    QFETCH(QString, reason);

    // A sparse file has the wanted length without taking up that much disk space.
    if (kind == "fifo")
        QVERIFY(make_fifo(m_path));
    else if (kind == "zero")
        QVERIFY(make_symbolic_link("/dev/zero", m_path));
    else
        QVERIFY(make_sparse_file(m_path, fwup::SERIAL_NUMBER_RECORD_MAX_SIZE + 1));
    QFileInfo const before(m_path);

    MessageCapture capture;
    {
        // Guards the three calls below: a call that waited on the FIFO would otherwise hang the
        // test instead of failing it.
        FifoWatchdog watchdog(m_path);
        // Three calls on the same obstacle, while exactly one warning is expected afterwards.
        for (int call = 0; call < 3; ++call) {
            if (update)
                fwup::update_detector_serial_number_and_name(m_path, serialA, "00001", "orvanel600");
            else
                QCOMPARE(fwup::find_detector_name_by_serial_number(m_path, serialA), QString());
        }
        QVERIFY2(!watchdog.stop(), "the record file was waited on");
    }

    QString const warning = "Not using the serial-number record file \"" + m_path + "\" - " + reason;
    QCOMPARE(capture.linesOf(QtWarningMsg), QStringList{warning});
    QFileInfo const after(m_path);
    QCOMPARE(after.isSymLink(), before.isSymLink());
    QCOMPARE(after.isFile(), before.isFile());
    QCOMPARE(after.size(), before.size());
    // An update that wrote through the link could have put a regular file in the device's place.
    QCOMPARE(QFileInfo("/dev/zero").isFile(), false);
    // QDir::System is needed to list FIFOs and links that lead nowhere. The single name shows that
    // no temporary file and no copy set aside was left.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"orvanel_index.json"});

    // Once it is a record again it is used, and a new problem is written again.
    QVERIFY(QFile::remove(m_path));
    // With the obstacle gone the update creates a proper record. That also ends the silence about
    // the earlier problem: the FIFO made below is warned about again, even in the rows that began
    // with a FIFO, which makes two warnings in all.
    fwup::update_detector_serial_number_and_name(m_path, serialA, "00001", "orvanel600");
    QCOMPARE(fwup::find_detector_name_by_serial_number(m_path, serialA), QString("orvanel600"));
    QVERIFY(QFile::remove(m_path));
    QVERIFY(make_fifo(m_path));
    QCOMPARE(fwup::find_detector_name_by_serial_number(m_path, serialA), QString());
    QCOMPARE(capture.linesOf(QtWarningMsg).size(), 2);
}

void TestSerialNumberRecord::recordFileAtTheSizeBoundIsRead()
{
    QByteArray content = QJsonDocument(QJsonArray{record(serialA, "orvanel800", "00001")}).toJson();
    // Blanks after the array are valid JSON and bring the file to exactly the bound. Together with
    // the row one byte over it above, this fixes the bound as inclusive.
    content += QByteArray(int(fwup::SERIAL_NUMBER_RECORD_MAX_SIZE) - content.size(), ' ');
    QVERIFY(writeFile(m_path, content));
    MessageCapture capture;

    QCOMPARE(fwup::find_detector_name_by_serial_number(m_path, serialA), QString("orvanel800"));
    fwup::update_detector_serial_number_and_name(m_path, serialB, "00002", "orvanel600");

    QCOMPARE(capture.linesOf(QtWarningMsg), QStringList());
    // The old record and the appended one: the update has read the file as well and not started a
    // new one.
    QCOMPARE(readArray(m_path).size(), 2);
}

void TestSerialNumberRecord::updateCreatesMissingFile()
{
    fwup::update_detector_serial_number_and_name(m_path, serialA, "00042", "orvanel600");

    QByteArray const content = readFile(m_path);
    QCOMPARE(readArray(m_path), QJsonArray{record(serialA, "orvanel600", "00042")});
    // Four blanks after a line break are how QJsonDocument indents; the compact form has no line
    // breaks.
    QVERIFY2(content.contains("\n    "), "the record file is written indented");
    // Hidden files are listed as well, so a leftover temporary file would show up.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"orvanel_index.json"});
}

void TestSerialNumberRecord::updateChangesOnlyFirstRecordOfTheSerial()
{
    QJsonObject first = record(serialA, "speculativeOrvanel600", "00001");
    // Members the update knows nothing of. They have to survive it, so the record must be changed
    // in place and not built anew.
    first.insert("notes", "kept");
    first.insert("count", 3);
    QJsonObject const other = record(serialB, "orvanel800", "00002");
    // Has the same serial number as the first but must stay as it is, since only the first match
    // is updated.
    QJsonObject const second = record(serialA, "krv3030", "00003");
    QVERIFY(writeFile(m_path, QJsonDocument(QJsonArray{first, other, second}).toJson()));

    fwup::update_detector_serial_number_and_name(m_path, serialA, "54321", "orvanel600");

    QJsonObject updated = first;
    updated.insert("detectorType", "orvanel600");
    updated.insert("userVerificationCode", "54321");
    QCOMPARE(readArray(m_path), (QJsonArray{updated, other, second}));
}

void TestSerialNumberRecord::updateAppendsUnknownSerial()
{
    QJsonObject const existing = record(serialA, "orvanel600", "00001");
    QVERIFY(writeFile(m_path, QJsonDocument(QJsonArray{existing}).toJson()));

    fwup::update_detector_serial_number_and_name(m_path, serialB, "00007", "speculativeOrvanel600");

    // The new record goes to the end, and the existing one keeps its place and content.
    QCOMPARE(readArray(m_path), (QJsonArray{existing, record(serialB, "speculativeOrvanel600", "00007")}));
}

void TestSerialNumberRecord::updateOverForeignContent_data()
{
    QTest::addColumn<QByteArray>("content");
    // The elements that must still be there, in order, in front of the appended record. Empty
    // where the old content was not an array.
    QTest::addColumn<QJsonArray>("kept");

    QTest::newRow("top-level object") << QJsonDocument(record(serialA, "orvanel800", "1")).toJson() << QJsonArray();
    QTest::newRow("not JSON") << QByteArray("{{{") << QJsonArray();
    // Elements that are not records are passed over when searching but written back unchanged,
    // nested array included.
    QTest::newRow("non-object elements stay")
        << QJsonDocument(QJsonArray{5, "text", QJsonArray{1}}).toJson() << QJsonArray{5, "text", QJsonArray{1}};
    // The update asks for the text "12" while the file holds the number 12, so a new record is
    // appended and this one stays untouched.
    QTest::newRow("a matching serial of another JSON type is not the record")
        << QByteArray("[{\"serialNumber\": 12}]") << QJsonArray{QJsonObject{{"serialNumber", 12}}};
}

void TestSerialNumberRecord::updateOverForeignContent()
{
    QFETCH(QByteArray, content);
    QFETCH(QJsonArray, kept);
    QVERIFY(writeFile(m_path, content));

    fwup::update_detector_serial_number_and_name(m_path, "12", "00009", "orvanel600");

    kept.append(record("12", "orvanel600", "00009"));
    QCOMPARE(readArray(m_path), kept);
}

void TestSerialNumberRecord::updateIntoMissingFolderIsSilent()
{
    QString const path = m_dir->filePath("missing/orvanel_index.json");
    MessageCapture capture;
    fwup::update_detector_serial_number_and_name(path, serialA, "00001", "orvanel600");
    // The update does not create missing folders, so there is no place for the file and nothing is
    // written.
    QVERIFY(!QFile::exists(path));
    QCOMPARE(capture.debugLines(), QStringList());
}

void TestSerialNumberRecord::updatedRecordIsFoundAgain()
{
    fwup::update_detector_serial_number_and_name(m_path, serialA, "00001", "speculativeOrvanel600");
    fwup::update_detector_serial_number_and_name(m_path, serialB, "00002", "orvanel800");
    // The serial number of the first call again, with a new name. The record is changed and not
    // added a second time, which is why two remain after three updates.
    fwup::update_detector_serial_number_and_name(m_path, serialA, "00001", "orvanel600");

    QCOMPARE(fwup::find_detector_name_by_serial_number(m_path, serialA), QString("orvanel600"));
    QCOMPARE(fwup::find_detector_name_by_serial_number(m_path, serialB), QString("orvanel800"));
    QCOMPARE(readArray(m_path).size(), 2);
}

void TestSerialNumberRecord::verificationCodeText_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("text");

    // Codes are padded with zeros to at least five digits: 42 becomes "00042". Five is a minimum
    // and not a limit, as the six-digit row shows.
    QTest::newRow("0") << 0u << "00000";
    QTest::newRow("7") << 7u << "00007";
    QTest::newRow("42") << 42u << "00042";
    QTest::newRow("five digits") << 12345u << "12345";
    QTest::newRow("longer values are not shortened") << 123456u << "123456";
    // The largest quint32; going through a signed 32-bit number would print -1.
    QTest::newRow("largest") << 4294967295u << "4294967295";
}

void TestSerialNumberRecord::verificationCodeText()
{
    QFETCH(quint32, code);
    QTEST(fwup::user_verification_code_to_string(code), "text");
}


// A full disk mid-write leaves the previous file whole, and no temporary file behind.
void TestSerialNumberRecord::failedWriteKeepsPreviousRecords()
{
    QJsonArray records;
    // Gives 32 hexadecimal digits padded with zeros, so 10 becomes 31 zeros and an "a". Forty
    // records make a file whose new version cannot fit under the limit of half its size.
    for (int i = 0; i < 40; ++i)
        records.append(record(QString("%1").arg(i, 32, 16, QChar('0')), "orvanel600", "00001"));
    QByteArray const before = QJsonDocument(records).toJson();
    QVERIFY(writeFile(m_path, before));

    {
        // In a block of its own so that the limit is lifted before the checks below.
        FileSizeLimit const limit(before.size() / 2);
        fwup::update_detector_serial_number_and_name(m_path, serialA, "00002", "orvanel800");
    }

    // Compared byte for byte: the old content has to be untouched, not merely equal in meaning.
    QCOMPARE(readFile(m_path), before);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"orvanel_index.json"});
}

void TestSerialNumberRecord::leftoversOfUnfinishedSavesAreRemoved_data()
{
    QTest::addColumn<bool>("update");
    QTest::newRow("look-up") << false;
    QTest::newRow("update") << true;
}

// Saves killed before they committed leave "orvanel_index.json.XXXXXX"; the next use of the record
// removes them, and nothing that only looks alike: a user's "orvanel_index.json.backup" stays.
void TestSerialNumberRecord::leftoversOfUnfinishedSavesAreRemoved()
{
    QFETCH(bool, update);
    QJsonArray const records{record(serialA, "orvanel600", "00001")};
    QVERIFY(writeFile(m_path, QJsonDocument(records).toJson()));
    // Names a person gives: one case throughout, a capitalised word, digits (which Qt never draws).
    QStringList const others{"orvanel_index.json.unreadable-1", "orvanel_index.json.abc", "orvanel_index.json.AbCdEfG",
                             "other.json.AbCdEf", "orvanel_index.jsonXAbCdEf", "orvanel_index.json.backup",
                             "orvanel_index.json.BACKUP", "orvanel_index.json.Backup", "orvanel_index.json.q1W2e3",
                             "orvanel_index.json.v2Copy", "orvanel_index.json.my-old"};
    // The two names added here are the ones to disappear: six letters of mixed case that are not
    // just a capitalised word. All names in the other list have to stay.
    for (QString const &name : others + QStringList{"orvanel_index.json.AbCdEf", "orvanel_index.json.tSMUPt"})
        QVERIFY(writeFile(m_dir->filePath(name), QByteArray(1000, 'x')));

    if (update)
        fwup::update_detector_serial_number_and_name(m_path, serialA, "00002", "orvanel800");
    else
        QCOMPARE(fwup::find_detector_name_by_serial_number(m_path, serialA), QString("orvanel600"));

    // What must remain is the record itself and the names that only look alike, sorted to match
    // the listing by name.
    QStringList expected = others;
    expected << "orvanel_index.json";
    expected.sort();
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

// The names Qt's own generator gives a save's temporary file are recognised, all but those a person
// could have typed (one case throughout, a capitalised word), which are left alone.
void TestSerialNumberRecord::namesOfUnfinishedSavesAreQtsOwn()
{
    QVERIFY(writeFile(m_path, QJsonDocument(QJsonArray{record(serialA, "orvanel600", "00001")}).toJson()));
    QStringList generated;
    // Three of the 64 ways to mix upper and lower case over six letters count as typed by a
    // person. If the letters are drawn evenly, that is about 9 names in 200, so both outcomes are
    // normally covered.
    for (int i = 0; i < 200; ++i) {
        // The path holds no XXXXXX, so QTemporaryFile appends a dot and six characters of its own,
        // which is the form of name the clean-up has to recognise.
        QTemporaryFile leftover(m_path);
        // Otherwise the file would vanish at the end of each turn, with nothing left for the
        // look-up to remove.
        leftover.setAutoRemove(false);
        QVERIFY(leftover.open());
        generated << QFileInfo(leftover.fileName()).fileName();
    }
    // A single look-up has to clear all the leftovers at once, and still find the record.
    QCOMPARE(fwup::find_detector_name_by_serial_number(m_path, serialA), QString("orvanel600"));

    // The names left alone: all lower case, all upper case, or one letter of either case followed
    // by five lower-case ones.
    QRegularExpression const typed("^orvanel_index\\.json\\.(?:[a-z]{6}|[A-Z]{6}|[A-Za-z][a-z]{5})$");
    QStringList expected{"orvanel_index.json"};
    for (QString const &name : qAsConst(generated)) {
        // Checks the assumption behind the clean-up, that Qt draws six letters and no digits, and
        // prints the name if that stops being true.
        QVERIFY2(QRegularExpression("^orvanel_index\\.json\\.[A-Za-z]{6}$").match(name).hasMatch(), qPrintable(name));
        if (typed.match(name).hasMatch())
            expected << name;
    }
    expected.sort();
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

void TestSerialNumberRecord::damagedRecordIsSaidAndKeptAside_data()
{
    QTest::addColumn<QByteArray>("content");
    // Only the start of the reason, as the test compares with startsWith(). Rows can thus leave
    // out the offset that may follow.
    QTest::addColumn<QString>("why");
    // The entries expected to be used despite the damage, which are those complete before it.
    QTest::addColumn<QJsonArray>("readable");

    QJsonObject const a = record(serialA, "orvanel600", "00001");
    QJsonObject const b = record(serialB, "orvanel800", "00002");
    QJsonObject const c = record(serialC, "speculativeOrvanel600", "00003");
    QByteArray const three = QJsonDocument(QJsonArray{a, b, c}).toJson();
    QByteArray withZero = three;
    // Overwrites one character within the second serial number. The length stays the same, and
    // only the first entry is complete before the damage.
    withZero[three.indexOf(serialB.toLatin1()) + 4] = '\0';

    // Indented JSON ends with a line break, the closing bracket and another line break. Without
    // these three bytes all three entries are complete and only the array is left open.
    QTest::newRow("cut short by three bytes") << three.left(three.size() - 3)
                                              << QString("it does not parse: unterminated array at offset %1").arg(three.size() - 3)
                                              << QJsonArray{a, b, c};
    // Ends four characters into the third serial number, so two complete entries remain.
    QTest::newRow("cut inside its last entry") << three.left(three.indexOf(serialC.toLatin1()) + 4)
                                               << "it does not parse: unterminated string" << QJsonArray{a, b};
    QTest::newRow("a zero byte inside")
        << withZero << QString("it holds a zero byte at offset %1").arg(three.indexOf(serialB.toLatin1()) + 4)
        << QJsonArray{a};
    // The object has the members of a record, but outside an array it counts for nothing.
    QTest::newRow("an object instead of a list") << QJsonDocument(b).toJson() << "it is not a JSON array" << QJsonArray();
    QTest::newRow("trailing bytes") << three + "xyz" << "it does not parse: garbage at the end of the document"
                                    << QJsonArray{a, b, c};
}

// What the record cannot be read as is said, once, naming the file and why; the entries before the
// damage are still used. The first write keeps the damaged file as it is, beside the new record, which
// holds those entries.
void TestSerialNumberRecord::damagedRecordIsSaidAndKeptAside()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, why);
    QFETCH(QJsonArray, readable);
    QVERIFY(writeFile(m_path, content));
    MessageCapture capture;

    // In the rows with the zero byte and the top-level object the second record is not readable,
    // so its look-up has to come back empty and not with a guess.
    QString const expectedB = readable.contains(record(serialB, "orvanel800", "00002")) ? "orvanel800" : "";
    QCOMPARE(fwup::find_detector_name_by_serial_number(m_path, serialB), expectedB);
    // The same call again, so that the single warning below shows the damage is not reported with
    // each look-up.
    QCOMPARE(fwup::find_detector_name_by_serial_number(m_path, serialB), expectedB);
    QStringList const warnings = capture.linesOf(QtWarningMsg);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith("The serial-number record file \"" + m_path + "\" is damaged - " + why),
             qPrintable(warnings.first()));
    QVERIFY2(warnings.first().endsWith(QString("; %1 entries can still be read").arg(readable.size())),
             qPrintable(warnings.first()));
    // Look-ups leave the damaged file as it is; only the first write moves it.
    QCOMPARE(readFile(m_path), content);

    // A serial number no row contains, so the update appends it after the readable entries.
    QString const newSerial = QString(32, QChar('d'));
    fwup::update_detector_serial_number_and_name(m_path, newSerial, "00004", "orvanel600");

    QString const aside = m_path + ".unreadable-1";
    // The copy set aside is the damaged file byte for byte, including the part that could not be
    // read.
    QCOMPARE(readFile(aside), content);
    QJsonArray expected = readable;
    expected.append(record(newSerial, "orvanel600", "00004"));
    QCOMPARE(readArray(m_path), expected);
    // Skips the warning about the damage, checked above. The update must add exactly one more,
    // naming both files and the number of entries carried over.
    QCOMPARE(capture.linesOf(QtWarningMsg).mid(1),
             QStringList{QString("Kept the damaged serial-number record file \"%1\" as \"%2\"; the new one holds the "
                                 "%3 entries that could still be read")
                             .arg(m_path, aside)
                             .arg(readable.size())});

    // The new record is whole: used as it is, nothing more kept aside.
    fwup::update_detector_serial_number_and_name(m_path, serialA, "00005", "orvanel800");
    QCOMPARE(fwup::find_detector_name_by_serial_number(m_path, serialA), QString("orvanel800"));
    // Still the two from before: the file now parses, so neither a new damage warning nor a second
    // copy may follow.
    QCOMPARE(capture.linesOf(QtWarningMsg).size(), 2);
    QStringList files{"orvanel_index.json", "orvanel_index.json.unreadable-1"};
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), files);
}

// A full disk: the damaged file is not left aside with nothing in its place, where the next write
// would start a record of one entry.
void TestSerialNumberRecord::damagedRecordStaysWhereTheNewOneCannotBeWritten()
{
    QJsonArray records;
    for (int i = 0; i < 40; ++i)
        records.append(record(QString("%1").arg(i, 32, 16, QChar('0')), "orvanel600", "00001"));
    QByteArray const whole = QJsonDocument(records).toJson();
    // Only the end of the array is missing, as in the first row above, so all 40 entries can still
    // be read.
    QByteArray const damaged = whole.left(whole.size() - 3);
    QVERIFY(writeFile(m_path, damaged));
    MessageCapture capture;

    {
        // Half the full size is too little for the 41 records of the new file, so the write fails
        // after it has begun.
        FileSizeLimit const limit(whole.size() / 2);
        fwup::update_detector_serial_number_and_name(m_path, serialA, "00002", "orvanel800");
    }

    // The damaged file is in its own place again or still, and the listing below shows neither a
    // copy set aside nor a temporary file.
    QCOMPARE(readFile(m_path), damaged);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"orvanel_index.json"});
    // The last warning and not the only one, as the damage itself is reported as well.
    QVERIFY2(capture.linesOf(QtWarningMsg).last().startsWith("Failed to write the serial-number record file \"" + m_path
                                                             + "\" - "),
             qPrintable(capture.linesOf(QtWarningMsg).join('\n')));

    // With the limit lifted the same update goes through: the damaged file is kept aside after
    // all, and the new one holds 40 + 1 records.
    fwup::update_detector_serial_number_and_name(m_path, serialA, "00002", "orvanel800");
    QCOMPARE(readFile(m_path + ".unreadable-1"), damaged);
    QCOMPARE(readArray(m_path).size(), 41);
}

void TestSerialNumberRecord::unusableRecordIsSaidAndLeftAlone_data()
{
    QTest::addColumn<QString>("kind");
    // The exact end of the warning; for the file without read access it is the system's own error
    // text.
    QTest::addColumn<QString>("reason");

    QTest::newRow("a folder in its place") << "folder" << "a folder";
    QTest::newRow("a link to a record elsewhere") << "link to record" << "a symbolic link";
    QTest::newRow("a link to a file of the user's") << "link to notes" << "a symbolic link";
    QTest::newRow("a link to nothing") << "dangling link" << "a symbolic link";
    QTest::newRow("no read access") << "no access" << "Permission denied";
}

// Neither read nor written, whatever is in the record's place: a look-up finds nothing, and an update
// touches neither the thing itself nor what a link leads to. One warning says why.
void TestSerialNumberRecord::unusableRecordIsSaidAndLeftAlone()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    // What a link leads to lies in a folder of its own, so that a file added or changed there can
    // be told from one in the record's folder.
    QDir const elsewhere(m_dir->filePath("elsewhere"));
    QVERIFY(elsewhere.mkpath("."));
    QString const target = elsewhere.filePath("target.json");
    QByteArray const recordText = QJsonDocument(QJsonArray{record(serialA, "orvanel800", "00001")}).toJson();
    if (kind == "folder") {
        QVERIFY(QDir().mkpath(m_path));
    } else if (kind == "no access") {
        // Root is not held back by file modes, so the case cannot be set up.
        if (::geteuid() == 0)
            QSKIP("root reads a file whatever its mode; the folder row covers a record that cannot be read");
        QVERIFY(writeFile(m_path, recordText));
        // Write access alone is left, so an update could overwrite the file although it cannot
        // read the records it would lose.
        QVERIFY(QFile::setPermissions(m_path, QFileDevice::WriteOwner));
    } else {
        // For the link to nothing the target is never written, so writing through the link would
        // create it.
        if (kind != "dangling link")
            QVERIFY(writeFile(target, kind == "link to record" ? recordText : QByteArray("my notes\n")));
        QVERIFY(make_symbolic_link(target, m_path));
    }
    // Empty when there is no target, as in the row with the dangling link.
    QByteArray const targetBefore = readFile(target);
    QStringList const entriesBefore =
        QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    MessageCapture capture;

    // Four calls, look-ups and updates mixed, that must all stop at the same obstacle and share
    // one warning. The last look-up also shows that the updates recorded nothing.
    QCOMPARE(fwup::find_detector_name_by_serial_number(m_path, serialA), QString());
    fwup::update_detector_serial_number_and_name(m_path, serialA, "00002", "orvanel600");
    fwup::update_detector_serial_number_and_name(m_path, serialB, "00003", "speculativeOrvanel600");
    QCOMPARE(fwup::find_detector_name_by_serial_number(m_path, serialA), QString());

    QCOMPARE(capture.linesOf(QtWarningMsg),
             QStringList{"Not using the serial-number record file \"" + m_path + "\" - " + reason});
    // The same names as before, so nothing was set aside, replaced by another name or left as a
    // temporary file.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             entriesBefore);
    QCOMPARE(elsewhere.entryList(QDir::Files | QDir::Hidden), QFileInfo::exists(target) ? QStringList{"target.json"} : QStringList());
    // With a dangling link both sides must be empty, so a record written through the link would
    // show here.
    QCOMPARE(readFile(target), targetBefore);
    // The link itself must still be there and lead to the same place; a save that renames a new
    // file over the path would have replaced it.
    if (kind.contains("link"))
        QCOMPARE(QFileInfo(m_path).symLinkTarget(), target);
    if (kind == "folder")
        QVERIFY(QFileInfo(m_path).isDir());
    if (kind == "no access")
        QVERIFY(QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

// Creates a QCoreApplication without a GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestSerialNumberRecord)
#include "tst_serial_number_record.moc"

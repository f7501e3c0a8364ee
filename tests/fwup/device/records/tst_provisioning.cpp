/*
 * Checks how a provisioning file is loaded and what the accessors then hand out, including the
 * warnings on the way. Each test writes its own file, usually goodFile() with one entry changed,
 * loads it into the process-wide Provisioning instance and asks for entries. The time of a warning
 * matters: a wrong size is reported while loading, a missing entry when it is first asked for, so
 * a capture or an ignoreMessage() has to stand before the call that raises it.
 */
#include "fwup/device/records/provisioning.h"
#include "tests/support/message_capture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using fwup::Provisioning;

class TestProvisioning : public QObject
{
    Q_OBJECT

private:
    // One folder for the whole run, so files of earlier rows stay until the test object is
    // destroyed.
    QTemporaryDir m_dir;

    // Takes a new name on each call (p0.json, p1.json and so on), so two files written by one test
    // do not overwrite each other. The QFile is closed on return, so the content is on disk before
    // the caller loads it.
    QString write(QByteArray const &content)
    {
        QString const path = m_dir.filePath(QString("p%1.json").arg(m_count++));
        QFile file(path);
        // QVERIFY cannot be used here: it leaves the function with a plain return, and this one
        // has to return a path.
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write fixture");
        file.write(content);
        return path;
    }
    int m_count = 0;


private slots:
    // Qt Test calls this after each test function and each data row. The instance outlives them,
    // so without it the entries of one row would still be loaded when the next begins.
    void cleanup() { Provisioning::instance().clear(); }

    // A file of the development schema: every entry of its right size, hexadecimal in either case.
    static QJsonObject goodFile()
    {
        // 4 + 2044 = 2048 bytes, which is 1024 indexes of two bytes each.
        QByteArray const keyProviderIndexes = QByteArray::fromHex("0102ff7f") + QByteArray(2044, '\0');
        // Two digits make a byte: 6 + 34 = 40 digits for the 20 bytes of password 35, 64 digits
        // for a 32-byte key, 6 + 65530 = 65536 digits for the 32768-byte memory block. Password 36
        // and block TRNWCBM2 are left out on purpose of the tests below, which use them as missing
        // entries.
        return QJsonObject{
            {"operator_passwords", QJsonObject{{"35", "0102AB" + QString(34, 'c')}}},
            {"block_keys", QJsonObject{{"primary", QJsonObject{{"TRNWCBM1", QString(64, '1')}}},
                                       {"secondary", QJsonObject{{"TRNWCBM1", QString(64, 'A')}}}}},
            {"block_credentials", QJsonObject{{"TRNWCBM1", QJsonObject{{"label", "Label B"}, {"secret", "12345678_abcdefghi"}}}}},
            {"key_provider", QJsonObject{{"memory_block", "a0a1a2" + QString(65530, '0')},
                                         {"key_indexes", QString::fromLatin1(keyProviderIndexes.toHex())}}}};
    }

    // Stands among the slots but is not run as a test, and neither is goodFile(): Qt Test only
    // runs slots that return void and take no arguments.
    QString writeJson(QJsonObject const &root) { return write(QJsonDocument(root).toJson()); }

    void readsEveryKind()
    {
        Provisioning &p = Provisioning::instance();
        QVERIFY(p.load(writeJson(goodFile())));
        std::vector<uint8_t> const password = p.operatorPassword(35);
        QCOMPARE(password.size(), size_t(20));
        QCOMPARE(std::vector<uint8_t>(password.begin(), password.begin() + 4), (std::vector<uint8_t>{0x01, 0x02, 0xab, 0xcc}));
        QVERIFY(p.operatorPassword(36).empty());

        std::array<uint8_t, 32> key{};
        QVERIFY(p.blockKey(true, "TRNWCBM1", key));
        QCOMPARE(int(key[0]), 0x11);
        QCOMPARE(int(key[31]), 0x11);
        // The array still holds the primary key here, so the 0xAA below shows that the secondary
        // key was really written over it.
        QVERIFY(p.blockKey(false, "TRNWCBM1", key));
        QCOMPARE(int(key[31]), 0xAA);

        std::string label, secret;
        QVERIFY(p.blockCredential("TRNWCBM1", label, secret));
        QCOMPARE(QString::fromStdString(label), QString("Label B"));
        QCOMPARE(QString::fromStdString(secret), QString("12345678_abcdefghi"));
        QVERIFY(!p.blockCredential("TRNWCBM2", label, secret));

        QCOMPARE(p.keyMemoryBlock().size(), 32768);
        QCOMPARE(p.keyMemoryBlock().left(3), QByteArray::fromHex("a0a1a2"));
        QCOMPARE(p.keyIndexes().size(), 1024);
        // The indexes are stored low byte first: the bytes 01 02 become 0x0201 and ff 7f become
        // 0x7fff.
        QCOMPARE(p.keyIndexes().mid(0, 3), (QVector<quint16>{0x0201, 0x7fff, 0}));
    }

    // An entry of the wrong size is warned about once, by name and without its value, as the file
    // is read; it then counts as missing, and the other entries are used as they are.
    void wrongSizesCountAsMissing_data()
    {
        // The way to the entry: group and name, or for a block key group, key set and block id.
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<int>("size");
        // 24 bytes would be right for password 36 and 20 for password 35, so these two rows show
        // that the sizes are not interchangeable.
        QTest::newRow("password of 35, 24 bytes") << QStringList{"operator_passwords", "35"} << 24;
        QTest::newRow("password of 36, 20 bytes") << QStringList{"operator_passwords", "36"} << 20;
        QTest::newRow("primary key, 31 bytes") << QStringList{"block_keys", "primary", "TRNWCBM1"} << 31;
        // goodFile() has no TRNWCBM2, so this row adds an entry and leaves the secondary key of
        // TRNWCBM1 usable.
        QTest::newRow("secondary key, 33 bytes") << QStringList{"block_keys", "secondary", "TRNWCBM2"} << 33;
        QTest::newRow("key memory, one byte short") << QStringList{"key_provider", "memory_block"} << 32767;
        QTest::newRow("index table, one index long") << QStringList{"key_provider", "key_indexes"} << 2050;
    }

    void wrongSizesCountAsMissing()
    {
        QFETCH(QStringList, path);
        QFETCH(int, size);
        // Two digits for each byte. They are all sevens so that the last loop can search the
        // messages for "7777" and find a leaked value.
        QString const value = QString(size * 2, '7');
        QJsonObject root = goodFile();
        // QJsonObject hands out copies, so the change is made in the innermost object and each
        // level is then inserted back into the one above it.
        QJsonObject group = root.value(path[0]).toObject();
        if (path.size() == 3) {
            QJsonObject keys = group.value(path[1]).toObject();
            keys.insert(path[2], value);
            group.insert(path[1], keys);
        } else {
            group.insert(path[1], value);
        }
        root.insert(path[0], group);

        Provisioning &p = Provisioning::instance();
        QStringList messages;
        {
            MessageCapture capture;
            QVERIFY(p.load(writeJson(root)));
            std::array<uint8_t, 32> key{};
            // The second round would raise a repeated warning, which the count of one below would
            // reveal.
            for (int i = 0; i < 2; ++i) {
                QCOMPARE(p.operatorPassword(35).size(), size_t(path[1] == "35" ? 0 : 20));
                // Empty in all rows: the entry is missing from goodFile(), and the one row that
                // adds it gives it the wrong size. The same holds for TRNWCBM2 below.
                QVERIFY(p.operatorPassword(36).empty());
                QCOMPARE(p.blockKey(true, "TRNWCBM1", key), path[1] != "primary");
                QCOMPARE(p.blockKey(false, "TRNWCBM1", key), true);
                QVERIFY(!p.blockKey(false, "TRNWCBM2", key));
                QCOMPARE(p.keyMemoryBlock().size(), path[1] == "memory_block" ? 0 : 32768);
                QCOMPARE(p.keyIndexes().size(), path[1] == "key_indexes" ? 0 : 1024);
            }
            messages = capture.lines();
        }
        QString const name = path.join('/');
        // Asking for password 36 and TRNWCBM2 may add warnings of its own, so only lines with this
        // entry's quoted name are counted.
        QCOMPARE(messages.filter("\"" + name + "\"").size(), 1);
        QVERIFY2(messages.filter("\"" + name + "\"")[0].contains("is not"), qPrintable(messages.join('\n')));
        for (QString const &m : messages)
            QVERIFY2(!m.contains("7777"), qPrintable(m));
    }

    // A missing entry is reported once, by name, and never with a value.
    void warnsOncePerMissingEntryWithoutValues()
    {
        Provisioning &p = Provisioning::instance();
        QVERIFY(p.load(writeJson(goodFile())));
        QStringList messages;
        {
            MessageCapture capture;
            std::array<uint8_t, 32> key{};
            std::string label, secret;
            // The first round names the two missing entries in the order they are asked for, the
            // second adds nothing, and the two entries that exist stay silent: two messages for
            // eight calls.
            for (int i = 0; i < 2; ++i) {
                p.operatorPassword(36);
                p.blockKey(false, "TRNWCBM2", key);
                p.blockCredential("TRNWCBM1", label, secret);
                p.operatorPassword(35);
            }
            messages = capture.lines();
        }
        QCOMPARE(messages.size(), 2);
        QVERIFY(messages[0].contains("\"operator_passwords/36\""));
        QVERIFY(messages[1].contains("\"block_keys/secondary/TRNWCBM2\""));
        for (QString const &m : messages)
            QVERIFY2(!m.contains("1111") && !m.contains("abcdefghi") && !m.contains("cccc"), qPrintable(m));
    }

    void missingOrForeignFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("create");
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("not json") << QByteArray("{\"operator_passwords\":") << true;
        // Valid JSON, but the top level has to be an object.
        QTest::newRow("array") << QByteArray("[1,2]") << true;
    }

    void missingOrForeignFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, create);
        QString const path = create ? write(content) : m_dir.filePath("absent.json");
        Provisioning &p = Provisioning::instance();
        // Has to be registered before load(); Qt Test also fails the test if the message never
        // comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Provisioning file (missing|unreadable): "));
        QVERIFY(!p.load(path));
        QVERIFY(p.operatorPassword(35).empty());
        std::array<uint8_t, 32> key;
        // Filled with a value other than zero, so the comparison below shows that blockKey()
        // clears the array when it finds no key.
        key.fill(7);
        QVERIFY(!p.blockKey(true, "TRNWCBM1", key));
        QCOMPARE(key, (std::array<uint8_t, 32>{}));
        QVERIFY(p.keyIndexes().isEmpty());
    }

    // At the bound it is read; one byte over, it is not read at all and counts as missing.
    void fileSizeBound()
    {
        QByteArray const json = QJsonDocument(goodFile()).toJson();
        // JSON allows white space after the document, so blanks bring the file to exactly the
        // bound without changing what it says.
        QByteArray const padding(int(Provisioning::MAX_FILE_SIZE) - json.size(), ' ');
        Provisioning &p = Provisioning::instance();
        QVERIFY(p.load(write(json + padding)));
        QVERIFY(!p.operatorPassword(35).empty());

        QString const path = write(json + padding + ' ');
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QString("Provisioning file not read: \"%1\" - larger than %2 bytes")
                                                          .arg(path)
                                                          .arg(Provisioning::MAX_FILE_SIZE)));
        QVERIFY(!p.load(path));
        QVERIFY(p.operatorPassword(35).empty());
    }

    // The values are raw JSON with their own quotes, so that one row can be a bare number.
    void rejectsNonHexText_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("odd length") << QByteArray("\"abc\"");
        QTest::newRow("not hex") << QByteArray("\"zz\"");
        QTest::newRow("number") << QByteArray("12");
        QTest::newRow("empty") << QByteArray("\"\"");
    }

    void rejectsNonHexText()
    {
        QFETCH(QByteArray, value);
        Provisioning &p = Provisioning::instance();
        QVERIFY(p.load(write("{\"operator_passwords\":{\"35\":" + value + "}}")));
        // Registered only after load() has returned true: a bad entry does not refuse the file,
        // and the warning is awaited from the accessor.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("operator_passwords/35"));
        QVERIFY(p.operatorPassword(35).empty());
    }
};

QTEST_GUILESS_MAIN(TestProvisioning)
#include "tst_provisioning.moc"

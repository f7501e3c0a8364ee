/*
 * Checks how the shared Provisioning instance loads a JSON file and answers lookups from it. The
 * tests write their JSON into a temporary directory through write(), load it, and compare what the
 * getters return, including the empty or zeroed results and the warnings for absent or malformed
 * entries. All of them use the same instance, so cleanup() clears it after each test function and
 * data row, and nothing loaded by one is left for the next.
 */
#include "fwup/device/provisioning.h"
#include "tests/support/message_capture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using fwup::Provisioning;

class TestProvisioning : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // The counter gives each call a file of its own: p0.json, then p1.json. Leaving the function
    // destroys the QFile, which flushes and closes it, so load() sees the whole content. Failure
    // ends in qFatal because QVERIFY returns without a value and cannot be used in a function that
    // returns one.
    QString write(QByteArray const &content)
    {
        QString const path = m_dir.filePath(QString("p%1.json").arg(m_count++));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write fixture");
        file.write(content);
        return path;
    }
    int m_count = 0;

    static QByteArray const s_good;

private slots:
    void cleanup() { Provisioning::instance().clear(); }

    void readsEveryKind()
    {
        Provisioning &p = Provisioning::instance();
        QVERIFY(p.load(write(s_good)));
        QCOMPARE(p.operatorPassword(35), (std::vector<uint8_t>{0x01, 0x02, 0xab}));
        QVERIFY(p.operatorPassword(36).empty());

        std::array<uint8_t, 32> key{};
        QVERIFY(p.blockKey(true, "TRNWCBM1", key));
        QCOMPARE(int(key[0]), 0x11);
        QCOMPARE(int(key[31]), 0x11);
        QVERIFY(!p.blockKey(false, "TRNWCBM1", key)); // 31 bytes: malformed
        // The array still held the primary key's 0x11 bytes, so this shows that a failed lookup
        // zeroes its output and does not leave the earlier key there.
        QCOMPARE(key, (std::array<uint8_t, 32>{}));

        std::string label, secret;
        QVERIFY(p.blockCredential("TRNWCBM1", label, secret));
        QCOMPARE(QString::fromStdString(label), QString("Label B"));
        QCOMPARE(QString::fromStdString(secret), QString("12345678_abcdefghi"));
        QVERIFY(!p.blockCredential("TRNWCBM2", label, secret));

        QCOMPARE(p.keyMemoryBlock(), QByteArray::fromHex("a0a1a2"));
        // The text is read as 16-bit values with the low byte first: 01 02 gives 0x0201 and ff 7f
        // gives 0x7fff.
        QCOMPARE(p.keyIndexes(), (QVector<quint16>{0x0201, 0x7fff}));
    }

    // A missing entry is reported once, by name, and never with a value.
    void warnsOncePerMissingEntryWithoutValues()
    {
        Provisioning &p = Provisioning::instance();
        QVERIFY(p.load(write(s_good)));
        QStringList messages;
        {
            MessageCapture capture;
            std::array<uint8_t, 32> key{};
            // Four lookups must give two messages, so the second pass has to be silent. The
            // malformed secondary key is reported like the absent password. readsEveryKind()
            // already asked for both entries, so the count also needs that record of warnings to
            // be dropped between tests.
            for (int i = 0; i < 2; ++i) {
                p.operatorPassword(36);
                p.blockKey(false, "TRNWCBM1", key);
            }
            messages = capture.lines();
        }
        QCOMPARE(messages.size(), 2);
        QVERIFY(messages[0].contains("\"operator_passwords/36\""));
        QVERIFY(messages[1].contains("\"block_keys/secondary/TRNWCBM1\""));
        for (QString const &m : messages)
            QVERIFY2(!m.contains("1111") && !m.contains("abcdefghi"), qPrintable(m));
    }

    void missingOrForeignFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("create");
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("not json") << QByteArray("{\"operator_passwords\":") << true;
        // Well-formed JSON, but the top level must be an object.
        QTest::newRow("array") << QByteArray("[1,2]") << true;
    }

    void missingOrForeignFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, create);
        QString const path = create ? write(content) : m_dir.filePath("absent.json");
        Provisioning &p = Provisioning::instance();
        // Registered before load() because the warning comes during that call; the test also fails
        // if no such warning arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Provisioning file (missing|unreadable): "));
        QVERIFY(!p.load(path));
        QVERIFY(p.operatorPassword(35).empty());
        std::array<uint8_t, 32> key;
        // A non-zero fill makes the zeroing by the failed lookup visible.
        key.fill(7);
        QVERIFY(!p.blockKey(true, "TRNWCBM1", key));
        QCOMPARE(key, (std::array<uint8_t, 32>{}));
        QVERIFY(p.keyIndexes().isEmpty());
    }

    void rejectsNonHexText_data()
    {
        // Each value is a piece of JSON with its own quotes, so 12 arrives as a number and the
        // others as strings.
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
        // Loading succeeds even with a bad value, as in {"operator_passwords":{"35":12}}. The
        // value is judged at the lookup, which is why the expected warning is registered only
        // after the load.
        QVERIFY(p.load(write("{\"operator_passwords\":{\"35\":" + value + "}}")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("operator_passwords/35"));
        QVERIFY(p.operatorPassword(35).empty());
    }
};

QByteArray const TestProvisioning::s_good = R"({
  "operator_passwords": {"35": "0102AB"},
  "block_keys": {
    "primary": {"TRNWCBM1": "1111111111111111111111111111111111111111111111111111111111111111"},
    "secondary": {"TRNWCBM1": "11111111111111111111111111111111111111111111111111111111111111"}
  },
  "block_credentials": {"TRNWCBM1": {"label": "Label B", "secret": "12345678_abcdefghi"}},
  "key_provider": {"memory_block": "a0a1a2", "key_indexes": "0102ff7f"}
})";

QTEST_GUILESS_MAIN(TestProvisioning)
#include "tst_provisioning.moc"

/*
 * Checks that 32-byte keys are put together from a memory block through a table of indexes, both
 * read from a provisioning file. Random contents are made once, written out by each test in the
 * form it needs, loaded into the provisioning and picked up by the provider's initialise().
 * Provisioning and provider are single instances that outlive a test, so every test loads or
 * clears first, initialises next and only then asks for keys. The expected keys are worked out
 * here from the same random contents.
 */
#include "fwup/device/records/provisioning.h"
#include "fwup/firmware/vessomari_obfuscated_key_provider.h"
#include "tests/support/message_capture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using fwup::ObfuscatedKeyId;

// The data members and helpers are not slots, so Qt Test does not run them as tests.
class TestVessomariKeyProvider : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // 32768 random bytes, the exact size the provider accepts.
    QByteArray m_memory;
    // 1024 positions in the block, 32 for each of the key ids 0 to 31.
    QVector<quint16> m_indexes;
    // Optional so that a capture can begin and end with each test, while this object lives for the
    // whole run.
    std::optional<MessageCapture> m_log;

    // Only the bridge's own lines; the provisioning reader warns in its own words.
    QStringList bridgeLines() const { return m_log->lines().filter(QStringLiteral("|")); }

    // Both parts go in as hex text, each index with its low byte first: 32768, which is 0x8000,
    // becomes "0080". The file is closed when the function returns, so its contents are on disk
    // before a caller loads the path.
    QString writeProvisioning(QString const &name, QByteArray const &memory, QVector<quint16> const &indexes)
    {
        QByteArray table;
        for (quint16 index : indexes) {
            table.append(char(index & 0xFF));
            table.append(char(index >> 8));
        }
        QJsonObject keyProvider{{"memory_block", QString(memory.toHex())}, {"key_indexes", QString(table.toHex())}};
        QString const path = m_dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(QJsonObject{{"key_provider", keyProvider}}).toJson());
        return path;
    }

    // Byte i of a key is the block's byte at the position held in entry id * 32 + i; key 17 uses
    // entries 544 to 575. It reads the members and not the provisioning, so it still works after
    // that is cleared.
    std::array<uint8_t, 32> expectedKey(int id) const
    {
        std::array<uint8_t, 32> key{};
        for (int i = 0; i < 32; ++i)
            key[size_t(i)] = uint8_t(m_memory[m_indexes[id * 32 + i]]);
        return key;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        auto *random = QRandomGenerator::global();
        m_memory.resize(32768);
        for (char &b : m_memory)
            b = char(random->bounded(256));
        // bounded() leaves out its upper limit, so the positions run from 0 to 32767 and all fall
        // inside the block.
        for (int i = 0; i < 32 * 32; ++i)
            m_indexes.append(quint16(random->bounded(32768)));
    }

    // Runs before each test and each data row, so line counts start from zero every time.
    void init() { m_log.emplace(); }
    void cleanup() { m_log.reset(); }

    void notReadyWithoutProvisioning()
    {
        // An earlier test may have left contents loaded, so they are cleared before the provider
        // reads them.
        fwup::Provisioning::instance().clear();
        auto &provider = fwup::vessomari_obfuscated_key_provider();
        provider.initialise();
        QVERIFY(!provider.isReady());
        for (int id : {0, 7, 31}) {
            auto const key = provider.getKey(ObfuscatedKeyId(id));
            QVERIFY(std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0; }));
        }
        // One line for each key asked for and none from initialise(), so the second line belongs
        // to id 7.
        QCOMPARE(bridgeLines().size(), 3);
        QVERIFY(bridgeLines()[1].startsWith("W|fixed_memory_block_key_defragmenter.h:"));
        QVERIFY(bridgeLines()[1].endsWith("|Providing Empty Key Id: 7"));
    }

    void keysAssembledFromTheBlock()
    {
        QVERIFY(fwup::Provisioning::instance().load(writeProvisioning("good.json", m_memory, m_indexes)));
        auto &provider = fwup::vessomari_obfuscated_key_provider();
        provider.initialise();
        QVERIFY(provider.isReady());
        for (int id : {0, 1, 17, 31})
            QVERIFY(provider.getKey(ObfuscatedKeyId(id)) == expectedKey(id));
        // Guards against a provider that ignores the id. Two random 32-byte keys being equal by
        // chance is too unlikely to matter.
        QVERIFY(provider.getKey(ObfuscatedKeyId(3)) != provider.getKey(ObfuscatedKeyId(4)));
        QVERIFY(bridgeLines().isEmpty());
    }

    void outsideIndexesGiveZerosQuietly()
    {
        QVector<quint16> indexes = m_indexes;
        // Entry 191, the last of key 5, points one past the end of the block. The other 31 are
        // good, yet the whole key must come back as zeros.
        indexes[5 * 32 + 31] = 32768;
        QVERIFY(fwup::Provisioning::instance().load(writeProvisioning("edge.json", m_memory, indexes)));
        auto &provider = fwup::vessomari_obfuscated_key_provider();
        provider.initialise();
        QVERIFY(provider.isReady());
        std::array<uint8_t, 32> const zeros{};
        QVERIFY(provider.getKey(ObfuscatedKeyId(5)) == zeros);
        // Ids just outside 0 to 31 give zeros as well, without a log line, unlike a provider that
        // is not ready.
        QVERIFY(provider.getKey(ObfuscatedKeyId(32)) == zeros);
        QVERIFY(provider.getKey(ObfuscatedKeyId(-1)) == zeros);
        // The bad entry affects its own key only.
        QVERIFY(provider.getKey(ObfuscatedKeyId(6)) == expectedKey(6));
        QVERIFY(bridgeLines().isEmpty());
    }

    void wrongSizesLeaveItNotReady_data()
    {
        QTest::addColumn<int>("memorySize");
        QTest::addColumn<int>("indexCount");
        QTest::newRow("short block") << 32767 << 1024;
        QTest::newRow("short table") << 32768 << 1023;
        QTest::newRow("long table") << 32768 << 1025;
    }
    void wrongSizesLeaveItNotReady()
    {
        QFETCH(int, memorySize);
        QFETCH(int, indexCount);
        QVector<quint16> indexes = m_indexes;
        // Growing to 1025 adds an index of 0, itself a valid position, so only the count is wrong.
        indexes.resize(indexCount);
        // The load itself succeeds: the sizes are judged by the provider, not by the reader.
        QVERIFY(fwup::Provisioning::instance().load(writeProvisioning("sized.json", m_memory.left(memorySize), indexes)));
        auto &provider = fwup::vessomari_obfuscated_key_provider();
        provider.initialise();
        QVERIFY(!provider.isReady());
        QVERIFY(provider.getKey(ObfuscatedKeyId(1)) == (std::array<uint8_t, 32>{}));
        QCOMPARE(bridgeLines().size(), 1);
    }

    // Covers both states, with keys available and with the provisioning cleared, since the
    // provider logs differently in each.
    void noSecretInTheLog()
    {
        QVERIFY(fwup::Provisioning::instance().load(writeProvisioning("good.json", m_memory, m_indexes)));
        fwup::vessomari_obfuscated_key_provider().initialise();
        fwup::vessomari_obfuscated_key_provider().getKey(ObfuscatedKeyId(2));
        fwup::Provisioning::instance().clear();
        fwup::vessomari_obfuscated_key_provider().initialise();
        fwup::vessomari_obfuscated_key_provider().getKey(ObfuscatedKeyId(2));
        // Lower-case hex, like the lines it is compared with. Searching for the first 8 digits, 4
        // bytes, would find a key printed only in part.
        QByteArray const keyHex = QByteArray(reinterpret_cast<char const *>(expectedKey(2).data()), 32).toHex();
        for (QString const &line : bridgeLines())
            QVERIFY(!line.toLatin1().toLower().contains(keyHex.left(8)));
    }
};

QTEST_GUILESS_MAIN(TestVessomariKeyProvider)
#include "tst_vessomari_key_provider.moc"

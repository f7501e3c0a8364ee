/*
 * Checks deciphering on data enciphered in the test itself with one set of random credentials.
 * Each test wraps the stored bytes in a fresh source, gives it the key and the auth generator,
 * calls beginReadData and then reads until the end or an exception. The first test compares the
 * joined output with the plaintext; the second compares the exception text and the last log line,
 * which a formatter installed for that test keeps.
 */
#include "tvb_fixture.h"

#include "tools/package-builder/bytes_data_source.h"
#include "tvsw/logging/formatter.h"
#include "tvsw/logging/log_entry.h"
#include "tvsw/logging/logging.h"
#include "tvsw/tvbv3/decrypt_data_source.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace tvsw::tvbv3;
using Bytes = std::vector<uint8_t>;

namespace {

// Keeps the newest log entry as level name, space and message, so a test can compare it as one
// string. Constructing it installs it, so it must exist before the reads whose log line is wanted.
class LastLineFormatter : public tvsw::logging::Formatter
{
public:
    LastLineFormatter() { tvsw::logging::install_formatter(this); }
    char const *name() const override { return "last line"; }
    std::string format(tvsw::logging::LogEntry const &entry) override
    {
        last = std::string(tvsw::logging::level_name(entry.level())) + " " + entry.message();
        return last;
    }
    std::string last;
};

} // namespace

// Reads of any size, and any mix of sizes, see the same plaintext and the same failures, whether
// units are deciphered in the caller's buffer or handed out from the current unit.
class TestDecryptDataSourceReads : public QObject
{
    Q_OBJECT

    package_builder::Credentials m_credentials = tvb_fixture::random_credentials();

    // Uses the credentials the test data was enciphered with; key and generator are both set
    // before the caller starts reading.
    std::shared_ptr<DecryptDataSource> decryptor(Bytes const &stored)
    {
        auto source = std::make_shared<DecryptDataSource>(std::make_shared<package_builder::BytesDataSource>(stored));
        source->setSecret(m_credentials.key);
        source->registerAuthGenerator(tvb_fixture::generator_for(m_credentials));
        return source;
    }

private slots:
    void mixedReadSizes_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<quint32>("seed");
        // 31, 32 and 33 lie around the 32-byte unit, 0 gives an empty plaintext, and 9000 needs
        // many reads.
        for (int size : {0, 1, 31, 32, 33, 64, 1000, 9000})
            QTest::newRow(qPrintable(QString("%1 bytes").arg(size))) << size << quint32(size + 3);
    }
    void mixedReadSizes()
    {
        QFETCH(int, size);
        QFETCH(quint32, seed);
        Bytes const plain = package_builder::filler_image(size_t(size), seed);
        auto const source = decryptor(package_builder::encipher(plain, m_credentials));
        // One generator runs through the 20 passes, so each pass cuts the data differently, while
        // the fixed seed makes a failure repeatable.
        QRandomGenerator random(seed);
        for (int pass = 0; pass < 20; ++pass) {
            Bytes out;
            std::vector<uint8_t> buffer(200);
            source->beginReadData();
            while (!source->endOfData()) {
                // The upper bound is exclusive: a third of the reads ask for 1 to 199 bytes, the
                // rest for 1 to 39, so the 200-byte buffer suffices and no read asks for 0.
                uint32_t const max = random.bounded(3) == 0 ? random.bounded(1u, 200u) : random.bounded(1u, 40u);
                uint32_t const n = source->readChunk(buffer.data(), max);
                QVERIFY(n <= max);
                // A read of 0 ends the pass instead of looping; if it came too early, the
                // comparison below fails.
                if (n == 0)
                    break;
                out.insert(out.end(), buffer.begin(), buffer.begin() + n);
            }
            QVERIFY(out == plain);
            QCOMPARE(source->readChunk(buffer.data(), 100), 0u);
        }
    }

    void failuresAtEveryReadSize_data()
    {
        QTest::addColumn<Bytes>("stored");
        QTest::addColumn<uint>("chunk");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged");
        auto const header = package_builder::random_crypto_header();
        // 95 filler bytes and a last byte of 40 make 96, three whole units. The length is
        // therefore accepted and the failure comes from the padding byte, which claims more than a
        // unit holds.
        Bytes padded40 = package_builder::filler_image(95, 5);
        padded40.push_back(40);
        Bytes const badPadding = package_builder::encipher_units(padded40, m_credentials, header);
        Bytes ragged = package_builder::encipher(package_builder::filler_image(100, 1), m_credentials);
        ragged.resize(ragged.size() + 7, 0);
        for (uint chunk : {1u, 31u, 32u, 33u, 96u, 4096u}) {
            QTest::newRow(qPrintable(QString("padding 40, reads of %1").arg(chunk)))
                << badPadding << chunk << "Invalid padding length."
                << "EROR Invalid padding length - corrupt data source?40";
            QTest::newRow(qPrintable(QString("7 bytes too many, reads of %1").arg(chunk)))
                << ragged << chunk << "Input source not a multiple of 32 bytes."
                << "EROR Invalid input source - must be multiple of 32 bytes: 7";
        }
    }
    void failuresAtEveryReadSize()
    {
        QFETCH(Bytes, stored);
        QFETCH(uint, chunk);
        QFETCH(QString, message);
        QFETCH(QString, logged);
        LastLineFormatter capture;
        auto const source = decryptor(stored);
        std::vector<uint8_t> buffer(chunk);
        source->beginReadData();
        try {
            // The guard bounds the loop should the source neither end nor throw.
            for (int guard = 0; guard < 100000 && !source->endOfData(); ++guard)
                source->readChunk(buffer.data(), chunk);
            QFAIL("read to the end");
        } catch (std::runtime_error const &e) {
            QCOMPARE(QString(e.what()), message);
        }
        QCOMPARE(QString::fromStdString(capture.last), logged);
    }
};

QTEST_APPLESS_MAIN(TestDecryptDataSourceReads)
#include "tst_decrypt_data_source_reads.moc"

/*
 * Enciphers known bytes, reads them back through DecryptDataSource and compares the result with
 * the plaintext, or checks the exception and log line when the input is damaged or incomplete. The
 * helper decryptor() sets key and generator first, since reading cannot begin without a generator;
 * read_all() then takes a source through begin, chunked reads and end. CapturingFormatter keeps
 * the log lines for the failure tests. Further tests stack sources over a block of a real file and
 * cover generator registration, the registry of generator factories and the response digest.
 */
#include "tvb_fixture.h"

#include "tools/package-builder/bytes_data_source.h"
#include "tvsw/logging/formatter.h"
#include "tvsw/logging/log_entry.h"
#include "tvsw/logging/logging.h"
#include "tvsw/logging/sink.h"
#include "tvsw/tvbv3/block_registry.h"
#include "tvsw/tvbv3/decrypt_data_source.h"
#include "tvsw/tvbv3/q_file_source.h"
#include "tvsw/tvbv3/raw_block_data_source.h"
#include "tvsw/tvbv3/skip_header_data_source.h"
#include "tvsw/tvbv3/tvb_file.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tvsw::tvbv3;
using Bytes = std::vector<uint8_t>;

namespace {

// Collects the messages of the library's own log while it lives.
class CapturingFormatter : public tvsw::logging::Formatter
{
public:
    // Installs itself on construction, so create it before the action whose messages are to be
    // checked.
    CapturingFormatter() { tvsw::logging::install_formatter(this); }
    char const *name() const override { return "capture"; }
    std::string format(tvsw::logging::LogEntry const &entry) override
    {
        // Joins level and message with one space, which is why the expected texts in the tests
        // start with "EROR ".
        lines.push_back(std::string(tvsw::logging::level_name(entry.level())) + " " + entry.message());
        return lines.back();
    }
    std::vector<std::string> lines;
};

// Reads a source from its start to its end in pieces of at most chunk bytes and returns them
// joined. It calls beginReadData() itself, so a source that was read before starts over. An
// exception from the source passes straight through to the caller, and endReadData() is then not
// called. The chunk size must be above zero, or the loop stops with nothing read.
Bytes read_all(std::shared_ptr<TvbBlock::DataSource> const &source, uint32_t chunk)
{
    Bytes out;
    std::vector<uint8_t> buffer(chunk);
    source->beginReadData();
    // The counter bounds the loop should a source keep delivering without ever reporting its end;
    // a read of zero bytes also stops it.
    for (int guard = 0; guard < 1000000 && !source->endOfData(); ++guard) {
        uint32_t const n = source->readChunk(buffer.data(), chunk);
        // Only the first n bytes of the buffer belong to this read. The rest may be left over from
        // an earlier, fuller one.
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
        if (n == 0)
            break;
    }
    source->endReadData();
    return out;
}

} // namespace

// Holds the tests with one set of random credentials, drawn when the object is built and shared by
// all of them. A test that needs different credentials changes a copy.
class TestDecryptDataSource : public QObject
{
    Q_OBJECT

    package_builder::Credentials m_credentials = tvb_fixture::random_credentials();

    // Builds a source over the given stored bytes that is ready to read. The key goes in through
    // setSecret(), while the generator made from the same credentials supplies the authentication
    // response.
    std::shared_ptr<DecryptDataSource> decryptor(Bytes stored, package_builder::Credentials const &c)
    {
        auto source = std::make_shared<DecryptDataSource>(std::make_shared<package_builder::BytesDataSource>(stored));
        source->setSecret(c.key);
        source->registerAuthGenerator(tvb_fixture::generator_for(c));
        return source;
    }

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("chunk");
        QTest::newRow("empty") << 0 << 64;
        QTest::newRow("one byte") << 1 << 64;
        // 31 bytes leave room for just the count byte in a 32-byte unit, so the padding is 1. With
        // 32 bytes the unit is full, and a whole unit of padding follows.
        QTest::newRow("31 bytes: padding 1") << 31 << 7;
        QTest::newRow("32 bytes: padding 32 unit") << 32 << 32;
        // 1000 is 31 units of 32 plus 8 bytes, and chunks of 333 end inside units, so the source
        // has to carry the rest of a unit over to the next read.
        QTest::newRow("not a multiple of 32") << 1000 << 333;
        QTest::newRow("byte by byte") << 77 << 1;
        QTest::newRow("large") << 70000 << 4096;
    }
    void roundTrip()
    {
        QFETCH(int, size);
        QFETCH(int, chunk);
        Bytes const plain = package_builder::filler_image(size_t(size), 11);
        auto const source = decryptor(package_builder::encipher(plain, m_credentials), m_credentials);
        QVERIFY(read_all(source, uint32_t(chunk)) == plain);
        uint8_t byte;
        // Reading on after the end is allowed: it gives zero bytes and the source still reports
        // its end.
        QCOMPARE(source->readChunk(&byte, 1), 0u);
        QVERIFY(source->endOfData());
    }

    void paddingCounts_data()
    {
        QTest::addColumn<int>("padding");
        QTest::addColumn<int>("plainBytes");
        QTest::newRow("0 keeps the whole unit") << 0 << 32;
        QTest::newRow("1 drops the count byte") << 1 << 31;
        QTest::newRow("32 drops the unit") << 32 << 0;
    }
    // The last plaintext byte says how many bytes to drop from the end, itself included. The test
    // builds two units, 64 bytes, with a chosen count: 0 delivers all 64 with the count byte among
    // them, 1 delivers 63, and 32 delivers just the first unit.
    void paddingCounts()
    {
        QFETCH(int, padding);
        QFETCH(int, plainBytes);
        Bytes const first = package_builder::filler_image(32, 1);
        Bytes last = package_builder::filler_image(31, 2);
        last.push_back(uint8_t(padding));
        Bytes all = first;
        all.insert(all.end(), last.begin(), last.end());
        // The units are enciphered as they stand, so the count byte set above is the one the
        // source finds.
        auto const stored = package_builder::encipher_units(all, m_credentials, package_builder::random_crypto_header());
        Bytes expected = first;
        expected.insert(expected.end(), last.begin(), last.begin() + plainBytes);
        // Chunks of 40 are larger than a unit, so one read has to draw on two of them.
        QVERIFY(read_all(decryptor(stored, m_credentials), 40) == expected);
    }

    void corruptPayloads_data()
    {
        QTest::addColumn<Bytes>("stored");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged");
        auto const c = m_credentials;
        auto const header = package_builder::random_crypto_header();
        Bytes padded33 = package_builder::filler_image(31, 5);
        // 33 is the smallest count that exceeds a unit, and 255 below is the largest a byte can
        // hold.
        padded33.push_back(33);
        Bytes padded255 = padded33;
        padded255.back() = 255;
        Bytes ragged = package_builder::encipher(package_builder::filler_image(100, 1), c);
        // Five stray bytes make the length after the crypto header leave a remainder of 5 when
        // divided by 32. That remainder is the number at the end of the log line.
        ragged.resize(ragged.size() + 5, 0);
        // 127 bytes are too few for the crypto header, so this case fails before any unit is
        // deciphered.
        Bytes shortHeader(127, 0);
        QTest::newRow("padding 33") << package_builder::encipher_units(padded33, c, header) << "Invalid padding length."
                                    << "EROR Invalid padding length - corrupt data source?33";
        QTest::newRow("padding 255") << package_builder::encipher_units(padded255, c, header) << "Invalid padding length."
                                     << "EROR Invalid padding length - corrupt data source?255";
        QTest::newRow("5 bytes too many") << ragged << "Input source not a multiple of 32 bytes."
                                          << "EROR Invalid input source - must be multiple of 32 bytes: 5";
        QTest::newRow("crypto header only 127")
            << shortHeader << "Unable to read crypto header block."
            << "EROR Unable to read crypto header block from input source.";
    }
    void corruptPayloads()
    {
        QFETCH(Bytes, stored);
        QFETCH(QString, message);
        QFETCH(QString, logged);
        // Must exist before the read, so that the error it provokes is captured.
        CapturingFormatter capture;
        auto const source = decryptor(stored, m_credentials);
        try {
            // The whole read is inside the try block, so the test does not depend on whether the
            // error comes at the beginning or at a later chunk.
            read_all(source, 64);
            QFAIL("read");
        } catch (std::runtime_error const &e) {
            QCOMPARE(QString(e.what()), message);
        }
        // Calling back() on an empty vector is undefined, so check first that something was
        // logged.
        QVERIFY(!capture.lines.empty());
        QCOMPARE(QString::fromStdString(capture.lines.back()), logged);
    }

    // With no unit after the header there is no padding count to read. The source must then end at
    // once with no bytes instead of reporting bad padding.
    void cryptoHeaderOnlyIsEmptyPlaintext()
    {
        auto const header = package_builder::random_crypto_header();
        auto const source = decryptor(Bytes(header.begin(), header.end()), m_credentials);
        QVERIFY(read_all(source, 16).empty());
        QVERIFY(source->endOfData());
    }

    void wrongCredentialsGiveOtherBytes()
    {
        Bytes const plain = package_builder::filler_image(31, 9);
        Bytes const stored = package_builder::encipher(plain, m_credentials);
        package_builder::Credentials otherSecret = m_credentials;
        otherSecret.secret += "x";
        package_builder::Credentials otherKey = m_credentials;
        // One flipped bit in the last key byte is enough to make a different key; the other copy
        // keeps the key and changes the secret behind the generator.
        otherKey.key[31] ^= 1;
        for (auto const &c : {otherSecret, otherKey}) {
            auto wrong = std::make_shared<DecryptDataSource>(std::make_shared<package_builder::BytesDataSource>(stored));
            wrong->setSecret(c.key);
            wrong->registerAuthGenerator(tvb_fixture::generator_for(c));
            // The padding byte deciphers to noise too, so either an error or other bytes.
            try {
                QVERIFY(read_all(wrong, 64) != plain);
            } catch (std::runtime_error const &) {
            }
        }
    }

    void restartDeliversFromFirstByte()
    {
        Bytes const plain = package_builder::filler_image(200, 4);
        auto const source = decryptor(package_builder::encipher(plain, m_credentials), m_credentials);
        source->beginReadData();
        uint8_t part[50];
        // 50 bytes stop in the middle of the second unit, so the restart below has to discard a
        // partly delivered unit as well as go back in the input.
        QCOMPARE(source->readChunk(part, 50), 50u);
        QVERIFY(std::equal(part, part + 50, plain.begin()));
        // Begins again although the first pass was never ended; the line after it begins again
        // after a proper end. Both must deliver everything.
        QVERIFY(read_all(source, 64) == plain);
        QVERIFY(read_all(source, 64) == plain);
    }

    void overEncipheredBlockOfAFile()
    {
        // Declared first and so destroyed last: QTemporaryDir deletes the directory with the
        // package when it goes out of scope.
        QTemporaryDir dir;
        Bytes const plain = package_builder::filler_image(5000, 8);
        package_builder::BlockInput input;
        input.id = package_builder::block_id("CRYPTBLK");
        input.storedData = package_builder::encipher(plain, m_credentials);
        QString const path = dir.filePath("p.tvb");
        QVERIFY(package_builder::write_package(path.toStdString(), {input}));
        TvbFile file;
        file.loadFromFileSource(std::make_unique<QFileSource>(path));
        auto const block = file.blockByIndex(0);
        // The sources are stacked: the raw source yields the block's stored bytes, the decrypting
        // one turns them into plaintext, and the skipping one further down drops the start of that
        // plaintext.
        auto const source = std::make_shared<DecryptDataSource>(std::make_shared<RawBlockDataSource>(block));
        source->setSecret(m_credentials.key);
        QVERIFY(source->registerAuthGenerator(tvb_fixture::generator_for(m_credentials)));
        QVERIFY(read_all(source, 4096) == plain);

        // The skip counts plaintext bytes: the result starts at plain[15]. The inner source has
        // already been read to its end, so this also needs the outer begin to restart it.
        auto const skipped = std::make_shared<SkipHeaderDataSource>(size_t(15), source);
        QVERIFY(read_all(skipped, 100) == Bytes(plain.begin() + 15, plain.end()));
        // One byte more than the 5000 available. The skipping happens in beginReadData(), so the
        // error appears there and not at the first read.
        auto const tooMuch = std::make_shared<SkipHeaderDataSource>(size_t(5001), source);
        try {
            tooMuch->beginReadData();
            QFAIL("skipped");
        } catch (std::runtime_error const &e) {
            QCOMPARE(QString(e.what()), QString("Insufficient data to skip metadata header."));
        }
        // Without an input, the skipping source acts as an empty one, even with 15 bytes to skip.
        // DecryptDataSource throws in that case, as missingPieces() shows.
        SkipHeaderDataSource hollow(size_t(15), nullptr);
        hollow.beginReadData();
        QVERIFY(hollow.endOfData());
        QCOMPARE(hollow.readChunk(nullptr, 10), 0u);
    }

    void generatorRegistration()
    {
        CapturingFormatter capture;
        auto const first = tvb_fixture::generator_for(m_credentials);
        auto const second = tvb_fixture::generator_for(m_credentials);
        DecryptDataSource source(std::make_shared<package_builder::BytesDataSource>(Bytes()));
        QVERIFY(source.registerAuthGenerator(first));
        // There is room for one generator. A second is refused with a log line and a false result,
        // not an exception, and the first stays registered.
        QVERIFY(!source.registerAuthGenerator(second));
        QCOMPARE(QString::fromStdString(capture.lines.back()), QString("EROR AuthResponseGenerator already registered."));
        // Generators are matched by identity: this one was made from the same credentials as the
        // first but is another object, so it cannot remove it.
        QVERIFY(!source.deregisterAuthGenerator(second));
        QCOMPARE(QString::fromStdString(capture.lines.back()), QString("EROR AuthResponseGenerator mis-match"));
        QVERIFY(source.deregisterAuthGenerator(first));
        // An empty pointer registers, and matches another empty pointer.
        QVERIFY(source.registerAuthGenerator(nullptr));
        // Registering the empty pointer left the place free, so a real generator is still
        // accepted.
        QVERIFY(source.registerAuthGenerator(second));
        QVERIFY(source.deregisterAuthGenerator(second));
        QVERIFY(source.deregisterAuthGenerator(nullptr));
    }

    void missingPieces()
    {
        CapturingFormatter capture;
        auto const header = package_builder::random_crypto_header();
        // The input holds a complete crypto header, so the missing generator is what makes the
        // beginning fail.
        DecryptDataSource noGenerator(std::make_shared<package_builder::BytesDataSource>(Bytes(header.begin(), header.end())));
        try {
            noGenerator.beginReadData();
            QFAIL("began");
        } catch (std::runtime_error const &e) {
            QCOMPARE(QString(e.what()), QString("No ResponseGenerator present."));
        }
        QCOMPARE(QString::fromStdString(capture.lines.back()), QString("EROR No response generator present."));

        DecryptDataSource noInput(nullptr);
        // Asking for the size hint without an input gives 0, whereas beginning and ending both
        // throw.
        QCOMPARE(noInput.chunkSizeHint(), 0u);
        for (int which = 0; which < 2; ++which) {
            try {
                which == 0 ? noInput.beginReadData() : noInput.endReadData();
                QFAIL("no exception");
            } catch (std::runtime_error const &e) {
                QCOMPARE(QString(e.what()), QString("No input source configured."));
            }
        }
    }

    void registryLookup()
    {
        BlockId const id = package_builder::block_id("REGTEST1");
        BlockId const other = package_builder::block_id("REGTEST2");
        auto &registry = globalBlockRegistry();
        auto const c = m_credentials;
        // The registry maps a block id to a factory that makes a generator on demand. The lambda
        // holds its own copy of the credentials, so it does not depend on this function's locals.
        QVERIFY(registry.insert({id, [c] { return tvb_fixture::generator_for(c); }}).second);
        // A second registration keeps the first factory.
        QVERIFY(!registry.insert({id, [] { return std::shared_ptr<AuthResponseGenerator>(); }}).second);
        // The refused factory would return an empty pointer, so a non-empty result proves that the
        // first one is still in place.
        QVERIFY(registry.at(id)());
        QVERIFY(registry.find(other) == registry.end());
        // The registry is global, so the entry is removed to keep it from showing up in other
        // tests.
        registry.erase(id);
    }

    void responseIsLabelChallengeSecretDigest()
    {
        // SHA-256 of label, challenge, secret: with both empty, the digest of 32 zero bytes.
        tvsw::tvbv3::FixedSecretAuthResponseGenerator empty("", "");
        std::array<uint8_t, 32> challenge{};
        auto const r = empty.getResponse(challenge);
        QCOMPARE(QByteArray(reinterpret_cast<char const *>(r.data()), 32).toHex(),
                 QByteArray("66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925"));
        // Both argument pairs join to "abc". Their digests still differ because the 32 challenge
        // bytes stand between the two parts, so moving a character from one part to the other
        // changes the hashed sequence.
        tvsw::tvbv3::FixedSecretAuthResponseGenerator ab("ab", "c");
        tvsw::tvbv3::FixedSecretAuthResponseGenerator a("a", "bc");
        QVERIFY(ab.getResponse(challenge) != empty.getResponse(challenge));
        QVERIFY(ab.getResponse(challenge) != a.getResponse(challenge));
    }
};

QTEST_APPLESS_MAIN(TestDecryptDataSource)
#include "tst_decrypt_data_source.moc"

/*
 * Checks the block registry that is linked into the program and the credentials its factories draw
 * from the provisioning data. A provisioning file with random labels and secrets of the expected
 * lengths is made once, and the tests then load it, a partial one or the development one into the
 * single Provisioning instance, so each test loads what it needs first. The package builder tool
 * runs as a separate process with the same file, and its output is read back through the
 * registry's generators. Both TUU_BINARY_DIR and TUU_SOURCE_DIR must be set in the environment.
 */
#include "tests/support/hang_guard.h"

#include "fwup/device/records/provisioning.h"
#include "tvsw/tvbv3/block_registry.h"
#include "tvsw/tvbv3/fixed_secret_auth_response_generator.h"
#include "tvsw/tvbv3/q_file_source.h"
#include "tvsw/tvbv3/tarnwick_control_box_block_reader.h"
#include "tvsw/tvbv3/tvb_block.h"
#include "tvsw/tvbv3/tvb_file.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <set>

using namespace tvsw::tvbv3;

namespace {

// The table's ids with the label group each belongs to and the length of that label.
struct Entry
{
    char const *id;
    char group;
    int labelLength;
    int secretLength;
};
// Entries of one group share one label: fifteen ids fall into nine groups, A to I. The counts
// checked at the end of the last test follow from this table, so a new row changes them too.
Entry const TABLE[] = {{"ZEMBCBM1", 'A', 42, 21}, {"ZEMBCBM2", 'A', 42, 21}, {"ZEMBCBM3", 'A', 42, 21},
                       {"TRNWCBM1", 'B', 44, 21}, {"TRNWCBM2", 'B', 44, 21}, {"PELCBSW1", 'C', 39, 21},
                       {"PELPODSW", 'D', 31, 21}, {"ULVRCB01", 'E', 40, 21}, {"ULVRUIM1", 'F', 32, 18},
                       {"ULVRGSYS", 'G', 39, 18}, {"ULVRGPRS", 'F', 32, 18}, {"ULVRGPRD", 'F', 32, 18},
                       {"ULVRGPRF", 'F', 32, 18}, {"SABRMD01", 'H', 46, 21}, {"SABRSC01", 'I', 49, 21}};

// Copies exactly 8 characters, so the text must have at least that many; a shorter one would be
// read past its end.
BlockId id_of(char const *text)
{
    BlockId id;
    std::copy(text, text + 8, id.begin());
    return id;
}

QString random_text(int length, QString const &alphabet)
{
    QString text;
    for (int i = 0; i < length; ++i)
        text += alphabet[QRandomGenerator::global()->bounded(alphabet.size())];
    return text;
}

std::array<uint8_t, 32> random_challenge()
{
    std::array<uint8_t, 32> challenge;
    for (uint8_t &b : challenge)
        b = uint8_t(QRandomGenerator::global()->bounded(256));
    return challenge;
}

} // namespace

class TestBuiltinBlockCredentials : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_provisioning;
    // Kept as written to the file, so that tests can compute the expected responses from it or
    // write a reduced version.
    QJsonObject m_credentials;
    QByteArray m_primaryKey;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString const letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ ";
        QString const alnum = "abcdefghijklmnopqrstuvwxyz0123456789";
        QMap<char, QString> labels;
        QString sharedSecret;
        for (Entry const &e : TABLE) {
            if (!labels.contains(e.group))
                labels[e.group] = random_text(e.labelLength, letters);
            // Eight digits, an underscore and the rest: a length of 21 leaves 12 characters after
            // the underscore, a length of 18 leaves 9.
            QString secret = random_text(8, "0123456789") + "_" + random_text(e.secretLength - 9, alnum);
            // The two ids of group B share the secret as well as the label; the first one drawn is
            // reused for the second.
            if (e.group == 'B') {
                if (sharedSecret.isEmpty())
                    sharedSecret = secret;
                secret = sharedSecret;
            }
            m_credentials[e.id] = QJsonObject{{"label", labels[e.group]}, {"secret", secret}};
        }
        for (int i = 0; i < 32; ++i)
            m_primaryKey.append(char(QRandomGenerator::global()->bounded(256)));
        // A primary key is given for one id alone and the secondary set stays empty.
        QJsonObject const keys{{"primary", QJsonObject{{"TRNWCBM1", QString(m_primaryKey.toHex())}}},
                               {"secondary", QJsonObject{}}};
        m_provisioning = m_dir.filePath("provisioning.json");
        QFile file(m_provisioning);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"block_credentials", m_credentials}, {"block_keys", keys}}).toJson());
    }

    // Nothing in this program has loaded provisioning data yet: initTestCase just writes the file.
    // The factories must be registered all the same, since they fetch their credentials when
    // called and not when registered.
    void fifteenEntriesBeforeMain()
    {
        auto const &registry = globalBlockRegistry();
        QCOMPARE(int(registry.size()), 15);
        for (Entry const &e : TABLE)
            QVERIFY2(registry.count(id_of(e.id)), e.id);
        QVERIFY(!registry.count(id_of("TRNWCBM0")));
        QVERIFY(!registry.count(id_of("TRNWCBM3")));
    }

    void nothingWithoutProvisioning()
    {
        fwup::Provisioning::instance().clear();
        // An announced message that does not appear fails the test, so at least one of the fifteen
        // calls below has to warn.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Provisioning"));
        for (Entry const &e : TABLE)
            QVERIFY(!globalBlockRegistry().at(id_of(e.id))());

        QJsonObject partial = m_credentials;
        partial.remove("ULVRGSYS");
        QString const path = m_dir.filePath("partial.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"block_credentials", partial}}).toJson());
        file.close();
        // Loading succeeds although one id is absent; the gap shows when the factory for that id
        // is called, which warns with the id and returns null.
        QVERIFY(fwup::Provisioning::instance().load(path));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ULVRGSYS"));
        QVERIFY(!globalBlockRegistry().at(id_of("ULVRGSYS"))());
    }

    // Compares each factory's generator with one built directly from the label and secret in the
    // file. Both answer the same random challenge, so equal responses mean that the factory picked
    // the credentials of its own id.
    void generatorsFromTheProvisioningFile()
    {
        QVERIFY(fwup::Provisioning::instance().load(m_provisioning));
        auto const challenge = random_challenge();
        for (Entry const &e : TABLE) {
            auto const factory = globalBlockRegistry().at(id_of(e.id));
            auto const a = factory();
            auto const b = factory();
            QVERIFY(a && b);
            // Each call must make a new generator; this compares the pointers, not what they hold.
            QVERIFY(a != b);
            QJsonObject const c = m_credentials[e.id].toObject();
            FixedSecretAuthResponseGenerator expected(c["label"].toString().toStdString(),
                                                      c["secret"].toString().toStdString());
            QVERIFY(a->getResponse(challenge) == expected.getResponse(challenge));
        }
        auto const one = globalBlockRegistry().at(id_of("TRNWCBM1"))();
        auto const two = globalBlockRegistry().at(id_of("TRNWCBM2"))();
        auto const other = globalBlockRegistry().at(id_of("ZEMBCBM1"))();
        // Equal label and secret give equal responses, so the block id itself plays no part in the
        // response.
        QVERIFY(one->getResponse(challenge) == two->getResponse(challenge));
        QVERIFY(one->getResponse(challenge) != other->getResponse(challenge));
    }

    void packageBuilderToolMakesReadablePackages()
    {
        QVERIFY(fwup::Provisioning::instance().load(m_provisioning));
        QString const tool = qEnvironmentVariable("TUU_BINARY_DIR") + "/bin/tuu-package-builder";
        QVERIFY2(QFile::exists(tool), qPrintable(tool));
        QString const package = m_dir.filePath("sim.tvb");
        QProcess process;
        // Two blocks with the same id go into one package, told apart by index below. The hardware
        // value is a bit mask: 0x6 sets bits 1 and 2, while 1 sets bit 0 and so means hardware
        // version 0.
        process.start(tool, {"--provisioning", m_provisioning, "--output", package, "--block", "TRNWCBM1",
                             "--version", "3.1.2", "--hardware", "0x6", "--sim-image", "9:5000", "--block",
                             "TRNWCBM1", "--version", "2.0.0", "--hardware", "1", "--filler", "100"});
        QVERIFY(process.waitForFinished(kHangGuardMs));
        QCOMPARE(process.exitCode(), 0);

        TvbFile file;
        file.loadFromFileSource(std::make_unique<QFileSource>(package));
        QCOMPARE(file.blockCount(), size_t(2));
        std::array<uint8_t, 32> key;
        QVERIFY(fwup::Provisioning::instance().blockKey(true, "TRNWCBM1", key));
        QVERIFY(std::equal(key.begin(), key.end(), reinterpret_cast<uint8_t const *>(m_primaryKey.constData())));
        auto const factory = globalBlockRegistry().at(id_of("TRNWCBM1"));

        TarnwickControlBoxBlockReader reader(file.blockByIndex(0), factory(), key);
        tarnwick::v1::KbuMetadataHeader header;
        QVERIFY(reader.kbuMetadata(header));
        QCOMPARE(int(header.softwareMajor * 100 + header.softwareMinor * 10 + header.softwarePatch), 312);
        QCOMPARE(header.hardwareCompatibility, 6u);
        auto const image = reader.createKbuDataSource();
        image->beginReadData();
        std::vector<uint8_t> bytes(6000);
        // Asks for 6000 bytes of a 5000-byte image, so the short count shows where the image ends.
        uint32_t const n = TvbBlock::read_n_bytes_from_data_source(image, bytes.data(), 6000, 5);
        QCOMPARE(n, 5000u);
        QCOMPARE(QByteArray(reinterpret_cast<char const *>(bytes.data()), 8), QByteArray("OSIM\x03\x01\x02\x09"));
        // The image states its own length with the low byte first: 0x88 + 0x13 * 256 = 136 + 4864
        // = 5000.
        QCOMPARE(int(bytes[8] | bytes[9] << 8), 5000);

        TarnwickControlBoxBlockReader second(file.blockByIndex(1), factory(), key);
        QVERIFY(second.isCompatibleWithHardwareVersion(0));
        QVERIFY(!second.isCompatibleWithHardwareVersion(1));

        // The secondary set has no key for it: the block does not decipher to a good header.
        std::array<uint8_t, 32> zeroKey{};
        TarnwickControlBoxBlockReader wrongKey(file.blockByIndex(0), factory(), zeroKey);
        bool valid = true;
        // A wrong key may show as a false result or as an exception from the reader; either counts
        // as not valid.
        try {
            valid = wrongKey.isValid();
        } catch (std::runtime_error const &) {
            valid = false;
        }
        QVERIFY(!valid);
    }

    void packageBuilderToolRefusesBadInput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown block") << QStringList{"--block", "NOSUCHID", "--version", "1.0.0", "--filler", "10"};
        QTest::newRow("short id") << QStringList{"--block", "SHORT", "--filler", "10"};
        QTest::newRow("no image") << QStringList{"--block", "TRNWCBM1", "--version", "1.0.0"};
        QTest::newRow("bad version") << QStringList{"--block", "TRNWCBM1", "--version", "1.x", "--filler", "1"};
        QTest::newRow("no blocks") << QStringList{};
    }
    void packageBuilderToolRefusesBadInput()
    {
        QFETCH(QStringList, arguments);
        QString const tool = qEnvironmentVariable("TUU_BINARY_DIR") + "/bin/tuu-package-builder";
        QString const package = m_dir.filePath("refused.tvb");
        QProcess process;
        process.start(tool, QStringList{"--provisioning", m_provisioning, "--output", package} + arguments);
        QVERIFY(process.waitForFinished(kHangGuardMs));
        // A refusal is exit code 2 with no output file left. The rows share one output path, so a
        // file left by one row would fail the later ones too.
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(!QFile::exists(package));
    }

    void developmentFileHasTheTableShape()
    {
        // Lengths, forms and sharing only: the values themselves are never shown.
        QString const path = qEnvironmentVariable("TUU_SOURCE_DIR") + "/config/provisioning.dev.json";
        QVERIFY(fwup::Provisioning::instance().load(path));
        QRegularExpression const secretForm("^[0-9]{8}_[A-Za-z0-9]+$");
        QMap<char, std::string> labels;
        QSet<QString> secrets;
        for (Entry const &e : TABLE) {
            std::string label;
            std::string secret;
            QVERIFY2(fwup::Provisioning::instance().blockCredential(e.id, label, secret), e.id);
            QVERIFY2(int(label.size()) == e.labelLength, e.id);
            QVERIFY2(int(secret.size()) == e.secretLength, e.id);
            QVERIFY2(secretForm.match(QString::fromStdString(secret)).hasMatch(), e.id);
            QVERIFY2(std::all_of(label.begin(), label.end(), [](char c) { return c >= 0x20 && c < 0x7F; }), e.id);
            // The first id of a group sets the label and the others must equal it. QVERIFY2 prints
            // the id on failure, where QCOMPARE could print the label.
            if (labels.contains(e.group))
                QVERIFY2(labels[e.group] == label, e.id);
            labels[e.group] = label;
            secrets.insert(QString::fromStdString(secret));
        }
        // Iterating a QMap yields its values, so the set holds the labels: nine, one per group,
        // which also means no two groups share one. Of the fifteen secrets, fourteen differ
        // because TRNWCBM1 and TRNWCBM2 have the same one.
        QCOMPARE(std::set<std::string>(labels.begin(), labels.end()).size(), size_t(9));
        QCOMPARE(secrets.size(), 14);
    }
};

QTEST_GUILESS_MAIN(TestBuiltinBlockCredentials)
#include "tst_builtin_block_credentials.moc"

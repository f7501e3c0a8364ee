/*
 * Checks how the operator password for a product type is found and what is said when a detector
 * refuses it. The look-up asks the registered generators in turn, and the real generator among
 * them answers from the loaded provisioning file. Registry and provisioning are shared by the
 * whole process, so init() resets both before each test and writes new passwords, keeping a copy
 * in m_passwords to compare with. A test then registers just the generators it needs.
 */
#include "login_test_support.h"
#include "tests/support/fresh_provisioning.h"
#include "tests/support/message_capture.h"

#include "fwup/device/agents/operator_login.h"
#include "fwup/device/agents/operator_password_lookup.h"
#include "fwup/device/agents/orvanel_tessal_password_generator.h"
#include "fwup/device/device_registries.h"
#include "fwup/device/records/provisioning.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace login_test;
using tvsw::tessal::ProductTypeId;

namespace {

// A generator with a set answer, where empty means it has no password. It counts its calls, so a
// test can tell which generators the look-up went to.
class FixedGenerator : public fwup::TessalPasswordGenerator
{
public:
    explicit FixedGenerator(Bytes answer)
        : m_answer(std::move(answer))
    {
    }
    std::vector<uint8_t> getOperatorPassword(ProductTypeId const &) override
    {
        ++calls;
        return m_answer;
    }
    int calls = 0;

private:
    Bytes m_answer;
};

} // namespace

class TestOperatorPassword : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs this before each test function and each row of a table, so no test sees the
    // generators or passwords of another.
    void init();
    void cleanupTestCase();

    void orvanelGenerator_data();
    void orvanelGenerator();
    void orvanelGeneratorWithoutProvisioningFile();
    void lookUpTakesFirstNonEmptyAnswer();
    void lookUpWhenEveryGeneratorAnswersEmpty();
    void lookUpWithEmptyRegistryLeavesOutput();
    void refusedPasswordText_data();
    void refusedPasswordText();

private:
    QTemporaryDir m_dir;
    // The passwords written to the current provisioning file, by product type number; replaced by
    // each init().
    Passwords m_passwords;
};

void TestOperatorPassword::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestOperatorPassword::init()
{
    fwup::tessal_password_generator_registry().clear();
    QString const provisioning = m_dir.filePath("provisioning.json");
    write_fresh_provisioning(provisioning, &m_passwords);
    fwup::Provisioning::instance().load(provisioning);
}

// init() only cleans up ahead of a test, so what the last one left is cleared here.
void TestOperatorPassword::cleanupTestCase()
{
    fwup::tessal_password_generator_registry().clear();
    fwup::Provisioning::instance().clear();
}

void TestOperatorPassword::orvanelGenerator_data()
{
    QTest::addColumn<int>("productType");
    QTest::addColumn<int>("length");
    // The last two rows expect an empty answer: type 20 belongs to another product, and 999 has no
    // name at all.
    QTest::newRow("control box application") << 35 << 20;
    QTest::newRow("boot loader") << 36 << 24;
    QTest::newRow("another product") << 20 << 0;
    QTest::newRow("unnamed product type") << 999 << 0;
}

void TestOperatorPassword::orvanelGenerator()
{
    QFETCH(int, productType);
    QFETCH(int, length);

    MessageCapture log;
    fwup::OrvanelTessalPasswordGenerator generator;
    Bytes const password = generator.getOperatorPassword(ProductTypeId(productType));

    QCOMPARE(int(password.size()), length);
    if (length > 0) {
        QCOMPARE(to_hex(password), to_hex(m_passwords.at(uint16_t(productType))));
        // A password that was found leaves no log line at all, so it cannot show up in one.
        QVERIFY(log.lines().isEmpty());
    } else {
        QCOMPARE(log.debugLines(), QStringList{"No Password available!"});
    }
}

void TestOperatorPassword::orvanelGeneratorWithoutProvisioningFile()
{
    // Loading a file that is not there must also drop the passwords init() loaded, or the calls
    // below would still find them.
    fwup::Provisioning::instance().load(m_dir.filePath("missing.json"));
    MessageCapture log;
    fwup::OrvanelTessalPasswordGenerator generator;

    QVERIFY(generator.getOperatorPassword(ProductTypeId::TARNWICK_CONTROL_BOX).empty());
    QVERIFY(generator.getOperatorPassword(ProductTypeId::TARNWICK_BOOTLOADER).empty());
    // One line for each of the two calls.
    QCOMPARE(log.debugLines().count("No Password available!"), 2);
}

void TestOperatorPassword::lookUpTakesFirstNonEmptyAnswer()
{
    auto empty = QSharedPointer<FixedGenerator>::create(Bytes());
    auto third = QSharedPointer<FixedGenerator>::create(random_bytes(20));
    auto &registry = fwup::tessal_password_generator_registry();
    // The order is what is tested: the first has no answer, the second has the password, and the
    // third would give a different one.
    registry << empty << QSharedPointer<fwup::OrvanelTessalPasswordGenerator>::create() << third;

    MessageCapture log;
    // Filled beforehand, so that the result has to replace the old bytes and not add to them.
    Bytes out{1, 2, 3};
    QVERIFY(fwup::get_operator_password_for_product(ProductTypeId::TARNWICK_BOOTLOADER, out));

    QCOMPARE(to_hex(out), to_hex(m_passwords.at(36)));
    // The look-up passed over the empty answer and stopped at the first password, so the third
    // generator was not asked.
    QCOMPARE(empty->calls, 1);
    QCOMPARE(third->calls, 0);
    QString const secret = to_hex(m_passwords.at(36));
    // Looks for the hex form in either case. The failure message leaves the line out, so that the
    // test does not print the password either.
    for (QString const &line : log.lines())
        QVERIFY2(!line.contains(secret, Qt::CaseInsensitive), "a log line carries the password");
}

void TestOperatorPassword::lookUpWhenEveryGeneratorAnswersEmpty()
{
    fwup::tessal_password_generator_registry() << QSharedPointer<FixedGenerator>::create(Bytes())
                                               << QSharedPointer<fwup::OrvanelTessalPasswordGenerator>::create();
    Bytes out{1, 2, 3};
    QVERIFY(!fwup::get_operator_password_for_product(ProductTypeId(20), out));
    // Once a generator has been asked, its empty answer has replaced the old bytes.
    QVERIFY(out.empty());
}

// With nobody to ask, the output keeps its old bytes, unlike after empty answers. A caller
// therefore has to go by the return value, not by whether the output is empty.
void TestOperatorPassword::lookUpWithEmptyRegistryLeavesOutput()
{
    Bytes out{1, 2, 3};
    QVERIFY(!fwup::get_operator_password_for_product(ProductTypeId::TARNWICK_CONTROL_BOX, out));
    // The extra parentheses keep the commas in the braces from being read as further macro
    // arguments.
    QCOMPARE(out, (Bytes{1, 2, 3}));
}

// The words that the identifier and the updater both warn with when the unit refuses the password.
void TestOperatorPassword::refusedPasswordText_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("text");
    // With no path known, the text leaves out the quotes as well and does not show an empty pair.
    QTest::newRow("no file") << QString()
                             << "refused the operator password of the provisioning file (login request, command 80, "
                                "ERR status 1)";
    QTest::newRow("a file") << "/data/provisioning.json"
                            << "refused the operator password of the provisioning file \"/data/provisioning.json\" "
                               "(login request, command 80, ERR status 1)";
    // A quote inside the path is escaped with a backslash, so the end of the path stays clear.
    QTest::newRow("a quote in the path") << "/data/a\"b.json"
                                         << "refused the operator password of the provisioning file "
                                            "\"/data/a\\\"b.json\" (login request, command 80, ERR status 1)";
}

void TestOperatorPassword::refusedPasswordText()
{
    QFETCH(QString, file);
    QFETCH(QString, text);
    // refused(80, 1) supplies the command number and the ERR status in each text; only the path
    // differs from row to row.
    QCOMPARE(fwup::refused_password_text(fwup::CommandFailure::refused(80, 1), file), text);
}

QTEST_GUILESS_MAIN(TestOperatorPassword)
#include "tst_operator_password.moc"

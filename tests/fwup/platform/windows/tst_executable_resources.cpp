// The resources linked into this test executable (see CMakeLists.txt), found as the program finds
// its own: the built-in package as 666, a text as 666 of type 24 and as 700, an empty file as 701.
#include "fwup/platform/windows/executable_resources.h"

#include "tests/support/read_file.h"

#include <QtTest>

using fwup::ExecutableResources;

// Finds resources in the running test executable and compares their bytes with the files they were
// made from. Each row gives a number, a type and the expected file, where an empty file name means
// that nothing may be found. The calls build on each other: find gives the entry that load and
// size take, and load gives the data that lock turns into a pointer.
class TestExecutableResources : public QObject
{
    Q_OBJECT

private slots:
    void resourcesAreFoundByNumberAndType_data();
    void resourcesAreFoundByNumberAndType();
};

void TestExecutableResources::resourcesAreFoundByNumberAndType_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("file");

    QString const package = qEnvironmentVariable("TUU_BUILTIN_FIRMWARE_PACKAGE");
    QString const text = qEnvironmentVariable("TUU_SOURCE_DIR") + "/tests/fwup/platform/windows/resources/not-a-package.txt";
    QString const empty = qEnvironmentVariable("TUU_SOURCE_DIR") + "/tests/fwup/platform/windows/resources/empty";

    QTest::newRow("package, raw data") << 666 << int(ExecutableResources::rawDataType) << package;
    // Shares its number with the row above and differs only in type, so a search that ignored the
    // type would return the wrong bytes for one of the two.
    QTest::newRow("same number, another type") << 666 << 24 << text;
    QTest::newRow("another number") << 700 << int(ExecutableResources::rawDataType) << text;
    QTest::newRow("empty") << 701 << int(ExecutableResources::rawDataType) << empty;
    QTest::newRow("number not carried") << 667 << int(ExecutableResources::rawDataType) << QString();
    QTest::newRow("type not carried under the number") << 700 << 24 << QString();
}

void TestExecutableResources::resourcesAreFoundByNumberAndType()
{
    QFETCH(int, number);
    QFETCH(int, type);
    QFETCH(QString, file);

    ExecutableResources const &resources = ExecutableResources::runningExecutable();
    ExecutableResources::Entry const *const entry = resources.find(quint16(number), quint16(type));
    if (file.isEmpty()) {
        QVERIFY(!entry);
        return;
    }
    QVERIFY(entry);
    QByteArray const expected = read_file(file);
    // Only the row for the file named "empty" may expect no bytes. In the other rows an empty
    // expectation would mean the file was not read properly.
    QCOMPARE(expected.isEmpty(), file.endsWith("/empty"));

    ExecutableResources::Data const *const data = resources.load(entry);
    QVERIFY(data);
    void const *const bytes = resources.lock(data);
    QVERIFY(bytes);
    QCOMPARE(resources.size(entry), quint32(expected.size()));
    // The pointer from lock carries no length, so the size from the entry sets how many bytes are
    // compared.
    QCOMPARE(QByteArray(static_cast<char const *>(bytes), int(resources.size(entry))), expected);
    // A second search finds the very same resource.
    QCOMPARE(resources.find(quint16(number), quint16(type)), entry);
}

QTEST_GUILESS_MAIN(TestExecutableResources)
#include "tst_executable_resources.moc"

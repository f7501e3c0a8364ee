// The data directory's file of units that took another model's image whole: what a run notes, the
// next run reads; a damaged file is warned about once, its readable entries still count, and it is
// kept aside before the next write; nothing is written through a link, nor when nothing changes.
#include "fwup/app/other_model_images.h"

#include "tests/support/message_capture.h"
#include "tests/support/read_file.h"
#include "tests/support/special_files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The raw JSON in the tests below spells this serial number out again, so a change here must be
// made there too.
QString const unitA = "5a00000000000000000000000000a800";
QString const unitB = "5a00000000000000000000000000b800";

// Content that does not parse gives an empty array, so a comparison with expected entries fails
// instead of crashing.
QJsonArray entries_of(QString const &path)
{
    return QJsonDocument::fromJson(read_file(path)).array();
}

QJsonObject entry(QString const &serial, QString const &model)
{
    return {{"serialNumber", serial}, {"imageOf", model}};
}

// The count written is compared with the size, so a short write also fails; the file is closed as
// the function returns, before a test reads it.
bool write(QString const &path, QByteArray const &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TestOtherModelImages : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void keptAcrossRuns();
    void inMemoryWithoutAFile();
    void damagedFileIsKeptAsideAndSaid();
    void linkInItsPlaceIsNeitherReadNorReplaced();
    void unchangedFileIsNotRewritten();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

// Qt Test runs this before each test function; replacing the pointer deletes the previous test's
// folder, so no file carries over.
void TestOtherModelImages::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QString::fromLatin1(fwup::OtherModelImages::FILE_NAME));
}

void TestOtherModelImages::keptAcrossRuns()
{
    {
        // The inner scope destroys this object before the next one is made, leaving the file as
        // the only way for entries to pass between them.
        fwup::OtherModelImages run;
        run.useFile(m_path);
        QCOMPARE(run.imageOf(unitA), fwup::NONE);
        // Looking a unit up must not create the file.
        QVERIFY(!QFile::exists(m_path));
        run.remember(unitA, fwup::ORVANEL600);
        run.remember(unitB, fwup::ORVANEL800);
        run.remember(unitA, fwup::ORVANEL800);
    }
    // Array order counts here: remembering unitA again drops its first entry and appends the new
    // one, so A600, B800 becomes B800, A800.
    QCOMPARE(entries_of(m_path), (QJsonArray{entry(unitB, "orvanel800"), entry(unitA, "orvanel800")}));

    fwup::OtherModelImages next;
    next.useFile(m_path);
    QCOMPARE(next.imageOf(unitA), fwup::ORVANEL800);
    QCOMPARE(next.imageOf(unitB), fwup::ORVANEL800);
    next.forget(unitB);
    QCOMPARE(next.imageOf(unitB), fwup::NONE);
    // Read while the object still exists, so the removal must reach the file at once and not in a
    // destructor.
    QCOMPARE(entries_of(m_path), (QJsonArray{entry(unitA, "orvanel800")}));
}

void TestOtherModelImages::inMemoryWithoutAFile()
{
    fwup::OtherModelImages run;
    run.remember(unitA, fwup::ORVANEL600);
    QCOMPARE(run.imageOf(unitA), fwup::ORVANEL600);
    run.forget(unitA);
    QCOMPARE(run.imageOf(unitA), fwup::NONE);
    QVERIFY(QDir(m_dir->path()).entryList(QDir::Files).isEmpty());
}

// Cut short after its first entry: that entry still counts; the file is said to be damaged once, and
// the next write keeps it aside.
void TestOtherModelImages::damagedFileIsKeptAsideAndSaid()
{
    // The text stops inside the second serial number, so only the first object is complete.
    QByteArray const damaged = R"([{"serialNumber": "5a00000000000000000000000000a800", "imageOf": "orvanel600"},
                                   {"serialNumber": "5a0000)";
    QVERIFY(write(m_path, damaged));
    MessageCapture log;
    fwup::OtherModelImages run;
    run.useFile(m_path);
    QCOMPARE(run.imageOf(unitA), fwup::ORVANEL600);
    // The second lookup shows that asking again adds no second warning.
    QCOMPARE(run.imageOf(unitA), fwup::ORVANEL600);
    QStringList const said = log.linesOf(QtWarningMsg);
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().startsWith("The file of units holding another model's image \"" + m_path
                                     + "\" is damaged - it does not parse: "),
             qPrintable(said.first()));
    QVERIFY2(said.first().endsWith("; 1 entries can still be read"), qPrintable(said.first()));

    run.remember(unitB, fwup::ORVANEL800);
    QCOMPARE(read_file(m_path + ".unreadable-1"), damaged);
    QCOMPARE(entries_of(m_path), (QJsonArray{entry(unitA, "orvanel600"), entry(unitB, "orvanel800")}));
    // Both places marked %1 take the path from one arg() call. The count is of entries salvaged
    // from the damaged file, so it stays 1 although the new file already holds two with unitB.
    QCOMPARE(log.linesOf(QtWarningMsg).last(),
             QString("Kept the damaged file of units holding another model's image \"%1\" as \"%1.unreadable-1\"; the "
                     "new one holds the 1 entries that could still be read")
                 .arg(m_path));
}

void TestOtherModelImages::linkInItsPlaceIsNeitherReadNorReplaced()
{
    QString const elsewhere = m_dir->filePath("elsewhere.json");
    // A valid entry for unitA: had the link been followed, the lookup below would return
    // ORVANEL600 instead of NONE.
    QByteArray const content = R"([{"serialNumber": "5a00000000000000000000000000a800", "imageOf": "orvanel600"}])";
    QVERIFY(write(elsewhere, content));
    QVERIFY(make_symbolic_link(elsewhere, m_path));
    MessageCapture log;
    fwup::OtherModelImages run;
    run.useFile(m_path);
    QCOMPARE(run.imageOf(unitA), fwup::NONE);
    run.remember(unitB, fwup::ORVANEL800);
    // Two ways of writing are ruled out: replacing the link with a file, and changing the file it
    // leads to.
    QVERIFY(QFileInfo(m_path).isSymLink());
    QCOMPARE(read_file(elsewhere), content);
    QVERIFY2(!log.linesOf(QtWarningMsg).filter("Not using the file of units holding another model's image").isEmpty(),
             qPrintable(log.lines().join('\n')));
}

void TestOtherModelImages::unchangedFileIsNotRewritten()
{
    // The spacing differs from what Qt's JSON writer produces, so even a rewrite with the same
    // entries would change the bytes compared at the end.
    QByteArray const content = R"([{"serialNumber": "5a00000000000000000000000000a800", "imageOf": "orvanel600"}])";
    QVERIFY(write(m_path, content));
    fwup::OtherModelImages run;
    run.useFile(m_path);
    run.remember(unitA, fwup::ORVANEL600);
    run.forget(unitB);
    QCOMPARE(read_file(m_path), content);
}

QTEST_GUILESS_MAIN(TestOtherModelImages)
#include "tst_other_model_images.moc"

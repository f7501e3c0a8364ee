// Opening what settings and the data directory name: only regular files, never waiting, never
// writing through a link.
#include "fwup/files/regular_file.h"
#include "tests/support/read_file.h"
#include "tests/support/special_files.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using fwup::RegularFile;

// QtTest data columns hold their values in QVariant, so both enums must be known as metatypes
// before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(RegularFile::Status)
Q_DECLARE_METATYPE(RegularFile::Links)

namespace {

// Size limit in bytes that reading() passes to RegularFile::read. The expected reason "larger than
// 1000 bytes" spells the number out, so both must change together.
qint64 const bound = 1000;

} // namespace

// The data rows name a kind of file system entry, make() puts it at the path under test, and the
// test then compares the result and what is left on disk. Two names in the directory serve as
// witnesses: "target" must keep its text, and "nothing" must never come into being.
class TestRegularFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void reading_data();
    void reading();
    void writing_data();
    void writing();
    void replacing_data();
    void replacing();
    void failedReplacementKeepsThePreviousContent();

private:
    // What `kind` names, made at `path`; false when it cannot be made.
    bool make(QString const &kind, QString const &path);

    QScopedPointer<QTemporaryDir> m_dir;
};

void TestRegularFile::init()
{
    // QtTest calls init() before every data row, so each row starts in a new directory with an
    // untouched "target"; reset() also deletes the directory of the row before.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    QVERIFY(write_file(m_dir->filePath("target"), "the target\n"));
}

// The kinds are matched by exact text. A misspelt kind falls through to the last line and returns
// false, so the row fails at the caller's QVERIFY and does not pass as "missing", for which
// nothing is made and true is returned.
bool TestRegularFile::make(QString const &kind, QString const &path)
{
    if (kind == "regular")
        return write_file(path, "content\n");
    if (kind == "at the bound")
        return write_file(path, QByteArray(int(bound), 'x'));
    // 1001 bytes against exactly 1000 in the kind above: together they fix the bound as inclusive.
    if (kind == "over the bound")
        return make_sparse_file(path, bound + 1);
    if (kind == "folder")
        return QDir().mkpath(path);
    if (kind == "fifo")
        return make_fifo(path);
    if (kind == "link")
        return make_symbolic_link(m_dir->filePath("target"), path);
    // "nothing" is never created here, so if it exists after a write, the write went through the
    // link.
    if (kind == "dangling link")
        return make_symbolic_link(m_dir->filePath("nothing"), path);
    if (kind == "link to the zero device")
        return make_symbolic_link("/dev/zero", path);
    // Both names lead to the same file and neither is a symbolic link, so truncating this path in
    // place would empty "target" as well.
    if (kind == "second name")
        return make_second_name(m_dir->filePath("target"), path);
    if (kind == "link to a folder")
        return QDir().mkpath(m_dir->filePath("folder")) && make_symbolic_link(m_dir->filePath("folder"), path);
    return kind == "missing";
}

void TestRegularFile::reading_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<RegularFile::Links>("links");
    QTest::addColumn<RegularFile::Status>("status");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("opens"); // openForReading, which knows no bound

    RegularFile::Links const follow = RegularFile::FollowLinks;
    RegularFile::Links const refuse = RegularFile::RefuseLinks;
    QString const notRegular = "not a regular file";
    QTest::newRow("regular file") << "regular" << refuse << RegularFile::Opened << "" << true;
    QTest::newRow("at the bound") << "at the bound" << refuse << RegularFile::Opened << "" << true;
    QTest::newRow("one byte over the bound")
        << "over the bound" << refuse << RegularFile::Refused << "larger than 1000 bytes" << true;
    QTest::newRow("missing") << "missing" << follow << RegularFile::Missing << "" << false;
    // A folder is reported as OpenFailed, while a FIFO or a device is Refused; callers that tell
    // the two apart depend on this.
    QTest::newRow("folder") << "folder" << follow << RegularFile::OpenFailed << "a folder" << false;
    QTest::newRow("FIFO") << "fifo" << follow << RegularFile::Refused << notRegular << false;
    // A kind starting with a slash is used by reading() as the path itself, and make() is not
    // called for it.
    QTest::newRow("zero device") << "/dev/zero" << follow << RegularFile::Refused << notRegular << false;
    QTest::newRow("link to the zero device")
        << "link to the zero device" << follow << RegularFile::Refused << notRegular << false;
    QTest::newRow("link followed") << "link" << follow << RegularFile::Opened << "" << true;
    QTest::newRow("link refused") << "link" << refuse << RegularFile::Refused << "a symbolic link" << false;
    // With links followed, the answer is about the absent target, hence Missing and no reason.
    // With links refused, as in the next row, the link itself is the answer, whatever it leads to.
    QTest::newRow("link to nothing followed") << "dangling link" << follow << RegularFile::Missing << "" << false;
    QTest::newRow("link to nothing refused")
        << "dangling link" << refuse << RegularFile::Refused << "a symbolic link" << false;
}

void TestRegularFile::reading()
{
    QFETCH(QString, kind);
    QFETCH(RegularFile::Links, links);
    QFETCH(RegularFile::Status, status);
    QFETCH(bool, opens);

    QString const path = kind.startsWith('/') ? kind : m_dir->filePath("file");
    QVERIFY(kind.startsWith('/') || make(kind, path));
    // For every status but Opened the expected content is empty. As the buffer starts as "stale",
    // a failed read must clear it, and a file over the bound must not hand back its first 1000
    // bytes.
    QByteArray const before = status == RegularFile::Opened ? read_file(path) : QByteArray();

    // Opening a FIFO for reading normally blocks until a writer appears. The watchdog is started
    // before both calls and stopped after them, so it covers read() and openForReading() alike;
    // stop() returning true counts as having waited.
    std::optional<FifoWatchdog> watchdog;
    if (kind == "fifo")
        watchdog.emplace(path);
    QByteArray content = "stale";
    RegularFile const read = RegularFile::read(path, bound, content, links);
    QFile file;
    RegularFile::Status const openStatus = RegularFile::openForReading(file, path, links).status;
    QVERIFY2(!watchdog || !watchdog->stop(), "the read waited on the FIFO");

    QCOMPARE(read.status, status);
    // QTEST fetches the "reason" column itself, which is why it has no QFETCH above.
    QTEST(read.reason, "reason");
    QCOMPARE(content, before);
    // The two calls differ only for the file over the bound: read() gives Refused, while
    // openForReading() gives Opened. In the other rows that do not open, both give the same
    // status.
    QCOMPARE(openStatus, opens ? RegularFile::Opened : status);
    QCOMPARE(file.isOpen(), opens);
}

void TestRegularFile::writing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<RegularFile::Status>("status");
    QTest::addColumn<QString>("reason");

    // Opened can come with a reason: here it tells that something was replaced on the way, so a
    // non-empty reason alone does not mean failure.
    QString const replaced = "a symbolic link was in its place; replaced by a fresh file";
    QTest::newRow("missing") << "missing" << RegularFile::Opened << "";
    QTest::newRow("regular file, truncated") << "regular" << RegularFile::Opened << "";
    QTest::newRow("link to another file") << "link" << RegularFile::Opened << replaced;
    QTest::newRow("link to nothing") << "dangling link" << RegularFile::Opened << replaced;
    QTest::newRow("link to a folder") << "link to a folder" << RegularFile::Opened << replaced;
    QTest::newRow("second name of another file")
        << "second name" << RegularFile::Opened
        << "a second name of another file was in its place; replaced by a fresh file";
    // Opening a FIFO for writing normally blocks until there is a reader. Neither writing() nor
    // replacing() has a watchdog, so an open that waited would stall the run and not fail a check.
    QTest::newRow("FIFO nobody reads") << "fifo" << RegularFile::Refused << "not a regular file";
    QTest::newRow("folder") << "folder" << RegularFile::OpenFailed << "a folder";
}

// Unlike openFresh() in writing_data(), replaceWhole() refuses links and second names and leaves
// them in place.
void TestRegularFile::replacing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<RegularFile::Status>("status");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << "missing" << RegularFile::Opened << "";
    QTest::newRow("regular file") << "regular" << RegularFile::Opened << "";
    QTest::newRow("link to another file") << "link" << RegularFile::Refused << "a symbolic link";
    QTest::newRow("link to nothing") << "dangling link" << RegularFile::Refused << "a symbolic link";
    QTest::newRow("second name of another file")
        << "second name" << RegularFile::Refused << "a second name of another file";
    QTest::newRow("FIFO nobody reads") << "fifo" << RegularFile::Refused << "not a regular file";
    QTest::newRow("folder") << "folder" << RegularFile::OpenFailed << "a folder";
}

// Only a regular file of its own is replaced, by a fresh one; whatever else is there stays as it is,
// and so does what it leads to. No fresh file is left behind either way.
void TestRegularFile::replacing()
{
    QFETCH(QString, kind);
    QFETCH(RegularFile::Status, status);

    QString const path = m_dir->filePath("record");
    QVERIFY(make(kind, path));
    QFileInfo const before(path);
    // The System filter is needed for the listing to include FIFOs and links to nothing, and
    // Hidden for dot files, so that a leftover of any name shows up in the comparison.
    QStringList const entriesBefore = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);

    RegularFile const replaced = RegularFile::replaceWhole(path, QByteArray("replaced\n"));

    QCOMPARE(replaced.status, status);
    QTEST(replaced.reason, "reason");
    QCOMPARE(read_file(m_dir->filePath("target")), QByteArray("the target\n"));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("nothing")));
    QStringList entries = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    // Only here may a new entry appear, namely "record" itself. After it is taken out, the listing
    // must match the earlier one exactly.
    if (kind == "missing")
        entries.removeAll("record");
    QCOMPARE(entries, entriesBefore);
    if (status != RegularFile::Opened) {
        QCOMPARE(QFileInfo(path).isSymLink(), before.isSymLink());
        QCOMPARE(QFileInfo(path).isDir(), before.isDir());
        // Read through the second name, the text must be unchanged, just as it is under "target"
        // above.
        if (kind == "second name")
            QCOMPARE(read_file(path), QByteArray("the target\n"));
        return;
    }
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(read_file(path), QByteArray("replaced\n"));
}

// A write that falls short (a full disk) leaves the previous content and no fresh file behind.
void TestRegularFile::failedReplacementKeepsThePreviousContent()
{
    QString const path = m_dir->filePath("record");
    QVERIFY(write_file(path, "previous\n"));
    // This overload takes a function that writes the content and returns an error text. A
    // non-empty text makes the replacement fail and comes back as the reason, with the status
    // OpenFailed.
    RegularFile const failed = RegularFile::replaceWhole(path, [](QIODevice &) { return QStringLiteral("no room"); });
    QCOMPARE(failed.status, RegularFile::OpenFailed);
    QCOMPARE(failed.reason, QStringLiteral("no room"));
    QCOMPARE(read_file(path), QByteArray("previous\n"));
    // entryList sorts by name by default, so the order is fixed; a temporary file left behind
    // would be a third entry.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"record", "target"}));
}

// Whatever was there, the target of a link and anything that is not a regular file are left alone.
void TestRegularFile::writing()
{
    QFETCH(QString, kind);
    QFETCH(RegularFile::Status, status);

    QString const path = m_dir->filePath("log");
    QVERIFY(make(kind, path));
    QFileInfo const before(path);

    QFile file;
    RegularFile const opened = RegularFile::openFresh(file, path, QIODevice::Text);

    QCOMPARE(opened.status, status);
    QTEST(opened.reason, "reason");
    // Checked for every kind: a link or second name must be replaced at its own path, never
    // written through to "target".
    QCOMPARE(read_file(m_dir->filePath("target")), QByteArray("the target\n"));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("nothing")));
    if (status != RegularFile::Opened) {
        QVERIFY(!file.isOpen());
        QCOMPARE(QFileInfo(path).isDir(), before.isDir());
        // The kinds that do not open are the FIFO and the folder. Neither is a regular file, so
        // finding one here would mean that it had been replaced.
        QCOMPARE(QFileInfo(path).isFile(), false);
        return;
    }
    QVERIFY(file.isOpen());
    QCOMPARE(file.write("written\n"), qint64(8));
    // Closing flushes the buffered text, which the read below depends on.
    file.close();
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(read_file(path), QByteArray("written\n"));
}

QTEST_GUILESS_MAIN(TestRegularFile)
#include "tst_regular_file.moc"

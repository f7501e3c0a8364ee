/*
 * Checks how the image files of an update are made and how those of ended runs are cleared away.
 * The file name carries a process id, and whether that process still runs decides if a leftover
 * may go. The removal takes no path, so init() points TMPDIR at a folder made for the test;
 * cleanup() puts the old value back and deletes the folder with what is left in it.
 */
#include "fwup/app/extracted_image_file.h"

#include "tests/support/read_file.h"
#include "tests/support/special_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The temporary folder of each test is a folder of its own: TMPDIR names it, as for the program.
class TestExtractedImageFile : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    QByteArray m_savedTemporary;

    QString inFolder(QString const &name) const { return m_folder->filePath(name); }

    // The process id of a program that has run and ended.
    static qint64 endedProcess()
    {
        QProcess process;
        qint64 pid = 0;
        // The id is read when the start is signalled, because processId() is 0 once the program
        // has ended. waitForFinished() covers the start too, so the signal arrives within it. If
        // the program cannot start, 0 is returned, which the caller checks for.
        QObject::connect(&process, &QProcess::started, [&] { pid = process.processId(); });
        process.start("true", QStringList());
        process.waitForFinished();
        return pid;
    }

private slots:
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        m_savedTemporary = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_folder->path()));
    }

    void cleanup()
    {
        qputenv("TMPDIR", m_savedTemporary);
        m_folder.reset();
    }

    // Each image file is a new one, named after this process, and goes when it is let go.
    void imageFileIsFreshAndNamedAfterItsProcess()
    {
        QString error;
        std::unique_ptr<QTemporaryFile> first = fwup::make_extracted_image_file(m_folder->path(), error);
        std::unique_ptr<QTemporaryFile> second = fwup::make_extracted_image_file(m_folder->path(), error);
        QVERIFY(first && second);
        QVERIFY(first->fileName() != second->fileName());
        QRegularExpression const named(QString("^Tavrion Update Utility\\.image-%1\\.[A-Za-z0-9]{6}$")
                                           .arg(QCoreApplication::applicationPid()));
        QVERIFY2(named.match(QFileInfo(first->fileName()).fileName()).hasMatch(), qPrintable(first->fileName()));
        // The file is there on disk while the object is closed, so another part can write it by
        // name. The object still owns it and deletes it when destroyed.
        QVERIFY(!first->isOpen() && QFileInfo(first->fileName()).isFile());
        QString const path = first->fileName();
        first.reset();
        QVERIFY(!QFileInfo::exists(path));

        std::unique_ptr<QTemporaryFile> none = fwup::make_extracted_image_file(inFolder("no/such/folder"), error);
        QVERIFY(!none);
        QVERIFY(!error.isEmpty());
    }

    // Only the image of a run that has ended goes; whatever else has a like name stays as it is.
    void leftoversOfEndedRunsOnly_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name"); // with the process id of an ended run, of this one or of a running one
        QTest::addColumn<bool>("removed");
        QTest::newRow("an ended run's image") << "file" << "Tavrion Update Utility.image-{ended}.AbCdEf" << true;
        QTest::newRow("this run's image") << "file" << "Tavrion Update Utility.image-{this}.AbCdEf" << false;
        QTest::newRow("a running program's image") << "file" << "Tavrion Update Utility.image-{running}.AbCdEf" << false;
        // Six characters must end the name: AbCdEf has six, AbCdEfG seven.
        QTest::newRow("a longer suffix") << "file" << "Tavrion Update Utility.image-{ended}.AbCdEfG" << false;
        QTest::newRow("a suffix of its own") << "file" << "Tavrion Update Utility.image-{ended}.AbCdEf.bak" << false;
        QTest::newRow("no process") << "file" << "Tavrion Update Utility.image-notes.AbCdEf" << false;
        QTest::newRow("another program's name") << "file" << "Other Utility.image-{ended}.AbCdEf" << false;
        QTest::newRow("an earlier release's name") << "file" << "Tavrion Update Utility.AbCdEf" << false;
        QTest::newRow("a link named so") << "link" << "Tavrion Update Utility.image-{ended}.AbCdEf" << false;
        QTest::newRow("a folder named so") << "folder" << "Tavrion Update Utility.image-{ended}.AbCdEf" << false;
    }

    void leftoversOfEndedRunsOnly()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(bool, removed);

        qint64 const ended = endedProcess();
        QVERIFY(ended > 0);
        QProcess running;
        // Sleeps far longer than the test takes, so its id surely belongs to a running process
        // when the leftovers are removed. It is killed right after that.
        running.start("sleep", {"600"});
        QVERIFY(running.waitForStarted());
        QString const path = inFolder(QString(name)
                                          .replace("{ended}", QString::number(ended))
                                          .replace("{this}", QString::number(QCoreApplication::applicationPid()))
                                          .replace("{running}", QString::number(running.processId())));
        // The link row points here. Reading the content at the end shows that the removal did not
        // reach through the link.
        QString const target = inFolder("target");
        QVERIFY(write_file(target, "target"));
        if (kind == "file")
            QVERIFY(write_file(path, "an image"));
        else if (kind == "link")
            QVERIFY(make_symbolic_link(target, path));
        else
            QVERIFY(QDir().mkpath(path));

        // The return value is the number of files removed, and the folder holds one candidate at
        // most.
        QCOMPARE(fwup::remove_extracted_image_leftovers(), removed ? 1 : 0);
        running.kill();
        running.waitForFinished();
        // exists() follows links and is false for a link whose target is gone, so the link itself
        // is asked for as well.
        QCOMPARE(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), !removed);
        QCOMPARE(read_file(target), QByteArray("target"));
    }
};

QTEST_GUILESS_MAIN(TestExtractedImageFile)
#include "tst_extracted_image_file.moc"

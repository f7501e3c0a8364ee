/*
 * Compares QFileSource with a copy of the file's bytes held in memory. The main test runs a random
 * but repeatable series of seeks and reads while tracking the expected position itself, and checks
 * count, bytes and position against it. The others cover seeks to before the start, which must
 * throw and leave the position alone, and a source built on a handle that is already open.
 */
#include "tvsw/tvbv3/q_file_source.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

using tvsw::tvbv3::QFileSource;

class TestQFileSource : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;

    // Returns the bytes written, which serve as the reference for later reads; the same seed gives
    // the same content.
    QByteArray writeRandomFile(QString const &path, int size, quint32 seed)
    {
        QRandomGenerator random(seed);
        QByteArray content(size, Qt::Uninitialized);
        for (char &c : content)
            c = char(random.bounded(256));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != size)
            qFatal("cannot write fixture");
        return content;
    }

private slots:
    // Seeks to where the source already is, back into what Qt has buffered, forward past it and
    // past the end, mixed with small and large reads: every read gives the file's bytes there.
    void readsFollowEverySeek_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 4; ++seed)
            QTest::newRow(qPrintable(QString("seed %1").arg(seed))) << seed;
    }
    void readsFollowEverySeek()
    {
        QFETCH(quint32, seed);
        // Seed 1 gives 102407 bytes, so the file does not end on a round buffer boundary.
        int const size = 100 * 1024 + int(seed) * 7;
        QString const path = m_tmp.filePath(QString("data%1").arg(seed));
        QByteArray const content = writeRandomFile(path, size, seed);
        QFileSource source(path);
        QCOMPARE(source.size(), size);

        QRandomGenerator random(seed * 1000);
        std::vector<uint8_t> buffer(40 * 1024);
        int64_t position = 0;
        for (int step = 0; step < 600; ++step) {
            // Values 3 and 4 both fall to the default, so about two steps in five are reads.
            switch (random.bounded(5)) {
            case 0:
                // Reaches up to 99 bytes past the end, a place where seeking is allowed and reads
                // give 0.
                position = int64_t(random.bounded(size + 100));
                source.seekTo(int32_t(position));
                break;
            case 1:
                source.seekTo(int32_t(position));
                break;
            case 2: {
                // The lower bound is minus the position, so the target is never negative, though
                // it may lie past the end.
                int32_t const by = int32_t(random.bounded(-int(position), 20 * 1024));
                source.seekForward(by);
                position += by;
                break;
            }
            default: {
                int32_t const n = random.bounded(4) == 0 ? int32_t(random.bounded(40 * 1024))
                                                         : int32_t(random.bounded(64));
                // With 102407 bytes, a read of 50 at 102400 gives 7; at 102450 the remainder is
                // -43, which is raised to 0.
                int32_t const expected = int32_t(std::max<int64_t>(0, std::min<int64_t>(n, size - position)));
                QCOMPARE(source.read(buffer.data(), n), expected);
                QVERIFY(QByteArray(reinterpret_cast<char const *>(buffer.data()), expected)
                        == content.mid(int(position), expected));
                // Advances by the bytes received, not by those asked for.
                position += expected;
                break;
            }
            }
            QCOMPARE(int64_t(source.position()), position);
        }
    }

    void refusedSeeksKeepTheirTexts()
    {
        QString const path = m_tmp.filePath("small");
        writeRandomFile(path, 100, 99);
        QFileSource source(path);
        try {
            source.seekTo(-1);
            QFAIL("no exception");
        } catch (std::runtime_error const &e) {
            QCOMPARE(QString(e.what()), QString("Failed to seek to exact position"));
        }
        source.seekTo(10);
        try {
            // From 10 this would land on -1; the position must still be 10 afterwards.
            source.seekForward(-11);
            QFAIL("no exception");
        } catch (std::runtime_error const &e) {
            QCOMPARE(QString(e.what()), QString("Failed to seek forward"));
        }
        QCOMPARE(source.position(), 10);
    }

    // A source over a file already opened reads that file from its start, whatever is at its name by
    // now (here a FIFO, whose opening would wait for a writer), and leaves the handle open.
    void openedFileIsReadWhateverTakesItsName()
    {
        QString const path = m_tmp.filePath("opened");
        QByteArray const content = writeRandomFile(path, 5000, 7);
        QFile opened(path);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        // Moves the handle off the start, so the full read below shows that the source does not
        // begin at the handle's current offset.
        QVERIFY(opened.seek(100));
        QVERIFY(QFile::remove(path));
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        {
            // The inner scope destroys the source before the handle is tested again.
            QFileSource source(opened.handle());
            QCOMPARE(source.size(), 5000);
            std::vector<uint8_t> buffer(5000);
            QCOMPARE(source.read(buffer.data(), 5000), 5000);
            QVERIFY(QByteArray(reinterpret_cast<char const *>(buffer.data()), 5000) == content);
        }
        // isOpen reports just QFile's own state; the seek and read after it show that the
        // descriptor itself still works.
        QVERIFY(opened.isOpen());
        QVERIFY(opened.seek(0));
        QCOMPARE(opened.read(4), content.left(4));
    }
};

QTEST_GUILESS_MAIN(TestQFileSource)
#include "tst_q_file_source.moc"

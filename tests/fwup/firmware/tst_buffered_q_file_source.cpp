/*
 * Runs the buffered file source side by side with the plain one and demands the same results from
 * both. The main test drives the two with one random sequence of seeks and reads and compares
 * count, bytes and position after each step; a second test pins the texts of two exceptions. All
 * randomness comes from fixed seeds, so a failing row fails the same way again.
 */
#include "fwup/firmware/buffered_q_file_source.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>
#include <vector>

using fwup::BufferedQFileSource;
using tvsw::tvbv3::QFileSource;

class TestBufferedQFileSource : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;

    // The seed also names the file, so two calls with the same seed in one run would overwrite
    // each other; the tests use 1 to 6 and 99.
    QString writeRandomFile(int size, quint32 seed)
    {
        QRandomGenerator random(seed);
        QByteArray content(size, Qt::Uninitialized);
        for (char &c : content)
            c = char(random.bounded(256));
        QString const path = m_tmp.filePath(QString("data%1").arg(seed));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != size)
            qFatal("cannot write fixture");
        return path;
    }

private slots:
    // Any mix of seeks and reads gives what the plain source gives, across buffer boundaries,
    // past the end and back.
    void behavesLikeThePlainSource_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 6; ++seed)
            QTest::newRow(qPrintable(QString("seed %1").arg(seed))) << seed;
    }

    void behavesLikeThePlainSource()
    {
        QFETCH(quint32, seed);
        // The odd extra bytes keep the end of the file off a round boundary: seed 1 gives 204800 +
        // 7 = 204807 bytes.
        int const size = 200 * 1024 + int(seed) * 7;
        QString const path = writeRandomFile(size, seed);
        QFileSource plain(path);
        BufferedQFileSource buffered(path);
        QCOMPARE(buffered.size(), plain.size());

        QRandomGenerator random(seed * 1000);
        std::vector<uint8_t> a(100 * 1024), b(100 * 1024);
        for (int step = 0; step < 400; ++step) {
            switch (random.bounded(4)) {
            case 0: {
                // Targets reach up to 99 bytes past the end, where both sources must still agree.
                int32_t const to = int32_t(random.bounded(size + 100));
                plain.seekTo(to);
                buffered.seekTo(to);
                break;
            }
            case 1: {
                // The lower bound is minus the current position, so a backward step can reach
                // offset 0 but not go before it.
                int32_t const by = int32_t(random.bounded(-plain.position(), 70 * 1024));
                plain.seekForward(by);
                buffered.seekForward(by);
                break;
            }
            default: {
                // One read in four is large, up to 102399 bytes, which still fits the two arrays;
                // the others take at most 63 bytes.
                int32_t const n = random.bounded(4) == 0 ? int32_t(random.bounded(100 * 1024))
                                                         : int32_t(random.bounded(64));
                int32_t const got = plain.read(a.data(), n);
                QCOMPARE(buffered.read(b.data(), n), got);
                QVERIFY(std::equal(a.begin(), a.begin() + got, b.begin()));
                break;
            }
            }
            QCOMPARE(buffered.position(), plain.position());
        }
    }

    void keepsTheErrorsOfThePlainSource()
    {
        try {
            BufferedQFileSource missing(m_tmp.filePath("absent"));
            QFAIL("no exception");
        } catch (std::runtime_error const &e) {
            QCOMPARE(QString(e.what()), QString("File does not exist"));
        }
        BufferedQFileSource source(writeRandomFile(100, 99));
        try {
            source.seekTo(-1);
            QFAIL("no exception");
        } catch (std::runtime_error const &e) {
            QCOMPARE(QString(e.what()), QString("Failed to seek to exact position"));
        }
    }
};

QTEST_GUILESS_MAIN(TestBufferedQFileSource)
#include "tst_buffered_q_file_source.moc"

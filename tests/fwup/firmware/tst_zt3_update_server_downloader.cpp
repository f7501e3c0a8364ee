/*
 * Runs the firmware downloader against a local update service whose answers each test scripts, and
 * checks the file, the single finished() signal, the log lines and the requests that arrived. A
 * test offers a package under a fresh detector name, gets a downloader directly or through the
 * locator, runs it once and then asks the service what was requested under that name. Packages are
 * cut into segments of 740000 bytes, and many expected figures follow from that. The service and
 * the temporary folder are shared, while names and output paths are kept apart by a counter.
 */
#include "fwup/firmware/zt3_update_server_downloader.h"
#include "fwup/firmware/zt3_update_server_firmware_locator.h"

#include "tests/support/firmware_package_fixture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/hang_guard.h"
#include "tests/support/line_starts.h"
#include "tests/support/message_capture.h"
#include "tests/support/update_service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <climits>
#include <memory>

using fwup::Zt3UpdateServerDownloader;

// Qt Test calls only the private slots; the helpers in the section before them are shared by the
// tests.
class TestZt3UpdateServerDownloader : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase and used by all tests, which are told apart by detector name.
    UpdateService m_service;
    QTemporaryDir m_tmp;
    QString m_threeSegments; // a package of three segments
    QString m_twoSegments;   // a package of two segments, under 1000000 bytes
    // Counts the names given out. The output path is built from it too, so name and file belong
    // together.
    int m_names = 0;

    // A new name for every scenario keeps requests(name) free of the requests of other tests and
    // rows.
    QString nextName() { return QString("downloader-%1").arg(++m_names); }
    QString outputPath() const { return m_tmp.filePath(QString("download-%1.tvb").arg(m_names)); }

    // Returns the name that the downloader must use to reach this scenario. The versions are the
    // same as those in downloaderFor, and they show up again in the expected request lines.
    QString offer(QString const &package, QJsonObject const &segmentFaults = QJsonObject())
    {
        QString const name = nextName();
        m_service.setScenario(name, {{"package", package}, {"detver", "3.1.4"}, {"podver", "2.0.0"},
                                     {"segments", segmentFaults}});
        return name;
    }

    // A file of exactly size bytes, which the service can offer like a package.
    QString bytesOfSize(int size) const
    {
        // The size is in the file name, so rows that need the same size share one file and it is
        // written only once.
        QString const path = m_tmp.filePath(QString("bytes-%1.bin").arg(size));
        if (QFileInfo(path).size() == size)
            return path;
        QByteArray content(size, '\0');
        // The i / 251 term shifts the pattern as it goes on, so that it does not simply repeat
        // every 256 bytes.
        for (int i = 0; i < size; ++i)
            content[i] = char(i * 7 + i / 251);
        QFile file(path);
        // The function returns a path and so cannot use QVERIFY, which returns nothing; qFatal
        // ends the run instead.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != size)
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Goes round the locator, so a test can claim a number of segments or a size that differs from
    // what the service offers. Call it after offer(): the output path is taken from the current
    // counter.
    std::unique_ptr<Zt3UpdateServerDownloader> downloaderFor(QString const &name, int totalSegments, int appSize)
    {
        auto downloader = std::make_unique<Zt3UpdateServerDownloader>(
            fwup::Version{3, 1, 4}, fwup::Version{2, 0, 0}, m_service.baseUrl(), name, totalSegments, appSize);
        downloader->outputPath = outputPath();
        return downloader;
    }

    // The downloader that the locator makes from the service's answer to its search; null when the
    // search did not end or offered nothing.
    std::unique_ptr<fwup::FirmwareDownloader> downloaderFromTheLocator(QString const &name)
    {
        // The locator is gone when this function returns, so the downloader it made has to work on
        // its own.
        fwup::Zt3UpdateServerFirmwareLocator locator(fwup::ORVANEL800, name, m_service.baseUrl());
        QSignalSpy searched(&locator, &fwup::Zt3UpdateServerFirmwareLocator::searchFinished);
        fwup::DetectorIdentity identity;
        identity.detectorType = fwup::ORVANEL800;
        // The spy is set up before the search starts, so a quick answer cannot be missed.
        if (!locator.startSearchForLatestVersion(identity) || !searched.wait(kHangGuardMs))
            return nullptr;
        return locator.latestVersionDownloader();
    }

    // Starts and waits for the end; fails unless exactly one finished() came, after the call.
    static bool downloadOnce(fwup::FirmwareDownloader &downloader, bool &success)
    {
        // success is written only when the result is true, so callers check the return value
        // first.
        QSignalSpy finished(&downloader, &fwup::FirmwareDownloader::finished);
        downloader.startDownloadImpl();
        // A finished() that comes during the start call counts as a failure: callers rely on being
        // told only after it has returned.
        if (finished.count() != 0 || !finished.wait(kHangGuardMs))
            return false;
        // Keeps the event loop running a little longer, so that a second finished() would be seen.
        QTest::qWait(20);
        if (finished.count() != 1)
            return false;
        success = finished.first().first().toBool();
        return true;
    }

    // Whether this process still holds the file open.
    static bool isOpenHere(QString const &path)
    {
        // Each entry in /proc/self/fd is a link to an open file, which ties this check to Linux.
        // The canonical path is compared because the links hold resolved paths. A file that does
        // not exist has an empty one and counts as not open.
        QString const target = QFileInfo(path).canonicalFilePath();
        QDir const fds("/proc/self/fd");
        for (QFileInfo const &fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            if (!target.isEmpty() && fd.symLinkTarget() == target)
                return true;
        }
        return false;
    }

    // The last progress figure; -1 when one went back.
    static int lastOfRisingFigures(QSignalSpy const &progress)
    {
        // Equal figures in a row are fine; only a step back gives -1. Without any signal the
        // result is 0, so comparing it with 100 also proves that signals came.
        int previous = 0;
        for (QList<QVariant> const &signal : progress) {
            if (signal.first().toInt() < previous)
                return -1;
            previous = signal.first().toInt();
        }
        return previous;
    }

    // Builds as many lines as there were requests, numbered from 1. Comparing with it proves
    // order, contents and one request at a time, but not the number of requests, which a test has
    // to check by itself.
    static QStringList segmentRequests(QStringList const &requests, QString const &name)
    {
        QStringList expected;
        for (int n = 1; n <= requests.size(); ++n) {
            expected << QString("/detcode?callback=x&detectorname=%1&detsoftver=3.1.4&podsoftver=2.0.0&segnum=%2 "
                                "inflight=1")
                            .arg(name)
                            .arg(n);
        }
        return expected;
    }

private slots:
    // Runs before all tests; without the service and the two packages none of them could work.
    void initTestCase()
    {
        QString const problem = m_service.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        fixture::BlockType const type = fixture::registerBlockType("TSTZT3DL");
        // 1600000 bytes of image exceed two segments, 1480000 bytes, and so need a third one. The
        // other package, at about 990000, needs two.
        m_threeSegments = fixture::writePackage(
            m_tmp.filePath("three.tvb"),
            {fixture::block(type, fixture::header(3, 1, 4, 0x2), package_builder::filler_image(1600000, 7))});
        m_twoSegments = fixture::writePackage(
            m_tmp.filePath("two.tvb"),
            {fixture::block(type, fixture::header(3, 1, 4, 0x2), package_builder::filler_image(990000, 8))});
        // The packages are somewhat larger than their images, so the sizes that the segment counts
        // rest on are checked on the finished files.
        QVERIFY(QFileInfo(m_threeSegments).size() > 2 * 740000);
        QVERIFY(QFileInfo(m_twoSegments).size() > 740000 && QFileInfo(m_twoSegments).size() < 1000000);
    }

    // From the locator's offer to the file: every segment asked for once, in order, one at a time.
    void packageOfThreeSegmentsArrivesWhole()
    {
        QString const name = offer(m_threeSegments);
        std::unique_ptr<fwup::FirmwareDownloader> const downloader = downloaderFromTheLocator(name);
        QVERIFY(downloader);
        // The offer names a pod version but no version for this one, which then reads as 0.0.0.
        QCOMPARE(fwup::version_to_string(downloader->gprVersion()), QString("0.0.0"));
        downloader->outputPath = outputPath();

        QSignalSpy progress(downloader.get(), &fwup::FirmwareDownloader::downloadProgress);
        MessageCapture capture;
        bool success = false;
        QVERIFY(downloadOnce(*downloader, success));
        QVERIFY(success);
        QCOMPARE(read_file(downloader->outputPath), read_file(m_threeSegments));
        // The file must be closed by the time finished() has been heard, since whoever hears it
        // may go on to read the file.
        QVERIFY(!isOpenHere(downloader->outputPath));
        QVERIFY(capture.linesOf(QtWarningMsg).isEmpty());
        QCOMPARE(capture.linesOf(QtInfoMsg),
                 QStringList{"Finished writing download to \"" + downloader->outputPath + "\""});

        QStringList const requests = m_service.requests(name);
        // The locator's search is the first request; the three segments follow.
        QCOMPARE(requests.size(), 4);
        QCOMPARE(requests.mid(1), segmentRequests(requests.mid(1), name));
        QCOMPARE(lastOfRisingFigures(progress), 100);
    }

    void progress_data()
    {
        // The size the downloader is told. 0 means that none is known, and the two-segment package
        // is served instead.
        QTest::addColumn<int>("appSize");
        // Whether the service states the length of its answers. Without it the downloader has to
        // work from the length it expects.
        QTest::addColumn<bool>("announced");
        // The figure at which segment 1 ends: its share of the total, 740000 of 1000000 being 74
        // percent.
        QTest::addColumn<int>("firstSegmentEnd");
        QTest::addColumn<QString>("secondSegmentLine"); // while only the first 20000 bytes of its answer are in

        // The last segment holds 260000 bytes, so the two shares are 74 and 26 and not half each.
        QTest::newRow("1000000 bytes") << 1000000 << true << 74 << QString();
        // Unannounced, segment 2's answer is expected to be 260000 × 4/3 = 346666 bytes long.
        QTest::newRow("1000000 bytes, no length announced")
            << 1000000 << false << 74 << "Download 75 % complete, on segment 2 which is 5 % complete";
        // A size that fills its last segment exactly, or none: that segment counts as a full one.
        QTest::newRow("two full segments") << 1480000 << true << 50 << QString();
        // A full segment's answer is expected to be 740000 × 4/3 = 986666 bytes long. The first
        // 20000 of them are 2 percent, which adds 1 to the 50 of segment 1.
        QTest::newRow("two full segments, no length announced")
            << 1480000 << false << 50 << "Download 51 % complete, on segment 2 which is 2 % complete";
        // With no size to go by, every segment counts as a full one, so the shares are 50 and 50
        // although segment 2 is really shorter.
        QTest::newRow("no size, no length announced")
            << 0 << false << 50 << "Download 51 % complete, on segment 2 which is 2 % complete";
    }

    // Two segments: the figures of each stay within its share, never go back, and end at 100. The
    // package is as long as announced (none announced: the two-segment package). Where a line is
    // expected for part of segment 2, the service holds the rest of that answer until the downloader
    // has told of the part.
    void progress()
    {
        QFETCH(int, appSize);
        QFETCH(bool, announced);
        QFETCH(int, firstSegmentEnd);
        QFETCH(QString, secondSegmentLine);

        QJsonObject const fault{{"announceLength", announced}};
        // Starts as a copy, so segment 2 keeps the same setting for the announced length.
        QJsonObject slowSecond = fault;
        // The pause before the part: Qt tells of a reply's progress no sooner than about 100 ms after
        // the reply began or last told of it.
        if (!secondSegmentLine.isEmpty())
            slowSecond.insert("hold", QJsonArray{20000, 250});
        QString const package = appSize > 0 ? bytesOfSize(appSize) : m_twoSegments;
        // "*" applies to every segment, and the entry "2" takes its place for the second.
        QString const name = offer(package, {{"*", fault}, {"2", slowSecond}});
        std::unique_ptr<Zt3UpdateServerDownloader> const downloader = downloaderFor(name, 2, appSize);
        QSignalSpy progress(downloader.get(), &fwup::FirmwareDownloader::downloadProgress);
        MessageCapture capture;
        // True from the start when no line is expected, as nothing is held back then and nothing
        // must be released.
        bool released = secondSegmentLine.isEmpty();
        // Runs inside the signal, in the same thread. The downloader has by then logged the line
        // for this figure, so the last debug line tells which segment it is about.
        connect(downloader.get(), &fwup::FirmwareDownloader::downloadProgress, this, [&] {
            if (!released && capture.linesOf(QtDebugMsg).last().contains("on segment 2 ")) {
                // Lets the rest of segment 2 come. Without it the download would not end, and the
                // wait in downloadOnce would run out.
                m_service.release(name);
                released = true;
            }
        });
        bool success = false;
        QVERIFY(downloadOnce(*downloader, success));
        QVERIFY(success);

        static QRegularExpression const shape("^Download (\\d+) % complete, on segment (\\d+) which is");
        // The total figures grouped by the segment named in the same line. The keys of a QMap are
        // sorted, so they can be compared with {1, 2} directly.
        QMap<int, QList<int>> bySegment;
        QStringList const debugLines = capture.linesOf(QtDebugMsg);
        for (QString const &line : debugLines) {
            QRegularExpressionMatch const match = shape.match(line);
            if (match.hasMatch())
                bySegment[match.captured(2).toInt()] << match.captured(1).toInt();
        }
        QCOMPARE(bySegment.keys(), (QList<int>{1, 2}));
        // Segment 1 has to fill its share exactly, and segment 2 may not begin below it.
        QCOMPARE(bySegment[1].last(), firstSegmentEnd);
        QVERIFY(bySegment[2].first() >= firstSegmentEnd);
        QCOMPARE(bySegment[2].last(), 100);
        // The figures above come from log lines; this one comes from the signal, which is checked
        // on its own.
        QCOMPARE(lastOfRisingFigures(progress), 100);
        if (!secondSegmentLine.isEmpty())
            QVERIFY2(debugLines.contains(secondSegmentLine), qPrintable(debugLines.join('\n')));
        QCOMPARE(m_service.requests(name), segmentRequests(m_service.requests(name), name));
    }

    // One row for each kind of answer. A row that fails does so on the last segment it asks for,
    // which lets answers() work out the expected number of requests from totalSegments.
    void answers_data()
    {
        QTest::addColumn<QByteArray>("segmentFaults");
        QTest::addColumn<int>("totalSegments");
        QTest::addColumn<int>("appSize"); // 0: the package's own
        QTest::addColumn<bool>("success");
        QTest::addColumn<QStringList>("debugs");   // each the start of a debug line, in order
        QTest::addColumn<QStringList>("warnings"); // the start of each warning, all of them

        // Compared letter for letter with the start of the logged line, so it has to be spelled as
        // the downloader logs it.
        QString const unhandleable = "Unhandleable segment respose encountered";
        auto const malformed = [](char const *key) {
            return QStringList{QString("Download segment response's \"%1\" malformed").arg(key)};
        };

        // The redirect adds a request at the service but is not a new segment, and the download
        // still succeeds.
        QTest::newRow("redirect") << QByteArray(R"({"*": {"redirect": true}})") << 2 << 0 << true << QStringList()
                                  << QStringList();
        // The number 2 sent as text is accepted. A boolean, further down, is not.
        QTest::newRow("segment number as a text") << QByteArray(R"({"2": {"members": {"segmentNumber": "2"}}})") << 2
                                                  << 0 << true << QStringList() << QStringList();

        // The package has two segments, but the downloader is told of three, so the service
        // refuses the third after two good ones.
        QTest::newRow("refusal") << QByteArray("{}") << 3 << 0 << false << QStringList()
                                 << QStringList{"Requested segment 3 of 3 but server says it doesn't exist"};
        QTest::newRow("other request") << QByteArray(R"({"2": {"answer": {"request": "Come back later"}}})") << 2 << 0
                                       << false << QStringList()
                                       << QStringList{"Unexpected response from the server", unhandleable};
        // The answer is well formed but belongs to another segment. Writing it would put the wrong
        // bytes at this place in the file, so the download stops.
        QTest::newRow("wrong segment number") << QByteArray(R"({"2": {"members": {"segmentNumber": 3}}})") << 2 << 0
                                              << false << QStringList()
                                              << QStringList{"We requested segment 2 but the server gave us segment 3"};
        // %N stands for the scenario's name, which does not exist yet while the rows are made;
        // answers() fills it in.
        QTest::newRow("wrong detector name")
            << QByteArray(R"({"2": {"members": {"detectorName": "other"}}})") << 2 << 0 << false << QStringList()
            << QStringList{"We requested a segment for \"%N\" but got a segment for \"other\""};
        // A null in "members" makes the service leave that member out. Each of the three has to be
        // there, and the debug line names the missing one.
        for (char const *key : {"segmentNumber", "detectorName", "segment"}) {
            QTest::addRow("missing %s", key) << QString(R"({"2": {"members": {"%1": null}}})").arg(key).toUtf8() << 2
                                             << 0 << false
                                             << QStringList{QString("Download segment response does not contain \"%1\"").arg(key)}
                                             << QStringList{unhandleable};
        }
        QTest::newRow("segment as a number") << QByteArray(R"({"2": {"members": {"segment": 5}}})") << 2 << 0 << false
                                             << malformed("segment") << QStringList{unhandleable};
        QTest::newRow("segment number as a boolean") << QByteArray(R"({"2": {"members": {"segmentNumber": true}}})")
                                                     << 2 << 0 << false << malformed("segmentNumber")
                                                     << QStringList{unhandleable};
        QTest::newRow("body without a brace") << QByteArray(R"json({"2": {"body": "x(nothing)"}})json") << 2 << 0
                                              << false << QStringList{"Error parsing segment download response JSON:"}
                                              << QStringList{unhandleable};
        // Zero bytes written out of zero still counts as a failed write, so an empty segment
        // cannot pass as progress.
        QTest::newRow("empty segment") << QByteArray(R"({"2": {"members": {"segment": ""}}})") << 2 << 0 << false
                                       << QStringList()
                                       << QStringList{"Failed to write download segment to file: \"wrote 0 of 0 bytes\""};
        QTest::newRow("HTTP error") << QByteArray(R"({"2": {"status": 500}})") << 2 << 0 << false << QStringList()
                                    << QStringList{"Failed to download segment 2 -"};
        // Segment 2 begins to arrive and the connection then closes. The part received must not be
        // taken for a whole segment.
        QTest::newRow("cut short") << QByteArray(R"({"2": {"cut": true}})") << 2 << 0 << false << QStringList()
                                   << QStringList{"Failed to download segment 2 - \"Connection closed\""};
        // The 300 ms come from the time-out that answers() sets for this row.
        QTest::newRow("never answered") << QByteArray(R"({"2": {"never": true}})") << 2 << 0 << false << QStringList()
                                        << QStringList{"Failed to download segment 2 - \"nothing received for 300 ms\""};

        // What a hostile service could make the program hold or write has a bound.
        QTest::newRow("far larger than a segment")
            << QByteArray(R"({"2": {"pad": 3000000}})") << 2 << 0 << false << QStringList()
            << QStringList{"Failed to download segment 2 - \"answer larger than 1973332 bytes\""};
        // With no length stated beforehand, the limit can only be applied to the bytes as they
        // come in. The figure 1973332 is twice 986666, the expected length of a full segment's
        // answer.
        QTest::newRow("far larger than a segment, length not announced")
            << QByteArray(R"({"2": {"pad": 3000000, "announceLength": false}})") << 2 << 0 << false << QStringList()
            << QStringList{"Failed to download segment 2 - \"answer larger than 1973332 bytes\""};
        // Segment 1 brings 740000 of the announced 800000 bytes, which leaves room for 60000.
        // Segment 2 holds about 250000 and is refused.
        QTest::newRow("more than the announced size")
            << QByteArray("{}") << 2 << 800000 << false << QStringList()
            << QStringList{"Segment 2 would make the download"};
        // A segment dripping one byte every 20 ms never stalls; only the 500 ms deadline of this row
        // ends it, long before its whole answer could come.
        QTest::newRow("trickled past the deadline")
            << QByteArray(R"({"1": {"drip": [1, 20]}})") << 1 << 740000 << false << QStringList()
            << QStringList{"Failed to download segment 1 - \"no whole answer within 500 ms\""};
    }

    // Whatever the service answers: exactly one finished(), the warnings naming the cause, the file
    // closed, and no request after the one that failed.
    void answers()
    {
        QFETCH(QByteArray, segmentFaults);
        QFETCH(int, totalSegments);
        QFETCH(int, appSize);
        QFETCH(bool, success);
        QFETCH(QStringList, debugs);
        QFETCH(QStringList, warnings);

        // The row's JSON text is used as the faults by segment, with the same keys as in offer().
        QString const name = offer(m_twoSegments, QJsonDocument::fromJson(segmentFaults).object());
        std::unique_ptr<Zt3UpdateServerDownloader> const downloader =
            downloaderFor(name, totalSegments, appSize > 0 ? appSize : int(QFileInfo(m_twoSegments).size()));
        // Only the answer that never comes gets the short stall time-out: it is set once the answer
        // before it is in, so that a slow answer to segment 1 cannot trip it.
        if (segmentFaults.contains("never")) {
            // Reaches the manager as a child of the downloader, as there is no need for the class
            // to offer it just for a test.
            QNetworkAccessManager *const manager = downloader->findChild<QNetworkAccessManager *>();
            connect(manager, &QNetworkAccessManager::finished, manager,
                    [manager] { manager->setTransferTimeout(300); }, Qt::DirectConnection);
        }
        // Set before the start, as it has to hold for the first segment. The other rows check the
        // default of five minutes instead.
        if (segmentFaults.contains("drip"))
            downloader->setSegmentDeadlineMs(500);
        else
            QCOMPARE(downloader->segmentDeadlineMs(), 300000);
        MessageCapture capture;
        // Begins as the opposite of what is expected, so a value that was never written cannot
        // pass.
        bool succeeded = !success;
        QVERIFY(downloadOnce(*downloader, succeeded));
        QCOMPARE(succeeded, success);
        QVERIFY(!isOpenHere(downloader->outputPath));
        if (success)
            QCOMPARE(read_file(downloader->outputPath), read_file(m_twoSegments));

        // Both helpers return a description of the mismatch, empty when the lines fit. Debug lines
        // may have others between them; warnings must match one for one.
        QString const debugMismatch = line_starts::inOrder(capture.linesOf(QtDebugMsg), debugs);
        QVERIFY2(debugMismatch.isEmpty(), qPrintable(debugMismatch));
        QString const warningMismatch =
            line_starts::exactly(capture.linesOf(QtWarningMsg), warnings.replaceInStrings("%N", name));
        QVERIFY2(warningMismatch.isEmpty(), qPrintable(warningMismatch));
        // Counts requests for segments, leaving out the second request that each redirect causes.
        int asked = 0;
        for (QString const &request : m_service.requests(name)) {
            QVERIFY2(request.endsWith(" inflight=1"), qPrintable(request));
            asked += request.contains("redirected=1") ? 0 : 1;
        }
        // A download that fails does so on its last segment, so the count equals totalSegments.
        // One more would mean that it went on after the failure.
        QCOMPARE(asked, success ? 2 : totalSegments);
    }

    // The size is the one the service announces to the locator, so these rows cover what the
    // downloader does when the offer and the segments disagree.
    void shortPackage_data()
    {
        QTest::addColumn<int>("packageSize");
        QTest::addColumn<QByteArray>("scenario"); // added to the offer's scenario
        QTest::addColumn<int>("segments");        // asked for
        QTest::addColumn<QString>("warning");

        // The offer still counts two segments for 1000000 bytes, but each brings only 10, so the
        // download ends with 20.
        QTest::newRow("two 10-byte segments of a 1000000-byte package")
            << 1000000 << QByteArray(R"({"segmentBytes": 10})") << 2
            << "Download ended with 20 bytes, fewer than the announced 1000000";
        // Here the segment is a full one, but the offer says that there is only one. After 740000
        // bytes nothing is left to ask for.
        QTest::newRow("one segment of a 1600000-byte package announced as one")
            << 1600000 << QByteArray(R"({"updateFault": {"members": {"totalsegments": 1}}})") << 1
            << "Download ended with 740000 bytes, fewer than the announced 1600000";
    }

    // Every segment answered soundly, but together shorter than the offer announced: not the whole
    // package, so no success.
    void shortPackage()
    {
        QFETCH(int, packageSize);
        QFETCH(QByteArray, scenario);
        QFETCH(int, segments);
        QFETCH(QString, warning);

        QString const name = nextName();
        QJsonObject offered = QJsonDocument::fromJson(scenario).object();
        // Inserted after the row's own settings are read, so these three are the same for every
        // row whatever it sets.
        offered.insert("package", bytesOfSize(packageSize));
        offered.insert("detver", "3.1.4");
        offered.insert("podver", "2.0.0");
        m_service.setScenario(name, offered);

        std::unique_ptr<fwup::FirmwareDownloader> const downloader = downloaderFromTheLocator(name);
        QVERIFY(downloader);
        downloader->outputPath = outputPath();

        MessageCapture capture;
        // Starts as true, so that the false expected below has to come from the signal.
        bool success = true;
        QVERIFY(downloadOnce(*downloader, success));
        QVERIFY(!success);
        QVERIFY(!isOpenHere(downloader->outputPath));
        QCOMPARE(capture.linesOf(QtWarningMsg), QStringList{warning});
        // The line about the finished download belongs to success alone and must not appear here.
        QVERIFY(capture.linesOf(QtInfoMsg).isEmpty());
        QStringList const requests = m_service.requests(name);
        // The locator's search and then the segments: all of them were fetched before the
        // shortfall was noticed.
        QCOMPARE(requests.size(), 1 + segments);
        QCOMPARE(requests.mid(1), segmentRequests(requests.mid(1), name));
    }

    // A short write (here: the file may not grow past 100000 bytes) is a failed one.
    void writeFailure()
    {
        QString const name = offer(m_twoSegments);
        std::unique_ptr<Zt3UpdateServerDownloader> const downloader =
            downloaderFor(name, 2, int(QFileInfo(m_twoSegments).size()));
        MessageCapture capture;
        bool success = true;
        {
            // The limit holds only inside this block, so that it is lifted again before the checks
            // and the later tests write files.
            FileSizeLimit const limit(100000);
            QVERIFY(downloadOnce(*downloader, success));
        }
        QVERIFY(!success);
        // The first 100000 bytes of segment 1 went in before the limit stopped the write. A
        // partial count has to be treated like an error.
        QCOMPARE(capture.linesOf(QtWarningMsg),
                 QStringList{"Failed to write download segment to file: \"wrote 100000 of 740000 bytes\""});
        // Segment 2 is not asked for once segment 1 could not be written.
        QCOMPARE(m_service.requests(name).size(), 1);
        QVERIFY(!isOpenHere(downloader->outputPath));
    }

    void outputThatCannotBeOpened()
    {
        QString const name = offer(m_twoSegments);
        std::unique_ptr<Zt3UpdateServerDownloader> const downloader = downloaderFor(name, 2, 1000000);
        // Opening a file does not create its folder, so this path fails on every run.
        downloader->outputPath = m_tmp.filePath("missing-folder/download.tvb");
        QSignalSpy finished(downloader.get(), &fwup::FirmwareDownloader::finished);
        MessageCapture capture;
        QElapsedTimer clock;
        clock.start();
        downloader->startDownloadImpl();
        // The failure is known during the call, yet it is reported later, so a caller may connect
        // or finish its own work first, as with any other end.
        QCOMPARE(finished.count(), 0);
        QVERIFY(finished.wait(kHangGuardMs));
        // At least 10 ms pass between the start and the signal, so the report is delayed on
        // purpose and not merely queued.
        QVERIFY(clock.elapsed() >= 10);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QStringList const warnings = capture.linesOf(QtWarningMsg);
        QCOMPARE(warnings.size(), 1);
        // Only the start is compared, because the reason after the colon is the system's own text.
        QVERIFY2(warnings.first().startsWith("Failed to open \"" + downloader->outputPath + "\" for writing download to:"),
                 qPrintable(warnings.first()));
        // The file is opened before the first request, so a path that cannot be written costs no
        // traffic.
        QVERIFY(m_service.requests(name).isEmpty());
    }

    // Each start begins again at segment 1 with an empty file; one still in flight is dropped unheard.
    void startAgain()
    {
        QString const name = offer(m_twoSegments);
        std::unique_ptr<Zt3UpdateServerDownloader> const downloader =
            downloaderFor(name, 2, int(QFileInfo(m_twoSegments).size()));
        bool success = false;
        QVERIFY(downloadOnce(*downloader, success));
        QVERIFY(success);

        MessageCapture capture;
        // The same object and the same file again. If the file were not emptied first, it would
        // hold the package twice and the comparison below would fail.
        QVERIFY(downloadOnce(*downloader, success));
        QVERIFY(success);
        QVERIFY(capture.linesOf(QtWarningMsg).isEmpty());
        QCOMPARE(read_file(downloader->outputPath), read_file(m_twoSegments));

        QSignalSpy finished(downloader.get(), &fwup::FirmwareDownloader::finished);
        // The second call comes while the first request is still open. The first download is
        // dropped and gives no finished(), and the second runs to its end.
        downloader->startDownloadImpl();
        downloader->startDownloadImpl();
        QVERIFY(finished.wait(kHangGuardMs));
        // Gives a late signal from the dropped download time to show up before the count is
        // checked.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        // The capture also covers the second download, which had no warning, so this single line
        // comes from the doubled start.
        QCOMPARE(capture.linesOf(QtWarningMsg),
                 QStringList{"Old network reply is still active before downloading next segment"});
        QCOMPARE(read_file(downloader->outputPath), read_file(m_twoSegments));
    }

    void destroyedWhileARequestIsInFlight()
    {
        // The service never answers segment 1, so the request stays open for as long as the test
        // needs.
        QString const name = offer(m_twoSegments, {{"1", QJsonObject{{"never", true}}}});
        std::unique_ptr<Zt3UpdateServerDownloader> downloader = downloaderFor(name, 2, 1000000);
        QSignalSpy finished(downloader.get(), &fwup::FirmwareDownloader::finished);
        downloader->startDownloadImpl();
        // Waits until the request has reached the service. Destroying the downloader earlier would
        // test a request not yet sent.
        QTRY_COMPARE_WITH_TIMEOUT(m_service.requests(name).size(), 1, kHangGuardMs);
        downloader.reset();
        // Runs the event loop after the downloader is gone, so that anything still queued for it
        // would show itself here.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 0);
    }

    // The expected number of bytes to be received, which is larger than the package because the
    // segments travel as text.
    void downloadSize_data()
    {
        QTest::addColumn<QString>("detectorName");
        QTest::addColumn<int>("totalSegments");
        QTest::addColumn<int>("appSize");
        QTest::addColumn<int>("expected");

        // 900000 × 4/3 makes 1200000, and the other 2054 come on top for the two answers.
        QTest::newRow("example") << "abc" << 2 << 900000 << 1202054;
        // Four thirds of INT_MAX does not fit an int. The result stays at INT_MAX and does not
        // wrap to a negative number.
        QTest::newRow("largest size") << "abc" << 2902 << INT_MAX << INT_MAX;
        // Here the size is tiny and the number of segments alone drives the sum over the limit, so
        // that part needs the same care.
        QTest::newRow("most segments") << "abc" << INT_MAX << 1 << INT_MAX;
    }

    void downloadSize()
    {
        QFETCH(QString, detectorName);
        QFETCH(int, totalSegments);
        QFETCH(int, appSize);
        QFETCH(int, expected);
        // Nothing is started: the size follows from the constructor's arguments alone, so it is
        // available before a download begins.
        Zt3UpdateServerDownloader const downloader(fwup::Version{}, fwup::Version{}, m_service.baseUrl(), detectorName,
                                                   totalSegments, appSize);
        QCOMPARE(downloader.downloadSize(), expected);
    }
};

// Creates an application object without a display, which gives the network code and the waits an
// event loop.
QTEST_GUILESS_MAIN(TestZt3UpdateServerDownloader)
#include "tst_zt3_update_server_downloader.moc"

/*
 * Runs a firmware search against a local update service and checks what the locator asks for,
 * reports and offers. A case registers a scenario under a fresh detector name, builds a locator
 * with that name and the service's base URL, then starts a search and waits for searchFinished().
 * What follows is read from the locator's downloader, the service's request log and the captured
 * log messages. The service and one package file are prepared once and shared by the cases, so the
 * detector name is what keeps their scenarios and requests apart.
 */
#include "fwup/firmware/zt3_update_server_firmware_locator.h"

#include "tests/support/firmware_package_fixture.h"
#include "tests/support/hang_guard.h"
#include "tests/support/line_starts.h"
#include "tests/support/message_capture.h"
#include "tests/support/update_service.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

using fwup::DetectorIdentity;
using fwup::Zt3UpdateServerFirmwareLocator;

// QtTest runs the private slots as test cases, with initTestCase() before the others; a slot
// ending in _data only feeds rows to the slot it is named after. Helpers therefore stay outside
// the slots section, or they would run as cases too.
class TestZt3UpdateServerFirmwareLocator : public QObject
{
    Q_OBJECT

private:
    UpdateService m_service;
    // Holds the package file that the scenarios point to by path. The directory is deleted with
    // this object, so it has to last as long as the service may still read from it.
    QTemporaryDir m_tmp;
    QString m_package;
    qint64 m_packageSize = 0;
    int m_names = 0;

    // A detector name of its own for each case, so that every case has its own scenario.
    QString nextName() { return QString("locator-%1").arg(++m_names); }

    // The versions are deliberately not 0.0.0, so the query check can tell that they are not
    // passed on. The pod version 2.4.1 is also higher than the offered 2.0.0, and the offer is
    // still expected to stand.
    static DetectorIdentity identityOf(fwup::DetectorType type)
    {
        DetectorIdentity identity;
        identity.detectorType = type;
        identity.softwareVersion = {3, 1, 3};
        identity.podSoftwareVersion = {2, 4, 1};
        return identity;
    }

    // The package on offer, with the given fault of the "/update" answer.
    QString offer(QJsonObject const &fault = QJsonObject())
    {
        // The same name keys the scenario and goes to the caller, who must hand it to the locator;
        // the service finds the scenario by the detector name it is asked for.
        QString const name = nextName();
        m_service.setScenario(name, {{"package", m_package}, {"detver", "3.1.4"}, {"podver", "2.0.0"},
                                     {"updateFault", fault}});
        return name;
    }

    // Searches and waits for the end; fails unless exactly one searchFinished() came, after the call.
    static bool searchOnce(Zt3UpdateServerFirmwareLocator &locator)
    {
        // The spy has to exist before the search starts, or an early signal would go uncounted.
        QSignalSpy finished(&locator, &Zt3UpdateServerFirmwareLocator::searchFinished);
        // A count above zero here means the signal came from inside the start call, before a
        // caller could react to its return value; that is treated as a failure, as is a refused
        // start.
        if (!locator.startSearchForLatestVersion(identityOf(fwup::ORVANEL800)) || finished.count() != 0)
            return false;
        if (!finished.wait(kHangGuardMs))
            return false;
        // wait() returns at the first signal. Running the event loop a little longer gives a
        // wrongly repeated signal the chance to be counted, so that the comparison with 1 means
        // something.
        QTest::qWait(20);
        return finished.count() == 1;
    }

private slots:
    void initTestCase()
    {
        // start() reports a problem as text and success as an empty string. A failed check in
        // initTestCase() makes QtTest skip the cases, which could not work without the service.
        QString const problem = m_service.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        fixture::BlockType const type = fixture::registerBlockType("TSTZT3LO");
        // The block's version 3.1.4 agrees with the "detver" that offer() announces, so package
        // and answer describe the same firmware.
        m_package = fixture::writePackage(
            m_tmp.filePath("offer.tvb"),
            {fixture::block(type, fixture::header(3, 1, 4, 0x2), package_builder::filler_image(1600000))});
        // Read back from the file instead of assuming the 1600000 bytes of the image, since
        // expected messages and download sizes are computed from the whole package.
        m_packageSize = QFileInfo(m_package).size();
    }

    void otherDetectorTypeIsNotAsked()
    {
        QString const name = offer();
        Zt3UpdateServerFirmwareLocator locator(fwup::ORVANEL800, name, m_service.baseUrl());
        QSignalSpy finished(&locator, &Zt3UpdateServerFirmwareLocator::searchFinished);
        QVERIFY(!locator.startSearchForLatestVersion(identityOf(fwup::ORVANEL600)));
        // Nothing is expected to happen, so there is no signal to wait for; the pause lets a stray
        // request or signal show up before both are checked for absence.
        QTest::qWait(100);
        QCOMPARE(finished.count(), 0);
        QVERIFY(m_service.requests(name).isEmpty());
        QVERIFY(!locator.latestVersionDownloader());
    }

    // The versions asked for are always 0.0.0, and only scheme, host and port of the base URL count.
    void queryItemsInOrderOnTheUpdatePath()
    {
        QString const name = offer();
        QUrl base = m_service.baseUrl();
        // This path and query must both vanish from the request: the expected line below starts
        // directly with "/update" and has no "keep=no".
        base.setPath("/service/base/");
        base.setQuery("keep=no");
        Zt3UpdateServerFirmwareLocator locator(fwup::ORVANEL800, name, base);
        QVERIFY(searchOnce(locator));
        // Comparing the whole list also proves that one search sends a single request.
        QCOMPARE(m_service.requests(name),
                 QStringList{"/update?callback=x&action=getdetver&detectorname=" + name +
                             "&detsoftver=0.0.0&podsoftver=0.0.0 inflight=1"});
    }

    void offerGivesADownloaderOfThatVersion()
    {
        QString const name = offer();
        Zt3UpdateServerFirmwareLocator locator(fwup::ORVANEL800, name, m_service.baseUrl());
        MessageCapture capture;
        QVERIFY(searchOnce(locator));
        // The megabytes are millions of bytes with six significant digits and no trailing zeros:
        // 1602048 bytes would read 1.60205, and 1600000 would read 1.6.
        QCOMPARE(capture.linesOf(QtInfoMsg),
                 QStringList{QString("There is an update available for %1: det 3.1.4, pod 2.0.0. It is %2 bytes (%3 MB)")
                                 .arg(name)
                                 .arg(m_packageSize)
                                 .arg(QString::number(m_packageSize / 1e6, 'g', 6))});
        QVERIFY(capture.linesOf(QtWarningMsg).isEmpty());

        std::unique_ptr<fwup::FirmwareDownloader> const first = locator.latestVersionDownloader();
        // Two calls must give two separate objects, since each result is owned by its caller. A
        // shared one would be deleted twice by these pointers.
        std::unique_ptr<fwup::FirmwareDownloader> const second = locator.latestVersionDownloader();
        QVERIFY(first && second && first != second);
        // A QObject parent would delete the downloader as well, competing with the unique_ptr.
        QVERIFY(!first->parent());
        QCOMPARE(fwup::version_to_string(first->detectorVersion()), QString("3.1.4"));
        QCOMPARE(fwup::version_to_string(first->podVersion()), QString("2.0.0"));
        // The scenario announces no such version, so it is expected to stay at zero.
        QCOMPARE(fwup::version_to_string(first->gprVersion()), QString("0.0.0"));
        // The estimate is three times 1024 plus the name's length, plus four thirds of the
        // package, cut to a whole number. With a nine-character name and 1600000 bytes: 1033 * 3 =
        // 3099, plus 2133333.33, gives 2136432.
        QCOMPARE(first->downloadSize(), int((1024 + name.size()) * 3 + m_packageSize * 4.0 / 3));
    }

    // The answer lasts until the next reply is handled, and a reply offering nothing clears it.
    void answerLastsUntilTheNextReply()
    {
        QString const name = offer();
        Zt3UpdateServerFirmwareLocator locator(fwup::ORVANEL800, name, m_service.baseUrl());
        QVERIFY(searchOnce(locator));
        // Setting a scenario under the same name replaces the offer, so the same locator meets a
        // different answer on its second search.
        m_service.setScenario(name, {{"package", m_package}, {"updateFault", QJsonObject{{"members", QJsonObject{{"update", false}}}}}});
        QSignalSpy finished(&locator, &Zt3UpdateServerFirmwareLocator::searchFinished);
        QVERIFY(locator.startSearchForLatestVersion(identityOf(fwup::ORVANEL800)));
        // No event loop has run since the start, so the reply cannot have been handled yet and the
        // first answer must still be there.
        QVERIFY(locator.latestVersionDownloader());
        QVERIFY(finished.wait(kHangGuardMs));
        QVERIFY(!locator.latestVersionDownloader());
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QStringList>("debugs");   // each the start of a debug line, in order
        QTest::addColumn<QStringList>("warnings"); // the start of each warning, all of them

        // Shared by the rows whose reply arrives but cannot be used: the warning stays general,
        // while the debug line names the member at fault.
        QString const unusable = "Failed to parse server response for latest version";
        auto const missing = [](char const *key) {
            return QStringList{QString("Update query response does not contain \"%1\"").arg(key)};
        };
        auto const malformed = [](char const *key) {
            return QStringList{QString("Update query response's \"%1\" malformed").arg(key)};
        };

        QTest::newRow("offer") << QByteArray("{}") << true << QStringList() << QStringList();
        // "%N" stands for the detector name, which does not exist yet when the rows are built;
        // answers() fills it in.
        QTest::newRow("no update") << QByteArray(R"({"members": {"update": false}})") << false
                                   << QStringList{"Server indicates no update available for \"%N\""} << QStringList();
        // A size or segment count of zero is malformed in an offer, as rows below show. Here it
        // must go unnoticed, because "update" being false settles the matter first.
        QTest::newRow("no update, nothing to size")
            << QByteArray(R"({"members": {"update": false, "appsize": 0, "totalsegments": 0, "detver": ""}})") << false
            << QStringList{"Server indicates no update available for \"%N\""} << QStringList();
        // The flag may come as a boolean, a number or a text such as "false"; a list or an unknown
        // word like "maybe" is refused further down.
        QTest::newRow("update as a number") << QByteArray(R"({"members": {"update": 1}})") << true << QStringList()
                                            << QStringList();
        QTest::newRow("update as a text") << QByteArray(R"({"members": {"update": "false"}})") << false
                                          << QStringList{"Server indicates no update available for"} << QStringList();
        QTest::newRow("size as a text") << QByteArray(R"({"members": {"appsize": "1600000"}})") << true
                                        << QStringList() << QStringList();
        // Only the JSON type of a version is judged at this stage: a text that is no version still
        // passes, whereas the number 3 below does not.
        QTest::newRow("version that is not one") << QByteArray(R"({"members": {"detver": "three"}})") << true
                                                 << QStringList() << QStringList();
        QTest::newRow("a few segments more than needed") << QByteArray(R"({"members": {"totalsegments": 5}})")
                                                         << true << QStringList() << QStringList();
        QTest::newRow("redirect") << QByteArray(R"({"redirect": true})") << true << QStringList() << QStringList();

        // Each of the five members is required, and its absence is reported differently from a
        // value of the wrong kind.
        for (char const *key : {"update", "appsize", "totalsegments", "detver", "podver"}) {
            QTest::addRow("missing %s", key) << QString(R"({"members": {"%1": null}})").arg(key).toUtf8() << false
                                             << missing(key) << QStringList{unusable};
        }
        QTest::newRow("update as a list") << QByteArray(R"({"members": {"update": ["yes"]}})") << false
                                          << malformed("update") << QStringList{unusable};
        QTest::newRow("update as another text") << QByteArray(R"({"members": {"update": "maybe"}})") << false
                                                << malformed("update") << QStringList{unusable};
        QTest::newRow("size as a boolean") << QByteArray(R"({"members": {"appsize": true}})") << false
                                           << malformed("appsize") << QStringList{unusable};
        // A whole number, but far above the int limit of 2147483647; it must be refused, not
        // wrapped or clipped into a plausible size.
        QTest::newRow("size beyond int") << QByteArray(R"({"members": {"appsize": 1e12}})") << false
                                         << malformed("appsize") << QStringList{unusable};
        QTest::newRow("size with a fraction") << QByteArray(R"({"members": {"appsize": 1600000.5}})") << false
                                              << malformed("appsize") << QStringList{unusable};
        QTest::newRow("segments as an object") << QByteArray(R"({"members": {"totalsegments": {}}})") << false
                                               << malformed("totalsegments") << QStringList{unusable};
        QTest::newRow("detver as a number") << QByteArray(R"({"members": {"detver": 3}})") << false
                                            << malformed("detver") << QStringList{unusable};
        QTest::newRow("podver as a boolean") << QByteArray(R"({"members": {"podver": false}})") << false
                                             << malformed("podver") << QStringList{unusable};

        // An offer that cannot be downloaded, or would divide by zero, is no offer.
        QTest::newRow("size zero") << QByteArray(R"({"members": {"appsize": 0}})") << false << malformed("appsize")
                                   << QStringList{unusable};
        QTest::newRow("size negative") << QByteArray(R"({"members": {"appsize": -5}})") << false
                                       << malformed("appsize") << QStringList{unusable};
        QTest::newRow("size a text of no number") << QByteArray(R"({"members": {"appsize": "big"}})") << false
                                                  << malformed("appsize") << QStringList{unusable};
        QTest::newRow("segments zero") << QByteArray(R"({"members": {"totalsegments": 0}})") << false
                                       << malformed("totalsegments") << QStringList{unusable};
        QTest::newRow("segments negative") << QByteArray(R"({"members": {"totalsegments": -1}})") << false
                                           << malformed("totalsegments") << QStringList{unusable};
        // For a package of about 1.6 million bytes this would mean some 16 bytes per segment,
        // whereas the 5 segments above are tolerated.
        QTest::newRow("segments far above the size") << QByteArray(R"({"members": {"totalsegments": 100000}})")
                                                     << false << malformed("totalsegments") << QStringList{unusable};

        // The raw string needs its own delimiter, because the body ends in a parenthesis followed
        // by a quote, which would close a plain R"( literal early.
        QTest::newRow("body without a brace") << QByteArray(R"json({"body": "x(nothing)"})json") << false
                                              << QStringList{"Error parsing update query response JSON:"}
                                              << QStringList{unusable};
        // From here on the transfer itself fails, so nothing gets parsed: no debug line is
        // demanded, and the single warning carries the cause.
        QTest::newRow("HTTP error") << QByteArray(R"({"status": 503})") << false << QStringList()
                                 << QStringList{"Failed to check for latest version"};
        QTest::newRow("cut short") << QByteArray(R"({"cut": true})") << false << QStringList()
                                   << QStringList{"Failed to check for latest version \"Connection closed\""};
        // The 300 ms in this text is the transfer time-out that answers() sets when the fault
        // mentions "never"; change both together.
        QTest::newRow("never answered") << QByteArray(R"({"never": true})") << false << QStringList()
                                        << QStringList{"Failed to check for latest version \"nothing received for 300 ms\""};
        QTest::newRow("far too large") << QByteArray(R"({"pad": 1000000})") << false << QStringList()
                                       << QStringList{"Failed to check for latest version \"answer larger than 65536 bytes\""};
        // Without an announced length the excess shows only as the bytes arrive, so the limit has
        // to hold during the transfer too.
        QTest::newRow("far too large, length not announced")
            << QByteArray(R"({"pad": 1000000, "announceLength": false})") << false << QStringList()
            << QStringList{"Failed to check for latest version \"answer larger than 65536 bytes\""};

        // A dripping answer never stalls, so only a deadline on the whole answer ends it: 500 ms for an
        // answer that, at one byte every 50 ms, would take half a minute, and a hang guard's time for
        // one that comes in a few pieces.
        QTest::newRow("trickled past the deadline")
            << QByteArray(R"({"drip": [1, 50], "pad": 500})") << false << QStringList()
            << QStringList{"Failed to check for latest version \"no whole answer within 500 ms\""};
        // Pieces of 64 bytes every 5 ms: slow delivery alone must not cost the offer.
        QTest::newRow("slow but whole within the deadline")
            << QByteArray(R"({"drip": [64, 5]})") << true << QStringList() << QStringList();
    }

    // Whatever the service answers: exactly one searchFinished(), at most one warning naming the
    // cause, and a downloader only for a sound offer.
    void answers()
    {
        QFETCH(QByteArray, fault);
        QFETCH(bool, offered);
        QFETCH(QStringList, debugs);
        QFETCH(QStringList, warnings);

        // A typing error in a row's JSON would not be reported here: fromJson() then yields an
        // empty object, which is the same as the faultless offer.
        QString const name = offer(QJsonDocument::fromJson(fault).object());
        Zt3UpdateServerFirmwareLocator locator(fwup::ORVANEL800, name, m_service.baseUrl());
        // Only the answer that never comes needs the stall time-out; the others keep the real one.
        if (fault.contains("never"))
            locator.findChild<QNetworkAccessManager *>()->setTransferTimeout(300);
        // The row's expected result picks the deadline: a dripping answer that should succeed gets
        // the long one, one that should fail gets the 500 ms quoted in its warning. Other rows
        // check that the default is 60000 ms.
        if (fault.contains("drip"))
            locator.setAnswerDeadlineMs(offered ? kHangGuardMs : 500);
        else
            QCOMPARE(locator.answerDeadlineMs(), 60000);
        MessageCapture capture;
        QVERIFY(searchOnce(locator));

        QCOMPARE(bool(locator.latestVersionDownloader()), offered);
        // replaceInStrings() changes the list in place and returns it, so the real name is in the
        // expected lines before they are compared.
        QString const debugMismatch =
            line_starts::inOrder(capture.linesOf(QtDebugMsg), debugs.replaceInStrings("%N", name));
        QVERIFY2(debugMismatch.isEmpty(), qPrintable(debugMismatch));
        // An empty list is a demand as well: such a row fails on any warning at all.
        QString const warningMismatch = line_starts::exactly(capture.linesOf(QtWarningMsg), warnings);
        QVERIFY2(warningMismatch.isEmpty(), qPrintable(warningMismatch));
    }

    void unreachableService()
    {
        // Listening without a port number makes the system pick a free one. Closing the server
        // again leaves a port where nothing answers, so the connection is refused at once instead
        // of timing out.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        // The port must be read before close(), after which serverPort() returns 0.
        QUrl const url(QString("http://127.0.0.1:%1/").arg(closed.serverPort()));
        closed.close();
        // The name needs no scenario, since no request reaches the service.
        Zt3UpdateServerFirmwareLocator locator(fwup::ORVANEL800, nextName(), url);
        MessageCapture capture;
        QVERIFY(searchOnce(locator));
        QCOMPARE(capture.linesOf(QtWarningMsg), QStringList{"Failed to check for latest version \"Connection refused\""});
        QVERIFY(!locator.latestVersionDownloader());
    }
};

// Supplies a main() with a QCoreApplication, enough for networking and timers without a display.
// The moc file is included after it because a Q_OBJECT class defined in a source file needs its
// generated code in the same unit.
QTEST_GUILESS_MAIN(TestZt3UpdateServerFirmwareLocator)
#include "tst_zt3_update_server_firmware_locator.moc"

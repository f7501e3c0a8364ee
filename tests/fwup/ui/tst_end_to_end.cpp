// The real program as a user runs it: the unmodified executable on a virtual X display, a fresh home,
// the simulator's hidapi library in place of the HID library with a simulated Orvanel 600 plugged in,
// and nothing but clicks to drive it. What it shows is read from screenshots, compared with the same
// window drawn here in the state the page should be in; what it did is read from the simulator's
// state file, the program's log and its settings.
#include "tests/support/hang_guard.h"
#include "tests/support/orvanel_family.h"
#include "tests/support/plugin_registries.h"
#include "tests/support/program_home.h"
#include "tests/support/x_session.h"

#include "fwup/app/firmware_update_state_machine.h"
#include "fwup/device/records/provisioning.h"
#include "fwup/firmware/filesystem_firmware_catalog.h"
#include "fwup/firmware/firmware_file_parser.h"
#include "fwup/firmware/firmware_image_extractor.h"
#include "fwup/firmware/firmware_registries.h"
#include "fwup/ui/main_window.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

QString const title = "Tavrion Update Utility";
// Only a guard against a hang: a busy machine may take minutes where an idle one takes seconds.
int const deadlineMs = 240000;

// The page a screenshot should show: the window drawn with `show`, compared everywhere but on the
// widgets whose content moves (animations, progress), and on its own on the widgets whose few pixels
// matter (a version figure).
struct Page
{
    QString name;
    std::function<void(fwup::MainWindow &)> show;
    QStringList moving;
    QStringList closely = {};
};

Page update_available(QString const &current)
{
    return {"update available to " + current, [current](fwup::MainWindow &window) {
                window.showUpdateAvailablePage(current, "3.1.3", true, fwup::DetectorUpgradeReadinessChecker::READY,
                                               false);
            },
            {}};
}
Page const installing{"installing", [](fwup::MainWindow &window) { window.showInstallingPage(true); },
                      {"installPageActInd", "installPageProgressContainer"}};
Page const pleaseConnect{"connect a detector", [](fwup::MainWindow &window) { window.showConnectADetectorPage(); }, {}};
Page const complete{"installation complete", [](fwup::MainWindow &window) { window.showInstallationCompletePage(); }, {}};
Page const failed{"installation failed", [](fwup::MainWindow &window) { window.showInstallationFailedPage(); }, {}};

// The main window on a machine that never finds anything: it shows whatever page it is told to.
class Reference
{
public:
    Reference()
        : catalog(QDir(dir.filePath("catalog")))
        , machine(catalog)
        , window(machine, catalog)
    {
        window.addTranslatedLanguage("en", "English", QPixmap(":/lang_flags/en.png"));
        window.setLanguageFlagIcon(QPixmap(":/lang_flags/en.png"));
        window.show();
        settle();
    }

    QImage draw(Page const &page)
    {
        page.show(window);
        settle();
        return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    QRect rectOf(QString const &name) const
    {
        QWidget const *const widget = window.findChild<QWidget *>(name);
        return widget ? QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()) : QRect();
    }

    // Hidden and shown widgets lay the page out again through posted events.
    static void settle()
    {
        for (int pass = 0; pass < 4; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }

    QTemporaryDir dir;
    fwup::FilesystemFirmwareCatalog catalog;
    fwup::FirmwareUpdateStateMachine machine;
    fwup::MainWindow window;
};

// Whether the screenshot shows `reference` in `area` (window coordinates) of the window at `origin`: at
// most one pixel in a thousand differs. It gives up at the first pixel over that, as most of the pages
// it is asked about are not the one on the screen.
bool same_pixels(QImage const &screen, QPoint const &origin, QImage const &reference, QRegion const &area)
{
    QImage const shown = screen.convertToFormat(QImage::Format_RGB32);
    QImage const wanted = reference.convertToFormat(QImage::Format_RGB32);
    qint64 total = 0;
    for (QRect const &rect : area)
        total += qint64(rect.width()) * rect.height();
    qint64 differing = 0;
    for (QRect const &rect : area) {
        if (!shown.rect().contains(rect.translated(origin)) || !wanted.rect().contains(rect))
            return false;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            auto const *const a = reinterpret_cast<QRgb const *>(shown.constScanLine(origin.y() + y)) + origin.x();
            auto const *const b = reinterpret_cast<QRgb const *>(wanted.constScanLine(y));
            for (int x = rect.left(); x <= rect.right(); ++x) {
                if ((qAbs(qRed(a[x]) - qRed(b[x])) > 16 || qAbs(qGreen(a[x]) - qGreen(b[x])) > 16
                     || qAbs(qBlue(a[x]) - qBlue(b[x])) > 16)
                    && ++differing * 1000 > total)
                    return false;
            }
        }
    }
    return total > 0;
}

// One report per millisecond and then some, as on a busy full-speed bus. Like a real USB unit it stays
// on the bus, silent, for a moment after each reset reply and is then away for a while.
QString orvanel_600(QString const &faults = QString())
{
    return QString(R"({"softwareVersion": "3.1.2-0", "reportLatencyMs": 3, "lingerMs": 50, "resetDurationMs": 1500, "faults": [%1]})")
        .arg(faults);
}

// A boot loader that writes each chunk to flash before it answers: every figure of the progress bar
// stays up for half a second and the transfer for half a minute, on the device's own clock, however
// few screenshots a busy machine manages to take meanwhile. Far inside the updater's reply wait.
QString const flashWritePerChunk
    = R"({"fault": "lateReply", "command": 78, "mode": "SET", "times": "always", "durationMs": 500})";

QJsonObject sim_device(QString const &stateFile)
{
    return QJsonDocument::fromJson(read_file(stateFile)).object()["devices"].toArray().first().toObject();
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void updateAsAUserDoes();
    void unpluggedMidTransferFailsAndTryAgainCompletes();
    void endedBySignalMidTransferSaysHowFar();
    void imageOfARunKilledMidTransferGoesAtTheNextStart();
    void unitRecordedAsTheOtherModelEndsWithItsOwnImage();
    void unitInItsBootLoaderWithADamagedRecord();
    void continuedUpdateIsNeverGivenToAnotherUnit();
    void otherModelsImageIsKnownToTheNextStart();
    void cableGlitchAtTheFinalCheckStillCompletes();
    void languageFromTheMenu();
    void screenshotModeGivesWayToTheUnit();
    void builtInFirmwareInstallsWhenTheCatalogueCannotBeWritten();

private:
    struct Run
    {
        ~Run()
        {
            if (process && process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(60000);
            }
        }

        std::unique_ptr<QProcess> process;
        QString name;
        QString stateFile;
        QString window;
        QPoint origin;
    };

    // `windowTitle` is matched as a regular expression.
    bool start(Run &run, QString const &name, QString const &devices, ProgramHome const &home,
               QStringList const &arguments = {}, QString const &windowTitle = title);
    // Takes screenshots until one shows `page`; each other screenshot goes to `meanwhile`.
    bool waitFor(Run &run, Page const &page, std::function<void(QImage const &)> const &meanwhile = {});
    // The same with the reference window speaking the language of `code`.
    bool waitForIn(Run &run, QString const &code, Page const &page);
    // Takes screenshots until the window no longer looks as in `before`.
    bool waitForChange(Run const &run, QImage const &before);
    bool click(Run const &run, QString const &widget);
    bool quit(Run &run);
    // The install progress that `widget` of the installing page shows in a screenshot, 0 to 100; -1
    // when it shows none. The figures from `likely` on are tried first.
    int progressShown(QString const &widget, QImage const &screen, QPoint const &origin, int likely) const;
    QString story(Run &run) const;
    void keep(QImage const &screen, Run const &run, QString const &name) const;

    std::unique_ptr<XSession> m_x;
    std::unique_ptr<Reference> m_reference;
    // The label and the bar of the install progress at each figure, and where they are in the window.
    QHash<QString, QVector<QImage>> m_progressPictures;
    QHash<QString, QRect> m_progressRects;
    QString m_program;
    QString m_expectedSha256;
    QStringList m_seen;
};

void TestEndToEnd::initTestCase()
{
    QString const binary = qEnvironmentVariable("TUU_BINARY_DIR");
    m_program = binary + "/bin/tavrion-update-utility-orvanel";
    QVERIFY2(QFileInfo(m_program).isExecutable(), qPrintable(m_program));
    QVERIFY(QFileInfo::exists(binary + "/lib/libdetector_sim_hidapi.so"));
    m_x = std::make_unique<XSession>();
    QVERIFY2(m_x->isValid(), "Xvfb did not start");

    // The image the built-in package holds for an Orvanel 600, taken out as the program takes it.
    QTemporaryDir scratch;
    QVERIFY(fwup::Provisioning::instance().load(qEnvironmentVariable("TUU_SOURCE_DIR") + "/config/provisioning.dev.json"));
    register_detector_support(QDir(scratch.path()));
    QString const image = scratch.filePath("image");
    for (auto const &parser : fwup::global_firmware_file_parser_registry()) {
        for (fwup::FirmwareInfo const &record : parser->parseFile(qEnvironmentVariable("TUU_BUILTIN_FIRMWARE_PACKAGE"))) {
            if (record.detectorType != fwup::ORVANEL600)
                continue;
            for (auto const &extractor : fwup::global_firmware_image_extractor_registry()) {
                if (extractor->extractImage(record, image))
                    break;
            }
        }
    }
    QByteArray const bytes = read_file(image);
    QVERIFY2(bytes.size() > 12 && bytes.startsWith("OSIM"), "no simulator image for an Orvanel 600 in the package");
    m_expectedSha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    clear_plugin_registries();

    m_reference = std::make_unique<Reference>();
    m_reference->draw(installing);
    for (int percent = 0; percent <= 100; ++percent) {
        m_reference->window.onInstallProgress(true, percent);
        Reference::settle();
        // The whole window: the label and the bar are transparent over the window's background.
        QImage const window = m_reference->window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (QString const widget : {"installPageProgressLabel", "installPageProgressBar"}) {
            m_progressRects[widget] = m_reference->rectOf(widget);
            m_progressPictures[widget] << window.copy(m_progressRects[widget]);
        }
    }
    QVERIFY(!m_progressRects["installPageProgressLabel"].isEmpty() && !m_progressRects["installPageProgressBar"].isEmpty());
}

void TestEndToEnd::cleanupTestCase()
{
    m_reference.reset();
    m_x.reset();
}

bool TestEndToEnd::start(Run &run, QString const &name, QString const &devices, ProgramHome const &home,
                         QStringList const &arguments, QString const &windowTitle)
{
    QString const config = home.path(name + "-sim.json");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QString(R"({"provisioningFile": "%1", "devices": [%2]})")
                   .arg(qEnvironmentVariable("TUU_SOURCE_DIR") + "/config/provisioning.dev.json", devices)
                   .toUtf8());
    file.close();
    run.name = name;
    run.stateFile = home.path(name + "-state.json");

    QProcessEnvironment environment = m_x->environment(home.environment());
    // A user whose system speaks English.
    environment.remove("LC_ALL");
    environment.remove("LC_MESSAGES");
    environment.insert("LANGUAGE", "en_GB");
    environment.insert("TUU_SIM_CONFIG", config);
    environment.insert("TUU_SIM_STATE", run.stateFile);
    environment.insert("LD_PRELOAD", qEnvironmentVariable("TUU_BINARY_DIR") + "/lib/libdetector_sim_hidapi.so");
    // In a sanitizer build: the preloaded library comes before the sanitizer's runtime, and the X
    // keyboard library's strndup of a counted, unterminated name is no fault, though strict string
    // checks take it for one. No leak check: as the program closes its display, the GL driver that
    // Qt's GLX integration had loaded (Mesa's swrast_dri.so, with libdrm and others) is unloaded, so
    // what that leaves behind has no module, at the check, to be told apart from the program's own
    // by. Qt's own plugins stay loaded to the end, though it reports them unloaded. The program's
    // leaks are checked where it runs offscreen (tst_assembled_program) and in the in-process tests.
    QString const sanitizer = environment.value("ASAN_OPTIONS");
    environment.insert("ASAN_OPTIONS", (sanitizer.isEmpty() ? QString() : sanitizer + ":")
                                           + "verify_asan_link_order=0:strict_string_checks=0:detect_leaks=0");

    run.process = std::make_unique<QProcess>();
    run.process->setProcessEnvironment(environment);
    run.process->setWorkingDirectory(home.path());
    run.process->setProcessChannelMode(QProcess::MergedChannels);
    run.process->start(m_program, arguments);
    if (!run.process->waitForStarted(deadlineMs))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (run.window.isEmpty() && timer.elapsed() < deadlineMs && run.process->state() == QProcess::Running) {
        run.window = m_x->findWindow(windowTitle);
        if (run.window.isEmpty())
            QTest::qWait(200);
    }
    if (run.window.isEmpty())
        return false;
    QRect const geometry = m_x->windowGeometry(run.window);
    run.origin = geometry.topLeft();
    return geometry.size() == QSize(960, 600);
}

bool TestEndToEnd::waitFor(Run &run, Page const &page, std::function<void(QImage const &)> const &meanwhile)
{
    QImage const reference = m_reference->draw(page);
    QRegion area(reference.rect());
    for (QString const &name : page.moving)
        area -= m_reference->rectOf(name);
    QVector<QRect> closely;
    for (QString const &name : page.closely)
        closely << m_reference->rectOf(name);
    auto const shows = [&](QImage const &screen) {
        return same_pixels(screen, run.origin, reference, area)
               && std::all_of(closely.cbegin(), closely.cend(), [&](QRect const &rect) {
                      return same_pixels(screen, run.origin, reference, QRegion(rect));
                  });
    };
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < deadlineMs && run.process->state() == QProcess::Running) {
        QImage const screen = m_x->screenshot();
        if (shows(screen)) {
            m_seen << page.name;
            keep(screen, run, page.name);
            return true;
        }
        if (meanwhile)
            meanwhile(screen);
    }
    return false;
}

bool TestEndToEnd::waitForIn(Run &run, QString const &code, Page const &page)
{
    QTranslator translator;
    if (!translator.load("tavrion-update-utility_" + code, ":/translations"))
        return false;
    QCoreApplication::installTranslator(&translator);
    for (int step = 0; step < 3; ++step)
        QCoreApplication::sendPostedEvents();
    m_reference->window.setLanguageFlagIcon(QPixmap(":/lang_flags/" + code + ".png"));
    bool const shown = waitFor(run, Page{page.name + " in " + code, page.show, page.moving, page.closely});
    QCoreApplication::removeTranslator(&translator);
    for (int step = 0; step < 3; ++step)
        QCoreApplication::sendPostedEvents();
    m_reference->window.setLanguageFlagIcon(QPixmap(":/lang_flags/en.png"));
    return shown;
}

int TestEndToEnd::progressShown(QString const &widget, QImage const &screen, QPoint const &origin, int likely) const
{
    QVector<QImage> const pictures = m_progressPictures.value(widget);
    QPoint const at = origin + m_progressRects.value(widget).topLeft();
    int const count = pictures.size();
    for (int step = 0; step < count; ++step) {
        int const percent = (qBound(0, likely, count - 1) + step) % count;
        if (same_pixels(screen, at, pictures[percent], QRegion(pictures[percent].rect())))
            return percent;
    }
    return -1;
}

bool TestEndToEnd::waitForChange(Run const &run, QImage const &before)
{
    QRegion const window(QRect(QPoint(0, 0), before.size()));
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < deadlineMs && run.process->state() == QProcess::Running) {
        QImage const screen = m_x->screenshot();
        if (!screen.isNull() && !same_pixels(screen, run.origin, before, window))
            return true;
        QTest::qWait(100);
    }
    return false;
}

bool TestEndToEnd::click(Run const &run, QString const &widget)
{
    QRect const rect = m_reference->rectOf(widget);
    return !rect.isEmpty() && m_x->click(run.origin + rect.center());
}

bool TestEndToEnd::quit(Run &run)
{
    if (!click(run, "installCompletePageQuitButton"))
        return false;
    return run.process->waitForFinished(deadlineMs) && run.process->exitStatus() == QProcess::NormalExit
           && run.process->exitCode() == 0;
}

QString TestEndToEnd::story(Run &run) const
{
    QByteArray const output = run.process ? run.process->readAll() : QByteArray();
    return "pages seen: " + m_seen.join(", ") + "\nprogram output:\n" + QString::fromLatin1(output)
           + "\nsimulator state:\n" + QString::fromUtf8(read_file(run.stateFile));
}

void TestEndToEnd::keep(QImage const &screen, Run const &run, QString const &name) const
{
    QDir const pictures(qEnvironmentVariable("HOME") + "/screenshots");
    pictures.mkpath(".");
    screen.copy(QRect(run.origin, QSize(960, 600)))
        .save(pictures.filePath(run.name + "-run-" + QString(name).replace(' ', '-') + ".png"));
}

void TestEndToEnd::updateAsAUserDoes()
{
    ProgramHome home;
    Run run;
    QVERIFY2(start(run, "first", orvanel_600(flashWritePerChunk), home), qPrintable(story(run)));
    QVERIFY2(waitFor(run, update_available("3.1.2")), qPrintable(story(run)));
    QVERIFY(click(run, "updatesAvailPageInstallButton"));

    // The figure and the bar as each screenshot shows them, and the figure against what the unit's
    // state file says it had received by then: the unit took the bytes half a second before it answered
    // with the offset the figure is made from, and the file is never more than 100 ms behind. Qt paints
    // the bar again only once it has grown by a step that shows, so the bar may lag a figure behind:
    // each is followed on its own.
    QVector<int> figures;
    QVector<int> bars;
    QStringList ahead;
    auto const watchProgress = [&](QImage const &screen) {
        int const figure = progressShown("installPageProgressLabel", screen, run.origin,
                                         figures.isEmpty() ? 0 : figures.last());
        int const bar = progressShown("installPageProgressBar", screen, run.origin, bars.isEmpty() ? 0 : bars.last());
        if (figure >= 0 && (figures.isEmpty() || figures.last() != figure)) {
            if (figures.isEmpty() || figure / 10 != figures.last() / 10)
                keep(screen, run, "installing at " + QString::number(figure) + "%");
            figures << figure;
            QJsonObject const image = sim_device(run.stateFile)["image"].toObject();
            qint64 const received = image["size"].toVariant().toLongLong();
            qint64 const size = image["declaredSize"].toVariant().toLongLong();
            if (size <= 0 || figure * size > 100 * received)
                ahead << QString("%1% with %2 of %3 bytes received").arg(figure).arg(received).arg(size);
        }
        if (bar >= 0 && (bars.isEmpty() || bars.last() != bar))
            bars << bar;
    };
    QVERIFY2(waitFor(run, installing), qPrintable(story(run)));
    QVERIFY2(waitFor(run, complete, watchProgress), qPrintable(story(run)));
    // Both moved forwards while the image went over, and the figure never ran ahead of it.
    auto const listed = [](QVector<int> const &values) {
        QStringList list;
        for (int value : values)
            list << QString::number(value);
        return list.join(' ');
    };
    QString const seen = "figures seen: " + listed(figures) + "\nbar seen at: " + listed(bars);
    QVERIFY2(figures.size() >= 2 && std::is_sorted(figures.cbegin(), figures.cend()), qPrintable(seen));
    QVERIFY2(bars.size() >= 2 && std::is_sorted(bars.cbegin(), bars.cend()), qPrintable(seen));
    QVERIFY2(ahead.isEmpty(), qPrintable(ahead.join('\n')));
    qInfo().noquote() << "Install progress" << seen;

    QJsonObject const unit = sim_device(run.stateFile);
    QJsonObject const image = unit["image"].toObject();
    QVERIFY(image["complete"].toBool());
    QCOMPARE(image["sha256"].toString(), m_expectedSha256);
    QVERIFY2(unit["softwareVersion"].toString().startsWith("3.1.3"), qPrintable(story(run)));
    QCOMPARE(unit["mode"].toString(), QString("application"));

    // The user moves the window aside before leaving; the next run opens it there.
    QVERIFY(m_x->moveWindow(run.window, QPoint(40, 30)));
    QTRY_COMPARE_WITH_TIMEOUT(m_x->windowGeometry(run.window).topLeft(), QPoint(40, 30), deadlineMs);
    run.origin = QPoint(40, 30);
    QVERIFY2(quit(run), qPrintable(story(run)));

    // The log tells the update: the unit, its versions and the package, the image written, the end.
    QByteArray const log = read_file(home.logFile(0));
    QVERIFY2(log.contains("] I - Fulfilling request to select latest version\n"), log.constData());
    QRegularExpression const started(R"(\] I - Update starting: ORVANEL600 serial number "[0-9a-f]{32}" at "HID::0xf055::0x10a0::[^"]+" from software version "3\.1\.2" to "3\.1\.3" - package "[^"]+/catalog/[0-9a-f]{32}"\n)");
    QVERIFY2(started.match(QString::fromLatin1(log)).hasMatch(), log.constData());
    QRegularExpression const written(R"(\] I - Firmware image written: (\d+) bytes in (\d+) chunks, \d+\.\d s\n)");
    QRegularExpressionMatch const writtenLine = written.match(QString::fromLatin1(log));
    QVERIFY2(writtenLine.hasMatch(), log.constData());
    QCOMPARE(writtenLine.captured(1).toLongLong(), image["declaredSize"].toVariant().toLongLong());
    QVERIFY2(log.contains("] I - Firmware update completed successfully\n"), log.constData());
    QVERIFY2(!log.contains("] W - ") && !log.contains("] C - "), log.constData());
    QCOMPARE(home.setting("clean_shutdown").toBool(), true);
    QVERIFY(!home.setting("window_geometry").toByteArray().isEmpty());

    Run next;
    QVERIFY2(start(next, "next", QString(), home), qPrintable(story(next)));
    QCOMPARE(next.origin, QPoint(40, 30));
    QVERIFY2(waitFor(next, pleaseConnect), qPrintable(story(next)));
}

void TestEndToEnd::unpluggedMidTransferFailsAndTryAgainCompletes()
{
    // Gone once the 20th of 64 chunks is taken, and back 3 s later.
    ProgramHome home;
    Run run;
    QVERIFY2(start(run, "unplugged", orvanel_600(R"({"fault": "unplug", "afterChunks": 20, "backAfterMs": 3000})"), home),
             qPrintable(story(run)));
    QVERIFY2(waitFor(run, update_available("3.1.2")), qPrintable(story(run)));
    QVERIFY(click(run, "updatesAvailPageInstallButton"));
    QVERIFY2(waitFor(run, failed), qPrintable(story(run)));
    QJsonObject const cut = sim_device(run.stateFile)["image"].toObject();
    QVERIFY(!cut["complete"].toBool());
    QCOMPARE(cut["chunks"].toInt(), 20);

    QVERIFY(click(run, "installFailedTryAgainButton"));
    // Back in its boot loader with the transfer cut short, the unit reports no software version.
    QVERIFY2(waitFor(run, update_available("0.0.0")), qPrintable(story(run)));
    QVERIFY(click(run, "updatesAvailPageInstallButton"));
    QVERIFY2(waitFor(run, complete), qPrintable(story(run)));

    QJsonObject const unit = sim_device(run.stateFile);
    QVERIFY(unit["image"].toObject()["complete"].toBool());
    QCOMPARE(unit["image"].toObject()["sha256"].toString(), m_expectedSha256);
    QVERIFY(unit["softwareVersion"].toString().startsWith("3.1.3"));
    QVERIFY2(quit(run), qPrintable(story(run)));

    // The first update ended as the unit left, saying how far the transfer had got (the chunk in flight
    // not among those taken); nothing went unanswered.
    QByteArray const log = read_file(home.logFile(0));
    QRegularExpression const gone(R"(\] W - Detector disconnected during the update, while waiting for the reply to the file put request for the chunk at offset 20480 - 20480 of \d+ bytes of the image \(\d+%\) had been written, in 20 chunks\n)");
    QVERIFY2(gone.match(QString::fromLatin1(log)).hasMatch(), log.constData());
    QVERIFY2(log.contains("] W - The firmware installation process failed\n"), log.constData());
    QVERIFY2(!log.contains("not received after retries") && !log.contains("Command retry exceeded"), log.constData());
    QCOMPARE(log.count("] I - Fulfilling request to select latest version\n"), 2);
    QCOMPARE(log.count("] I - Update starting: "), 2);
}

// Sent SIGTERM, as at logout, while the image goes over: the program ends through its ordinary
// shut-down, and the log says that the unit was being updated where it is written (its boot loader's
// location) and how far the transfer had got.
void TestEndToEnd::endedBySignalMidTransferSaysHowFar()
{
    ProgramHome home;
    Run run;
    QVERIFY2(start(run, "signalled", orvanel_600(flashWritePerChunk), home), qPrintable(story(run)));
    QVERIFY2(waitFor(run, update_available("3.1.2")), qPrintable(story(run)));
    QVERIFY(click(run, "updatesAvailPageInstallButton"));
    QVERIFY2(waitFor(run, installing), qPrintable(story(run)));
    StepGuard guard(deadlineMs);
    while (sim_device(run.stateFile)["image"].toObject()["chunks"].toInt() < 2) {
        QVERIFY2(!guard.expired(0) && run.process->state() == QProcess::Running, qPrintable(story(run)));
        QTest::qWait(100);
    }

    run.process->terminate();
    QVERIFY2(run.process->waitForFinished(deadlineMs), qPrintable(story(run)));
    QVERIFY2(run.process->exitStatus() == QProcess::NormalExit && run.process->exitCode() == 0, qPrintable(story(run)));
    QJsonObject const cut = sim_device(run.stateFile)["image"].toObject();
    QVERIFY(!cut["complete"].toBool());

    QByteArray const log = read_file(home.logFile(0));
    QRegularExpression const warned(R"(\] W - The program was ended by signal SIGTERM while the detector with S/N "[0-9a-f]{32}" at "HID::0xf055::0x10a1::[^"]+" was being updated - (\d+) of (\d+) bytes of the image \(\d+%\) had been written, in (\d+) chunks\n[^\n]*\] I - Ending on signal SIGTERM\n)");
    QRegularExpressionMatch const line = warned.match(QString::fromLatin1(log));
    QVERIFY2(line.hasMatch(), log.constData());
    QVERIFY2(line.captured(1).toLongLong() >= 1024, log.constData());
    QCOMPARE(line.captured(2).toLongLong(), cut["declaredSize"].toVariant().toLongLong());
    // The chunks counted are the ones the unit took, not the one in flight as the signal came.
    QCOMPARE(line.captured(3).toLongLong() * 1024, line.captured(1).toLongLong());
    QCOMPARE(home.setting("clean_shutdown").toBool(), true);
    QVERIFY(!QFile::exists(home.dataDirectory() + "/program.lock"));
}

// A run killed with -9 in the middle of a transfer leaves its deciphered image in the temporary
// folder, as nothing can remove it then; the next start removes it, and nothing else there: not a
// file of the user's with a like name, not the image of a run that still goes on.
void TestEndToEnd::imageOfARunKilledMidTransferGoesAtTheNextStart()
{
    ProgramHome home;
    QDir const temporary(home.path("tmp"));
    QString const prefix = "Tavrion Update Utility.";
    QString const usersFile = temporary.filePath(prefix + "image-notes.txt");
    // This test's own process still runs.
    QString const runningRun =
        temporary.filePath(QString("%1image-%2.AbCdEf").arg(prefix).arg(QCoreApplication::applicationPid()));
    QVERIFY(write_file(usersFile, "the user's") && write_file(runningRun, "a running run's image"));
    QStringList const before = temporary.entryList({prefix + "*"}, QDir::Files);

    Run run;
    QVERIFY2(start(run, "killed", orvanel_600(flashWritePerChunk), home), qPrintable(story(run)));
    QVERIFY2(waitFor(run, update_available("3.1.2")), qPrintable(story(run)));
    QVERIFY(click(run, "updatesAvailPageInstallButton"));
    StepGuard guard(deadlineMs);
    while (sim_device(run.stateFile)["image"].toObject()["chunks"].toInt() < 1) {
        QVERIFY2(!guard.expired(0) && run.process->state() == QProcess::Running, qPrintable(story(run)));
        QTest::qWait(100);
    }
    run.process->kill();
    QVERIFY(run.process->waitForFinished(deadlineMs));
    QStringList left = temporary.entryList({prefix + "*"}, QDir::Files);
    for (QString const &name : before)
        left.removeAll(name);
    QCOMPARE(left.size(), 1);
    QString const image = temporary.filePath(left.first());
    QCOMPARE(QFileInfo(image).size(), qint64(65536));

    Run next;
    QVERIFY2(start(next, "next", orvanel_600(), home), qPrintable(story(next)));
    QVERIFY2(!QFileInfo::exists(image), qPrintable(story(next)));
    QCOMPARE(temporary.entryList({prefix + "*"}, QDir::Files), before);
    QCOMPARE(read_file(usersFile), QByteArray("the user's"));
    QByteArray const log = read_file(home.logFile(1));
    QVERIFY2(log.contains("] I - Removed the firmware image \"" + QFile::encodeName(image) + "\" that an ended run left behind\n"),
             log.constData());
}

// An Orvanel 600 in its boot loader whose serial number the record lists as an Orvanel 800: the 800's
// image goes over, the unit comes back in its application as a 600, and the same update goes on to
// install the 600's image.
void TestEndToEnd::unitRecordedAsTheOtherModelEndsWithItsOwnImage()
{
    ProgramHome home;
    QString const serial = "5a00000000000000000000000000a600";
    QVERIFY(QDir().mkpath(home.dataDirectory()));
    QVERIFY(write_file(home.dataDirectory() + "/orvanel_index.json",
                       QString(R"([{"serialNumber": "%1", "detectorType": "orvanel800", "userVerificationCode": "00000"}])")
                           .arg(serial)
                           .toUtf8()));
    Run run;
    QString const unit600 = QString(R"({"mode": "bootloader", "serialNumber": "%1", "reportLatencyMs": 3, "lingerMs": 50,
                                        "resetDurationMs": 1500})")
                                .arg(serial);
    QVERIFY2(start(run, "recorded", unit600, home), qPrintable(story(run)));
    QVERIFY2(waitFor(run, update_available("0.0.0")), qPrintable(story(run)));
    QVERIFY(click(run, "updatesAvailPageInstallButton"));
    QVERIFY2(waitFor(run, complete), qPrintable(story(run)));

    QJsonObject const unit = sim_device(run.stateFile);
    QCOMPARE(unit["image"].toObject()["sha256"].toString(), m_expectedSha256);
    QVERIFY(unit["softwareVersion"].toString().startsWith("3.1.3"));
    QCOMPARE(unit["resets"].toObject()["toApplication"].toInt(), 2);
    QVERIFY2(quit(run), qPrintable(story(run)));

    QByteArray const log = read_file(home.logFile(0));
    QVERIFY2(log.contains("] W - Looking for ORVANEL800 but found ORVANEL600\n"), log.constData());
    QVERIFY2(!log.contains("The firmware installation process failed"), log.constData());
    // The 800's image first, then the 600's own.
    QRegularExpression const written(R"(\] I - Firmware image written: (\d+) bytes in \d+ chunks)");
    QStringList sizes;
    for (QRegularExpressionMatchIterator lines = written.globalMatch(QString::fromLatin1(log)); lines.hasNext();)
        sizes << lines.next().captured(1);
    QCOMPARE(sizes, (QStringList{"61440", "65536"}));
}

// An Orvanel 800 in its boot loader, and a serial-number record cut short by three bytes that still
// holds its entry and another unit's. The program says what is wrong with the record and that the type
// is a guess, gives the unit the 800's image, and keeps the damaged record whole beside the new one,
// which holds both units.
void TestEndToEnd::unitInItsBootLoaderWithADamagedRecord()
{
    ProgramHome home;
    QString const serial = "5a00000000000000000000000000a800";
    QString const record = home.dataDirectory() + "/orvanel_index.json";
    QJsonObject const other{{"serialNumber", "5a00000000000000000000000000b600"}, {"detectorType", "orvanel600"},
                            {"userVerificationCode", "00007"}};
    QJsonObject const unit{{"serialNumber", serial}, {"detectorType", "orvanel800"}, {"userVerificationCode", "00000"}};
    QByteArray const sound = QJsonDocument(QJsonArray{other, unit}).toJson();
    QByteArray const damaged = sound.left(sound.size() - 3);
    QVERIFY(QDir().mkpath(home.dataDirectory()) && write_file(record, damaged));

    Run run;
    QString const unit800 = QString(R"({"mode": "bootloader", "serialNumber": "%1", "maskA": "0x840", "maskB": "0x840",
                                        "reportLatencyMs": 3, "lingerMs": 50, "resetDurationMs": 1500})")
                                .arg(serial);
    QVERIFY2(start(run, "damaged", unit800, home), qPrintable(story(run)));
    QVERIFY2(waitFor(run, update_available("0.0.0")), qPrintable(story(run)));
    QVERIFY(click(run, "updatesAvailPageInstallButton"));
    QVERIFY2(waitFor(run, complete), qPrintable(story(run)));
    QJsonObject const device = sim_device(run.stateFile);
    QCOMPARE(device["image"].toObject()["size"].toInt(), 61440);
    QVERIFY(device["softwareVersion"].toString().startsWith("3.1.3"));
    QVERIFY2(quit(run), qPrintable(story(run)));

    QByteArray const log = read_file(home.logFile(0));
    QByteArray const problem = "it does not parse: unterminated array at offset " + QByteArray::number(damaged.size());
    QByteArray const path = QFile::encodeName(record);
    QVERIFY2(log.contains("] W - The serial-number record file \"" + path + "\" is damaged - " + problem
                          + "; 2 entries can still be read\n"),
             log.constData());
    QRegularExpression const guess("\\] W - Detector \"" + serial + "\" at \"HID::[^\"]*\" is running its boot loader; taken "
                                   "for an ORVANEL800 \\(a guess: the serial-number record \"" + QRegularExpression::escape(record)
                                   + "\" cannot be used whole - " + QRegularExpression::escape(QString::fromLatin1(problem)) + "\\)\n");
    QVERIFY2(guess.match(QString::fromLatin1(log)).hasMatch(), log.constData());
    QVERIFY2(log.contains("] I - Firmware image written: 61440 bytes") && !log.contains("Firmware image written: 65536"),
             log.constData());

    // Found in its application, the unit was recorded again: in a new record, the damaged one kept.
    QCOMPARE(read_file(record + ".unreadable-1"), damaged);
    QCOMPARE(QJsonDocument::fromJson(read_file(record)).array(), (QJsonArray{other, unit}));
}

// An Orvanel 800 in its boot loader, unknown to the serial-number record, is taken for a 600 and
// gets the 600's image; after its restart it says it is an 800. As the program asks it again to go on
// with the 800's image, the user pulls it out and plugs in a 600 at 3.1.2: that unit, which nobody
// chose, is not written to, and the installation fails, the log naming both units.
void TestEndToEnd::continuedUpdateIsNeverGivenToAnotherUnit()
{
    ProgramHome home;
    QString const serial800 = "5a00000000000000000000000000a800";
    QString const serial600 = "5a00000000000000000000000000b600";
    // Its second software-version request is the program's, after the updater's identification.
    QString const units = QString(R"({"mode": "bootloader", "serialNumber": "%1", "maskA": "0x840", "maskB": "0x840",
                                      "reportLatencyMs": 3, "lingerMs": 50, "resetDurationMs": 1500,
                                      "faults": [{"fault": "unplug", "command": 3, "skip": 1}]},
                                     {"softwareVersion": "3.1.2-0", "serialNumber": "%2", "reportLatencyMs": 3,
                                      "faults": [{"fault": "plugIn", "inPlaceOf": 0}]})")
                              .arg(serial800, serial600);
    Run run;
    QVERIFY2(start(run, "swapped", units, home), qPrintable(story(run)));
    QVERIFY2(waitFor(run, update_available("0.0.0")), qPrintable(story(run)));
    QVERIFY(click(run, "updatesAvailPageInstallButton"));
    QVERIFY2(waitFor(run, failed), qPrintable(story(run)));

    // Read while the program runs: the simulator writes its state, and the program its log, at once.
    QJsonArray const devices = QJsonDocument::fromJson(read_file(run.stateFile)).object()["devices"].toArray();
    QJsonObject const unit800 = devices.at(0).toObject();
    QJsonObject const unit600 = devices.at(1).toObject();
    QVERIFY(unit800["image"].toObject()["complete"].toBool());
    QVERIFY(unit600["present"].toBool());
    QVERIFY(unit600["softwareVersion"].toString().startsWith("3.1.2"));
    QVERIFY(!unit600["commands"].toObject().contains("78"));
    QCOMPARE(unit600["resets"].toObject()["toBootloader"].toInt() + unit600["resets"].toObject()["toApplication"].toInt(), 0);

    QByteArray const log = read_file(home.logFile(0));
    QVERIFY2(log.contains("] W - Detector with S/N \"" + serial600.toLatin1() + "\" at \"HID::0xf055::0x10a0::")
                 && log.contains("is not the one whose update was being continued, S/N \"" + serial800.toLatin1() + "\""),
             log.constData());
    QCOMPARE(log.count("] I - Update starting: "), 1);
}

// An Orvanel 800 in its boot loader, unknown to the serial-number record, is taken for a 600 and gets
// the 600's image; after its restart it says it is an 800. As the program asks it again to go on with
// the 800's image, the program is ended (SIGTERM, as at a logout) and the unit pulled out. The next
// start, on the same data directory, finds the 800 running the 600's image, which reports 3.1.3: it
// offers the unit the update all the same, says why in its log, and installs the 800's image.
void TestEndToEnd::otherModelsImageIsKnownToTheNextStart()
{
    ProgramHome home;
    QString const serial = "5a00000000000000000000000000a800";
    QString const file = home.dataDirectory() + "/other_model_images.json";
    // Its second software-version request is the program's, after the updater's identification.
    QString const unit800 = QString(R"({"mode": "bootloader", "serialNumber": "%1", "maskA": "0x840", "maskB": "0x840",
                                        "reportLatencyMs": 3, "lingerMs": 50, "resetDurationMs": 1500,
                                        "faults": [{"fault": "unplug", "command": 3, "skip": 1}]})")
                                .arg(serial);
    Run run;
    QVERIFY2(start(run, "ended", unit800, home), qPrintable(story(run)));
    QVERIFY2(waitFor(run, update_available("0.0.0")), qPrintable(story(run)));
    QVERIFY(click(run, "updatesAvailPageInstallButton"));
    StepGuard guard(deadlineMs);
    // Until the unit has been pulled out.
    while (sim_device(run.stateFile)["faults"].toArray().first().toObject()["fired"].toInt() == 0) {
        QVERIFY2(!guard.expired(0) && run.process->state() == QProcess::Running, qPrintable(story(run)));
        QTest::qWait(100);
    }
    run.process->terminate();
    QVERIFY2(run.process->waitForFinished(deadlineMs), qPrintable(story(run)));
    QVERIFY2(run.process->exitStatus() == QProcess::NormalExit && run.process->exitCode() == 0, qPrintable(story(run)));

    // It holds the 600's image whole and runs it.
    QJsonObject const left = sim_device(run.stateFile);
    QCOMPARE(left["image"].toObject()["size"].toInt(), 65536);
    QCOMPARE(left["mode"].toString(), QStringLiteral("application"));
    QVERIFY(left["softwareVersion"].toString().startsWith("3.1.3"));
    QByteArray const log = read_file(home.logFile(0));
    QVERIFY2(log.contains("] W - Looking for ORVANEL600 but found ORVANEL800\n"), log.constData());
    QVERIFY2(log.contains("] W - The program was ended by signal SIGTERM while the detector with S/N \"" + serial.toLatin1()
                          + "\" at \"HID::0xf055::0x10a0::")
                 && log.contains("\" was being updated - the whole image (65536 bytes) had been written\n"),
             log.constData());
    QCOMPARE(QJsonDocument::fromJson(read_file(file)).array(),
             (QJsonArray{QJsonObject{{"serialNumber", serial}, {"imageOf", "orvanel600"}}}));

    // Plugged in again as it was left: an 800 in its application at 3.1.3.
    Run next;
    QString const back = QString(R"({"softwareVersion": "3.1.3-0", "serialNumber": "%1", "maskA": "0x840", "maskB": "0x840",
                                     "reportLatencyMs": 3, "lingerMs": 50, "resetDurationMs": 1500})")
                             .arg(serial);
    QVERIFY2(start(next, "next", back, home), qPrintable(story(next)));
    QVERIFY2(waitFor(next, update_available("0.0.0")), qPrintable(story(next)));
    QVERIFY(click(next, "updatesAvailPageInstallButton"));
    QVERIFY2(waitFor(next, complete), qPrintable(story(next)));
    QJsonObject const unit = sim_device(next.stateFile);
    QCOMPARE(unit["image"].toObject()["size"].toInt(), 61440);
    QVERIFY(unit["softwareVersion"].toString().startsWith("3.1.3"));
    QVERIFY2(quit(next), qPrintable(story(next)));

    QByteArray const nextLog = read_file(home.logFile(1));
    QVERIFY2(nextLog.contains("] W - Detector with S/N \"" + serial.toLatin1()
                              + "\" identified as ORVANEL800 last received ORVANEL600 firmware (as \""
                              + QFile::encodeName(file) + "\" keeps it) - not trusting its software version \"3.1.3\""),
             nextLog.constData());
    QCOMPARE(QJsonDocument::fromJson(read_file(file)).array(), QJsonArray());
}

// The whole image written and the unit back in its application, the cable drops out for half a second
// as the program asks for the unit's version: the unit is looked for again, and the version it then
// reports completes the installation.
void TestEndToEnd::cableGlitchAtTheFinalCheckStillCompletes()
{
    ProgramHome home;
    Run run;
    // The fifth software-version request: the search's, the updater's identification and its own
    // before the transfer, the identification after it, then the final one.
    QVERIFY2(start(run, "glitch", orvanel_600(R"({"fault": "unplug", "command": 3, "skip": 4, "backAfterMs": 500})"), home),
             qPrintable(story(run)));
    QVERIFY2(waitFor(run, update_available("3.1.2")), qPrintable(story(run)));
    QVERIFY(click(run, "updatesAvailPageInstallButton"));
    QVERIFY2(waitFor(run, complete), qPrintable(story(run)));
    QJsonObject const unit = sim_device(run.stateFile);
    QCOMPARE(unit["faults"].toArray().first().toObject()["fired"].toInt(), 1);
    QVERIFY(unit["softwareVersion"].toString().startsWith("3.1.3"));
    QVERIFY2(quit(run), qPrintable(story(run)));

    QByteArray const log = read_file(home.logFile(0));
    QVERIFY2(log.contains("] I - Detector left the bus after the whole image was written, while waiting for the reply "
                          "to the software version request - looking for it again for up to 10000 ms\n")
                 && log.contains("] I - Firmware update completed successfully\n"),
             log.constData());
}

// The flag opens the language menu; picked there, French is what the window speaks and what the
// next start will speak.
void TestEndToEnd::languageFromTheMenu()
{
    ProgramHome home;
    Run run;
    QVERIFY2(start(run, "language", QString(), home), qPrintable(story(run)));
    QVERIFY2(waitFor(run, pleaseConnect), qPrintable(story(run)));

    QVERIFY(click(run, "languageLabel"));
    QVERIFY2(waitForChange(run, m_reference->draw(pleaseConnect)), "the language menu did not open");
    // English, Arabic, Spanish, French.
    bool typed = false;
    m_x->xdotool({"key", "--delay", "50", "Down", "Down", "Down", "Down", "Return"}, &typed);
    QVERIFY(typed);

    QVERIFY2(waitForIn(run, "fr", pleaseConnect), qPrintable(story(run)));

    QCOMPARE(QString::fromUtf8(m_x->xdotool({"getwindowname", run.window})).trimmed(),
             QString("Utilitaire de mise à jour Tavrion"));
    QCOMPARE(home.setting("language").toString(), QString("fr"));
}

// Once the pictures are taken, the window shows the unit plugged in, with its own version, in the
// last language and in the one picked next; the pictures' sample versions are gone.
void TestEndToEnd::screenshotModeGivesWayToTheUnit()
{
    ProgramHome home;
    Run run;
    // The title changes with each language of the chain.
    QVERIFY2(start(run, "pictures", R"({"softwareVersion": "3.1.0-0"})", home, {"--ss-for-marketing"}, ".*Tavrion.*"),
             qPrintable(story(run)));
    // 72 pictures, for minutes on a busy machine: the guard is against a picture that never comes.
    QDir const pictures(home.path());
    StepGuard guard(deadlineMs);
    while (QImage(home.path("tuu_zh_11.png")).size() != QSize(960, 600)) {
        int const taken = pictures.entryList({"tuu_*.png"}, QDir::Files).size();
        QVERIFY2(!guard.expired(taken) && run.process->state() == QProcess::Running,
                 qPrintable(QString("%1 pictures taken\n").arg(taken) + story(run)));
        QTest::qWait(200);
    }
    Page unit = update_available("3.1.0");
    unit.closely << "updatesAvailPageCurrentVersionLabel";
    QVERIFY2(waitForIn(run, "zh", unit), qPrintable(story(run)));

    QImage const before = m_x->screenshot().copy(QRect(run.origin, QSize(960, 600)));
    QVERIFY(click(run, "languageLabel"));
    QVERIFY2(waitForChange(run, before), "the language menu did not open");
    // English, Arabic, Spanish.
    bool typed = false;
    m_x->xdotool({"key", "--delay", "50", "Down", "Down", "Down", "Return"}, &typed);
    QVERIFY(typed);
    QVERIFY2(waitForIn(run, "es", unit), qPrintable(story(run)));
    QCOMPARE(home.setting("language").toString(), QString("es"));
}

// A plain file where the catalogue folder belongs: the built-in package cannot be stored, yet the unit
// is offered it and updated from it, and the log says why it was not stored.
void TestEndToEnd::builtInFirmwareInstallsWhenTheCatalogueCannotBeWritten()
{
    ProgramHome home;
    QString const blocker = home.dataDirectory() + "/catalog";
    QVERIFY(QDir().mkpath(home.dataDirectory()) && write_file(blocker, "in the way"));

    Run run;
    QVERIFY2(start(run, "unstored", orvanel_600(), home), qPrintable(story(run)));
    QVERIFY2(waitFor(run, update_available("3.1.2")), qPrintable(story(run)));
    QVERIFY(click(run, "updatesAvailPageInstallButton"));
    QVERIFY2(waitFor(run, complete), qPrintable(story(run)));
    QJsonObject const unit = sim_device(run.stateFile);
    QCOMPARE(unit["image"].toObject()["sha256"].toString(), m_expectedSha256);
    QVERIFY(unit["softwareVersion"].toString().startsWith("3.1.3"));
    QVERIFY2(quit(run), qPrintable(story(run)));

    QByteArray const log = read_file(home.logFile(0));
    QVERIFY2(log.contains("] W - Failed to copy \"") && log.contains("for this run only"), log.constData());
    QCOMPARE(read_file(blocker), QByteArray("in the way"));
}

QTEST_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"

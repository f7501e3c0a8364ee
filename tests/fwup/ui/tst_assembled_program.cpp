// The assembled program as a child process on the offscreen platform, each run in its own temporary
// home: the first language it picks, screenshot mode, and bad settings and built-in files that it
// must pass over.
#include "fwup/platform/platform.h"
#include "tests/support/hang_guard.h"
#include "tests/support/program_home.h"

#include <QCryptographicHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString const programName = "tavrion-update-utility-orvanel";

QStringList screenshot_names()
{
    QStringList names;
    for (char const *code : {"en", "ar", "es", "fr", "ru", "zh"}) {
        for (int page = 0; page < 12; ++page)
            names << QString("tuu_%1_%2.png").arg(code).arg(page, 2, 10, QChar('0'));
    }
    return names;
}

} // namespace

class TestAssembledProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void firstLanguage_data();
    void firstLanguage();
    void screenshotModeShootsEveryPageInEveryLanguage();
    void optionInCapitalsIsNoOption();
    void badInputIsPassedOver_data();
    void badInputIsPassedOver();
    void storedPackageOfALostManifestIsListedAgain();

private:
    // Starts the program (the build's own, or a copy in the home when `copy`) with these arguments.
    bool start(QProcess &process, ProgramHome const &home, QStringList const &arguments = {}, bool copy = false,
               QProcessEnvironment environment = QProcessEnvironment());
    // Polls until `done` holds or the program ends (or a hang guard runs out); then stops the program.
    // With `progress`, the guard runs from the last time its count changed.
    bool runUntil(QProcess &process, std::function<bool()> const &done, std::function<int()> const &progress = {});
    static void stop(QProcess &process);
    // What the program printed, and how it ended when it ended by itself.
    QString story(QProcess &process) const;

    QString m_program;
    bool m_endedByItself = false;
};

void TestAssembledProgram::initTestCase()
{
    m_program = qEnvironmentVariable("TUU_BINARY_DIR") + "/bin/" + programName;
    QVERIFY2(QFileInfo(m_program).isExecutable(), qPrintable(m_program));
}

bool TestAssembledProgram::start(QProcess &process, ProgramHome const &home, QStringList const &arguments, bool copy,
                                 QProcessEnvironment environment)
{
    QString program = m_program;
    if (copy) {
        program = home.path("bin/" + programName);
        if (!QDir().mkpath(home.path("bin")) || !QFile::copy(m_program, program))
            return false;
    }
    if (environment.isEmpty())
        environment = home.environment();
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(home.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    return process.waitForStarted(kHangGuardMs);
}

bool TestAssembledProgram::runUntil(QProcess &process, std::function<bool()> const &done,
                                    std::function<int()> const &progress)
{
    StepGuard guard;
    bool reached = done();
    while (!reached && !guard.expired(progress ? progress() : 0) && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        reached = done();
    }
    m_endedByItself = process.state() != QProcess::Running;
    stop(process);
    return reached;
}

void TestAssembledProgram::stop(QProcess &process)
{
    process.kill();
    process.waitForFinished(kHangGuardMs);
}

QString TestAssembledProgram::story(QProcess &process) const
{
    QString const output = QString::fromLocal8Bit(process.readAll());
    if (!m_endedByItself)
        return output;
    return output + QString("\n(ended by itself: exit status %1, %2)")
                        .arg(process.exitCode())
                        .arg(process.exitStatus() == QProcess::CrashExit ? "crashed" : "exited");
}

void TestAssembledProgram::firstLanguage_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("systemLanguages");
    QTest::addColumn<QString>("expected");

    QTest::newRow("de-DE then fr-FR") << QString() << "de_DE:fr_FR" << "fr";
    QTest::newRow("zh-Hans-CN") << QString() << "zh_Hans_CN" << "zh";
    QTest::newRow("only de-DE") << QString() << "de_DE" << "en";
    QTest::newRow("ar-EG before English") << QString() << "ar_EG:en_GB" << "ar";
    QTest::newRow("stored before the system's") << "ru" << "fr_FR" << "ru";
}

// The program stores the language it loaded; the stored value shows what it picked.
void TestAssembledProgram::firstLanguage()
{
    QFETCH(QString, stored);
    QFETCH(QString, systemLanguages);
    QFETCH(QString, expected);

    ProgramHome home;
    QByteArray const marker = "] I - Ignoring the stored window geometry - it cannot be restored\n";
    if (!stored.isEmpty()) {
        home.setSetting("language", stored);
        // The geometry step comes right after the language step: its log line says that the
        // language step is done, so that a stored value left as it was is known to have been read.
        home.setSetting("window_geometry", QByteArray("garbage"));
    }
    QProcessEnvironment environment = home.environment();
    environment.remove("LC_ALL");
    environment.remove("LC_MESSAGES");
    environment.insert("LANG", "C.UTF-8");
    environment.insert("LANGUAGE", systemLanguages);

    QProcess process;
    QVERIFY(start(process, home, {}, false, environment));
    bool const loaded = runUntil(process, [&] {
        return stored.isEmpty() ? home.setting("language").isValid() : read_file(home.logFile(0)).contains(marker);
    });
    QVERIFY2(loaded, qPrintable(story(process)));
    QCOMPARE(home.setting("language").toString(), expected);
}

void TestAssembledProgram::screenshotModeShootsEveryPageInEveryLanguage()
{
    ProgramHome home;
    home.setSetting("language", "es");
    QDir const shots(home.path());
    QStringList const expected = screenshot_names();
    QProcess process;
    QVERIFY(start(process, home, {"first", "--ss-for-marketing", "last"}));
    auto const allShot = [&] {
        QStringList const found = shots.entryList({"tuu_*.png"}, QDir::Files, QDir::Name);
        if (found.size() < expected.size())
            return false;
        // The last picture is whole once it loads.
        return QImage(shots.filePath(expected.last())).size() == QSize(960, 600);
    };
    // 72 pictures, for minutes on a busy machine: the guard is against a picture that never comes.
    auto const taken = [&] { return int(shots.entryList({"tuu_*.png"}, QDir::Files).size()); };
    QVERIFY2(runUntil(process, allShot, taken),
             qPrintable(QString("%1 pictures taken\n").arg(taken()) + story(process)));
    QStringList found = shots.entryList({"tuu_*"}, QDir::Files);
    QStringList sortedExpected = expected;
    found.sort();
    sortedExpected.sort();
    QCOMPARE(found, sortedExpected);
    // The chain ends in the last language, but the user's own choice stays stored for the next start.
    QCOMPARE(home.setting("language").toString(), QString("es"));

    QHash<QByteArray, QString> seen;
    for (QString const &name : expected) {
        QImage const picture(shots.filePath(name));
        QCOMPARE(picture.size(), QSize(960, 600));
        QByteArray const content = read_file(shots.filePath(name));
        // Every page differs from every other page, in its language and in every other one.
        QVERIFY2(!seen.contains(content), qPrintable(name + " is the same picture as " + seen.value(content)));
        seen.insert(content, name);
    }
}

// Screenshot mode would shoot the first language's pages as soon as the event loop runs. A unit on the
// simulator's bus hears its first request only from the search, which runs in the event loop and lets
// the events posted before it run first: once the unit has heard from the program, those pages would
// be there.
void TestAssembledProgram::optionInCapitalsIsNoOption()
{
    ProgramHome home;
    QString const config = home.path("sim.json");
    QString const state = home.path("sim-state.json");
    QVERIFY(write_file(config, QString(R"({"provisioningFile": "%1", "devices": [{}]})")
                                   .arg(qEnvironmentVariable("TUU_SOURCE_DIR") + "/config/provisioning.dev.json")
                                   .toUtf8()));
    QProcessEnvironment const environment = home.simulatorEnvironment(config, state);

    QProcess process;
    QVERIFY(start(process, home, {"--SS-FOR-MARKETING"}, false, environment));
    auto const heard = [&] {
        QJsonObject const unit = QJsonDocument::fromJson(read_file(state)).object()["devices"].toArray().at(0).toObject();
        return !unit["commands"].toObject().isEmpty();
    };
    QVERIFY2(runUntil(process, heard), qPrintable(story(process)));
    QCOMPARE(QDir(home.path()).entryList({"tuu_*"}, QDir::Files), QStringList());
    QCOMPARE(home.setting("language").toString(), QString("en"));
}

void TestAssembledProgram::badInputIsPassedOver_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("stored language that is not a code") << "language";
    QTest::newRow("stored window geometry that is garbage") << "geometry";
    QTest::newRow("built-in folder of junk beside a package") << "builtin";
}

void TestAssembledProgram::badInputIsPassedOver()
{
    QFETCH(QString, kind);
    ProgramHome home;
    QStringList expectedLines;
    bool copy = false;
    if (kind == "language") {
        home.setSetting("language", "klingon");
        expectedLines << "I - Ignoring the stored language \"klingon\" - not one of the program's languages";
    } else if (kind == "geometry") {
        home.setSetting("window_geometry", QByteArray("\x01\xd9\xd0\xcb garbage", 12));
        expectedLines << "I - Ignoring the stored window geometry - it cannot be restored";
    } else {
        // A copy of the program with a built-in folder of its own, and the family's secrets beside it.
        copy = true;
        QString const resources = fwup::Platform::resourceDirectory(home.path("bin"));
        QString const folder = resources + "/firmware";
        QVERIFY(QDir().mkpath(home.path("bin")) && QDir().mkpath(folder + "/sub/deeper"));
        QVERIFY(QFile::copy(qEnvironmentVariable("TUU_SOURCE_DIR") + "/config/provisioning.dev.json",
                            resources + "/provisioning.json"));
        QVERIFY(QFile::copy(qEnvironmentVariable("TUU_BUILTIN_FIRMWARE_PACKAGE"), folder + "/sub/deeper/orvanel.tvb"));
        QFile notes(folder + "/notes.txt");
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("not a package\n");
        notes.close();
        QFile locked(folder + "/locked.tvb");
        QVERIFY(locked.open(QIODevice::WriteOnly));
        locked.write("TVB");
        locked.close();
        QVERIFY(locked.setPermissions(QFileDevice::Permissions()));
        QVERIFY(QFile::link(folder, folder + "/sub/loop"));
        // Never opened, so it cannot block the start.
        QCOMPARE(::mkfifo(QFile::encodeName(folder + "/pipe").constData(), 0600), 0);
        // Each with the loader's reason.
        QString const tooShort = " (File not large enough to hold main header)";
        expectedLines << "I - No firmware found in built-in file \"" + folder + "/notes.txt\"" + tooShort
                      << "I - Skipping built-in firmware entry \"" + folder + "/sub/loop\" - not a regular file";
        // Root reads any file, and finds no firmware in it.
        expectedLines << (::geteuid() == 0 ? "I - No firmware found in built-in file \"" + folder + "/locked.tvb\"" + tooShort
                                           : "I - Skipping unreadable built-in firmware file \"" + folder + "/locked.tvb\"");
    }

    QProcess process;
    QVERIFY(start(process, home, {}, copy));
    auto const logged = [&] {
        QByteArray const log = read_file(home.logFile(0));
        for (QString const &line : qAsConst(expectedLines)) {
            if (!log.contains("] " + line.toUtf8() + "\n"))
                return false;
        }
        // Started as it always does: the window exists and has its language.
        return home.setting("language").isValid();
    };
    QVERIFY2(runUntil(process, logged), qPrintable(story(process) + "\nlog:\n" + QString::fromLatin1(read_file(home.logFile(0)))));
    QByteArray const log = read_file(home.logFile(0));
    QVERIFY2(!log.contains("] C - ") && !log.contains("] F - "), log.constData());
    if (kind == "builtin") {
        // The package below the junk reached the catalogue.
        QByteArray const manifest = read_file(home.dataDirectory() + "/catalog/firmware_file_catalog.json");
        QVERIFY2(manifest.contains("3.1.3"), manifest.constData());
    }
}

// A manifest cut short beside a stored package: the program reads the package again when it opens
// its catalogue, with the parsers of the registered family, and lists it once more.
void TestAssembledProgram::storedPackageOfALostManifestIsListedAgain()
{
    ProgramHome home;
    QString const catalog = home.dataDirectory() + "/catalog";
    QByteArray const package = read_file(qEnvironmentVariable("TUU_BUILTIN_FIRMWARE_PACKAGE"));
    QVERIFY(!package.isEmpty());
    QString const name = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex());
    QString const copy = catalog + "/" + name;
    QString const manifestPath = catalog + "/firmware_file_catalog.json";
    QVERIFY(QDir().mkpath(catalog) && write_file(copy, package));
    QVERIFY(write_file(manifestPath, "{\"orvanel600\": [{\"detectorVersion\": "));

    QByteArray const line =
        "] I - Stored firmware copy \"" + copy.toUtf8() + "\" was not in the manifest; offering its 2 records again\n";
    QProcess process;
    QVERIFY(start(process, home));
    auto const listed = [&] { return read_file(home.logFile(0)).contains(line) && home.setting("language").isValid(); };
    QVERIFY2(runUntil(process, listed), qPrintable(story(process) + "\nlog:\n" + QString::fromLatin1(read_file(home.logFile(0)))));
    QJsonObject const manifest = QJsonDocument::fromJson(read_file(manifestPath)).object();
    for (QString const key : {"orvanel600", "orvanel800"}) {
        QJsonArray const entries = manifest.value(key).toArray();
        QVERIFY2(entries.size() == 1 && entries.at(0).toObject().value("firmwareMd5Checksum").toString() == name,
                 qPrintable(QString::fromLatin1(read_file(manifestPath))));
    }
    QVERIFY(QFileInfo::exists(manifestPath + ".unreadable-1"));
}

QTEST_GUILESS_MAIN(TestAssembledProgram)
#include "tst_assembled_program.moc"

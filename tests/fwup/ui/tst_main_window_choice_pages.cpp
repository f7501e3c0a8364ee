// The four firmware choice pages of the main window on a real update state machine and catalogue:
// which page a detector and its known firmware lead to, the version and warning texts, the
// readiness texts, and the restore list with its Go and Cancel controls.
#include "fwup/ui/firmware_version_texts.h"
#include "window_rig.h"

#include <memory>

namespace {

// "detector[/pod[/gpr]]"
struct Versions
{
    // A part that the row's text leaves out is parsed from an empty string, so "2.1.12" sets the
    // detector and leaves pod and GPR at whatever version_from_string() gives for no text.
    fwup::Version detector;
    fwup::Version pod;
    fwup::Version gpr;
};

Versions versions(QString const &text)
{
    // value() returns an empty string past the end of the list where at() would assert, so texts
    // with one, two or three parts share this path.
    QStringList const parts = text.split('/');
    return {fwup::version_from_string(parts.value(0)), fwup::version_from_string(parts.value(1)),
            fwup::version_from_string(parts.value(2))};
}

// Builds the detector that a row describes. Hardware numbers are given apart from the versions
// because the pages treat "pod hardware present" and "pod version known" as separate facts, and
// several rows set one without the other.
fwup::DetectorIdentity identity(int type, QString const &installed, int podHardware, int gprHardware)
{
    // The leading :: is needed: the local variable is already in scope in its own initialiser and
    // would hide the helper function of the same name.
    fwup::DetectorIdentity unit = ::unit(fwup::DetectorType(type));
    Versions const v = versions(installed);
    unit.softwareVersion = v.detector;
    unit.podSoftwareVersion = v.pod;
    unit.gprSoftwareVersion = v.gpr;
    // The narrowing keeps 0 to 255; a larger number in a row would wrap, 256 becoming 0.
    unit.podHardwareVersion = quint8(podHardware);
    unit.gprHardwareVersion = quint8(gprHardware);
    return unit;
}

// These patterns keep their %1 unfilled. The redraw test looks a translation up by the bare
// pattern and fills in the version afterwards.
QString const currentText = QStringLiteral("Current software version: %1");
QString const newText = QStringLiteral("New software version: %1");
QString const downloadText = QStringLiteral("<b>DOWNLOAD AND INSTALL</b>");
QString const installText = QStringLiteral("<b>INSTALL</b>");
QString const batteryLow = QStringLiteral("Battery Low. Please charge your detector then retry.");
QString const batteryCheckFailed = QStringLiteral("Battery Status Check Failed. Restart the detector then retry.");

} // namespace

class TestMainWindowChoicePages : public QObject
{
    Q_OBJECT

    std::unique_ptr<WindowRig> rig;
    // Replaced by each identify() call. Local and remote firmware take their detector type from
    // it, so it has to be set before either is registered.
    fwup::DetectorIdentity unit;

    // Identifies `detector` with the firmware in `local` on disk and, when `remote` is given, one
    // offered by the update service; the machine then awaits a choice.
    void identify(fwup::DetectorIdentity const &detector, QStringList const &local, QString const &remote = QString(),
                  int downloadSize = 0)
    {
        // The order matters: the detector, the firmware on disk and the service's offer are all in
        // place before the poll lets the machine act on them. Checkers that should affect the
        // outcome must be registered before this call.
        unit = detector;
        rig->plugIn(unit);
        for (QString const &firmware : local) {
            Versions const v = versions(firmware);
            rig->addLocalFor(unit, v.detector, v.pod, v.gpr);
        }
        // An empty `remote` means that there is no update service for this detector, so neither
        // the offer nor the finishing of a search below applies.
        if (!remote.isEmpty()) {
            rig->addRemote(unit.detectorType);
            Versions const v = versions(remote);
            // The offer and its package carry the same three versions. The size is passed through
            // unchanged, so rows can offer zero or negative sizes.
            rig->remote->offer = RemoteOffer{v.detector, v.pod, v.gpr, downloadSize,
                                             package(unit.detectorType, v.detector, v.pod, v.gpr, 3, "remote")};
        }
        // The search result is delivered after this poll, not before it, so the machine meets the
        // offer as an answer that arrives later.
        rig->poll();
        if (!remote.isEmpty())
            rig->remote->finishSearch();
    }

    // `checks` is searched for words, so "detector firmware" registers both checkers and an empty
    // text neither. The registries are global, so this has to run before identify() for the page
    // to be built with the checkers in force.
    void checkSupport(QString const &checks)
    {
        if (checks.contains("detector"))
            fwup::global_detector_version_checker_registry().append(
                QSharedPointer<ScriptedDetectorVersionChecker>::create(1));
        if (checks.contains("firmware"))
            fwup::global_firmware_version_checker_registry().append(
                QSharedPointer<ScriptedFirmwareVersionChecker>::create(1));
    }

    // Registers a checker for KRV3030, so the test must identify that type. The status is cast
    // from a plain int, which lets a row pass a value that has no message of its own. Call it
    // before identify().
    void setReadiness(int status)
    {
        fwup::global_detector_upgrade_status_checker_registry().append(
            QSharedPointer<ScriptedReadinessChecker>::create(
                fwup::KRV3030, fwup::DetectorUpgradeReadinessChecker::ReadinessStatus(status)));
    }

    // Reads the texts in list order, so comparing the result checks the sorting as well as the
    // content.
    QStringList restoreEntries() const
    {
        auto *const list = rig->widget<QComboBox>("restorePageComboBox");
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->itemText(i);
        return texts;
    }

    // Sends a press without a release: the control is a label that acts on the press itself, so no
    // full click is needed.
    void pressGo() { QTest::mousePress(rig->widget("restorePageGoButtonLabel"), Qt::LeftButton); }

private slots:
    // Qt Test calls this before every test function and every data row, so each row starts with
    // its own window and machine.
    void init() { rig = std::make_unique<WindowRig>(); }
    void cleanup()
    {
        // Destroys the rig here and not in the next init(), where the assignment would build the
        // new rig before deleting the old one and two would exist at once.
        rig.reset();
        // The default locale belongs to the whole process. Putting it back here also covers a test
        // that left early, since a failed QCOMPARE returns from the test function but cleanup()
        // still runs.
        QLocale::setDefault(QLocale::c());
    }

    // Each row gives the installed versions and hardware, the known firmware and the registered
    // checks, then what the page should say. Versions go in with slashes and come out with dashes:
    // "2.0.0/1.0.0" is shown as "2.0.0-1.0.0". Rows for the up to date page leave the last three
    // columns empty, since the test stops before them.
    void choicePage_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<int>("podHardware");
        QTest::addColumn<int>("gprHardware");
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<int>("downloadSize");
        QTest::addColumn<QString>("checks");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("current"); // empty: the label is hidden
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("warnings");
        QTest::addColumn<QString>("downloadControl");

        // Held as an int because Qt Test checks each value against the column's declared type, and
        // the "type" column is an int, not the enum.
        int const krv = fwup::KRV3030;
        QString const updates = "pageUpdatesAvailable";
        QString const download = "pageDownloadUpdateAvailable";
        QString const upToDate = "pageDetectorUpToDate";

        QTest::newRow("1.7.5 to 2.1.12 on disk")
            << krv << "1.7.5" << 0 << 0 << QStringList{"2.1.12"} << "" << 0 << "" << updates << "1.7.5" << "2.1.12"
            << "" << "";
        // The older 1.7.5 is also on disk but does not count as an update; the best candidate
        // equals the installed version.
        QTest::newRow("newest on disk is installed")
            << krv << "2.1.12" << 0 << 0 << QStringList{"1.7.5", "2.1.12"} << "" << 0 << "" << upToDate << "2.1.12"
            << "" << "" << "";
        QTest::newRow("installed is newer than all")
            << krv << "3.0.0" << 0 << 0 << QStringList{"2.1.12"} << "" << 0 << "" << upToDate << "3.0.0" << "" << ""
            << "";
        // One newer part is enough to offer the firmware: pod 1.1.0 is above 1.0.0, although
        // detector 1.9.0 is below 2.0.0.
        QTest::newRow("older detector, newer pod")
            << krv << "2.0.0/1.0.0" << 2 << 0 << QStringList{"1.9.0/1.1.0"} << "" << 0 << "" << updates
            << "2.0.0-1.0.0" << "1.9.0-1.1.0" << "" << "";
        // Detector and pod are equal, so GPR 1.0.1 over 1.0.0 alone makes the update. With no pod
        // hardware the zero pod version is left out, and the text has two parts, not three.
        QTest::newRow("newer GPR only")
            << krv << "2.0.0/0.0.0/1.0.0" << 0 << 1 << QStringList{"2.0.0/0.0.0/1.0.1"} << "" << 0 << "" << updates
            << "2.0.0-1.0.0" << "2.0.0-1.0.1" << "" << "";
        // Pod hardware puts the pod into the installed text even at 0.0.0. The offered firmware
        // has no pod version and is shown by its detector version alone.
        QTest::newRow("pod hardware without a pod version")
            << krv << "1.0.0" << 2 << 0 << QStringList{"1.1.0"} << "" << 0 << "" << updates << "1.0.0-0.0.0"
            << "1.1.0" << "" << "";
        QTest::newRow("up to date with pod and GPR")
            << krv << "2.0.0/1.0.0/3.0.0" << 2 << 1 << QStringList{"2.0.0/1.0.0/3.0.0"} << "" << 0 << "" << upToDate
            << "2.0.0-1.0.0-3.0.0" << "" << "" << "";
        // Walks the enum by number, so it relies on PEL to ULVR being in order and on the three
        // ZEMBRA models lying next to each other. At 0.0.0 the current version label is hidden for
        // each type, and the coil warning is expected for those models alone. addRow() formats the
        // type into the row name to keep names distinct.
        for (int type = fwup::PEL; type <= fwup::ULVR; ++type) {
            bool const coil = type >= fwup::ZEMBRA_MODEL_1 && type <= fwup::ZEMBRA_MODEL_3;
            QTest::addRow("0.0.0 on type %d", type) << type << "0.0.0" << 0 << 0 << QStringList{"1.0.0"} << "" << 0
                                                    << "" << updates << "" << "1.0.0" << (coil ? "coil" : "") << "";
        }
        // The same model and version as a coil row above, but with pod hardware: the version label
        // appears and the coil warning does not.
        QTest::newRow("0.0.0 with a pod is a version")
            << int(fwup::ZEMBRA_MODEL_1) << "0.0.0" << 2 << 0 << QStringList{"1.0.0"} << "" << 0 << "" << updates
            << "0.0.0-0.0.0" << "1.0.0" << "" << "";
        // With no firmware known there is nothing to offer. Unlike the update page, this page
        // shows 0.0.0 instead of hiding the label.
        QTest::newRow("0.0.0, up to date page still says so")
            << krv << "0.0.0" << 0 << 0 << QStringList{} << "" << 0 << "" << upToDate << "0.0.0" << "" << "" << "";
        QTest::newRow("detector not supported")
            << krv << "1.0.0" << 0 << 0 << QStringList{"2.0.0"} << "" << 0 << "detector" << updates << "1.0.0"
            << "2.0.0" << "version" << "";
        QTest::newRow("firmware not supported")
            << krv << "1.0.0" << 0 << 0 << QStringList{"2.0.0"} << "" << 0 << "firmware" << updates << "1.0.0"
            << "2.0.0" << "version" << "";
        // Sizes are in decimal megabytes: 3500000 / 1000000 = 3.50.
        QTest::newRow("download of 3500000 bytes")
            << krv << "1.7.5" << 0 << 0 << QStringList{} << "2.1.12" << 3500000 << "" << download << "1.7.5"
            << "2.1.12" << "" << downloadText + " (3.50MB)";
        // 1.8.0 on disk would itself be an update from 1.7.5, but the service's 2.1.12 is newer
        // and decides the page. Its pod version is shown although the detector has no pod
        // hardware.
        QTest::newRow("download of 50 MB")
            << krv << "1.7.5" << 0 << 0 << QStringList{"1.8.0"} << "2.1.12/1.0.0" << 50000000 << "" << download
            << "1.7.5" << "2.1.12-1.0.0" << "" << downloadText + " (50.00MB)";
        // A size of zero or below counts as unknown, and the control then carries no size at all.
        QTest::newRow("download of size 0")
            << krv << "1.7.5" << 0 << 0 << QStringList{} << "2.1.12" << 0 << "" << download << "1.7.5" << "2.1.12"
            << "" << downloadText;
        QTest::newRow("download of size -1")
            << krv << "1.7.5" << 0 << 0 << QStringList{} << "2.1.12" << -1 << "" << download << "1.7.5" << "2.1.12"
            << "" << downloadText;
        // One byte is 0.000001 MB and rounds to 0.00, but the size is still printed because it is
        // above zero.
        QTest::newRow("download to a detector at 0.0.0")
            << int(fwup::ZEMBRA_MODEL_2) << "0.0.0" << 0 << 0 << QStringList{} << "1.0.0" << 1 << "" << download << ""
            << "1.0.0" << "" << downloadText + " (0.00MB)";
        QTest::newRow("download page shows no support warning")
            << krv << "1.0.0" << 0 << 0 << QStringList{} << "2.0.0" << 10 << "detector firmware" << download
            << "1.0.0" << "2.0.0" << "" << downloadText + " (0.00MB)";
        // The firmware on disk wins with 2.0.0 over 1.5.0, so the page offers an install and not a
        // download.
        QTest::newRow("local newer than the service's offer")
            << krv << "1.0.0" << 0 << 0 << QStringList{"2.0.0"} << "1.5.0" << 10 << "" << updates << "1.0.0"
            << "2.0.0" << "" << "";
    }

    void choicePage()
    {
        QFETCH(int, type);
        QFETCH(QString, installed);
        QFETCH(int, podHardware);
        QFETCH(int, gprHardware);
        QFETCH(QStringList, local);
        QFETCH(QString, remote);
        QFETCH(int, downloadSize);
        QFETCH(QString, checks);
        QFETCH(QString, page);
        QFETCH(QString, current);
        QFETCH(QString, offered);
        QFETCH(QString, warnings);
        QFETCH(QString, downloadControl);

        // Set before the page is built, because the download text is formatted with the default
        // locale of that moment.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        checkSupport(checks);
        identify(identity(type, installed, podHardware, gprHardware), local, remote, downloadSize);
        QCOMPARE(rig->page(), page);
        QVERIFY(rig->shown("moreOptionsButtonLabel"));

        // Maps the page to the prefix of its widgets' names. Any other page would fall through to
        // "upToDatePage", which is harmless here because the page has already been compared.
        QString const prefix = page == "pageUpdatesAvailable"          ? "updatesAvailPage"
                               : page == "pageDownloadUpdateAvailable" ? "dlAvailPage"
                                                                       : "upToDatePage";
        QString const currentLabel = prefix + "CurrentVersionLabel";
        // Visibility is compared in both directions, so a label that should be hidden fails the
        // row just as a missing one does.
        QCOMPARE(rig->shown(currentLabel), !current.isEmpty());
        if (!current.isEmpty())
            QCOMPARE(rig->text(currentLabel), currentText.arg(current));
        if (page == "pageDetectorUpToDate")
            return;

        QCOMPARE(rig->text(prefix + "NewVersionLabel"), newText.arg(offered));
        if (page == "pageDownloadUpdateAvailable") {
            QCOMPARE(rig->text("dlAvailPageDlAndInstallButtonLabel"), downloadControl);
            return;
        }
        // Both warnings are checked on each update row, so an empty column asserts that neither is
        // shown.
        QCOMPARE(rig->shown("updatesAvailPageInvalidVersionWarningLabel"), warnings.contains("coil"));
        QCOMPARE(rig->shown("updatesAvailPageVersionWarningLabel"), warnings.contains("version"));
        QVERIFY(rig->shown("updatesAvailPageInstallButton"));
        // No readiness checker is registered in this test, so nothing stands in the way of
        // installing and no reason is shown.
        QVERIFY(!rig->shown("upgradeAvailablePageReadinessStatusLabel"));
    }

    // Decimal megabytes with two decimals in the default locale's way of writing numbers.
    void downloadAndInstallText_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("text");

        QTest::newRow("3 500 000 bytes") << "en_US" << 3500000 << downloadText + " (3.50MB)";
        // 0.999999 MB rounds up to 1.00 at two decimals.
        QTest::newRow("rounded up") << "en_US" << 999999 << downloadText + " (1.00MB)";
        QTest::newRow("one byte") << "en_US" << 1 << downloadText + " (0.00MB)";
        // The largest int gives 2147.483647, cut to two decimals and grouped in thousands as
        // 2,147.48.
        QTest::newRow("largest size, grouped") << "en_US" << 2147483647 << downloadText + " (2,147.48MB)";
        // 1234.56789 MB: German writes a dot between groups and a comma before the decimals, so it
        // becomes 1.234,57.
        QTest::newRow("German") << "de_DE" << 1234567890 << downloadText + " (1.234,57MB)";
        QTest::newRow("French") << "fr_FR" << 3500000 << downloadText + " (3,50MB)";
        QTest::newRow("size 0") << "en_US" << 0 << downloadText;
        QTest::newRow("size -1") << "en_US" << -1 << downloadText;
        // The cast yields -2147483648, the lowest int, which has no positive counterpart; it takes
        // the same path as size 0.
        QTest::newRow("most negative") << "en_US" << int(0x80000000) << downloadText;
    }

    void downloadAndInstallText()
    {
        QFETCH(QString, locale);
        QFETCH(int, size);
        QFETCH(QString, text);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(fwup::download_and_install_text(size), text);
    }

    // Runs the same four statuses against both pages. An empty `says` stands for two expectations
    // at once: the control is shown and the reason is hidden.
    void readiness_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("restorePage");
        QTest::addColumn<QString>("says"); // empty: ready, the control is there

        for (bool restore : {false, true}) {
            char const *const page = restore ? "restore page" : "update page";
            QTest::addRow("%s, ready", page) << 0 << restore << QString();
            QTest::addRow("%s, battery check failed", page) << 1 << restore << batteryCheckFailed;
            QTest::addRow("%s, battery low", page) << 3 << restore << batteryLow;
            // A status without a message of its own does not block: the control stays, just as for
            // status 0.
            QTest::addRow("%s, unknown status", page) << 2 << restore << QString();
        }
    }

    // The control is hidden with the reason shown beside it; when the unit is found again ready,
    // the control is back and the reason gone.
    void readiness()
    {
        QFETCH(int, status);
        QFETCH(bool, restorePage);
        QFETCH(QString, says);

        // The checker has to be there before the detector is identified, so that the first page
        // already reflects its status.
        setReadiness(status);
        // 2.0.0 is an update for the update page, and together with 1.5.0 it gives the restore
        // page something to install, so its Go control is not hidden for want of entries.
        identify(identity(fwup::KRV3030, "1.0.0", 0, 0), {"2.0.0", "1.5.0"});
        if (restorePage)
            rig->window.onMoreOptionsButtonClicked();
        QString const control = restorePage ? "restorePageGoButtonLabel" : "updatesAvailPageInstallButton";
        QString const reason = restorePage ? "restorePageReadinessStatusLabel" : "upgradeAvailablePageReadinessStatusLabel";
        QCOMPARE(rig->page(), QString(restorePage ? "pageRestoreAPreviousVersion" : "pageUpdatesAvailable"));
        QCOMPARE(rig->shown(control), says.isEmpty());
        QCOMPARE(rig->shown(reason), !says.isEmpty());
        if (!says.isEmpty())
            QCOMPARE(rig->text(reason), says);

        // A redraw keeps it so.
        rig->changeLanguage();
        QCOMPARE(rig->shown(control), says.isEmpty());

        // With no checker left, nothing reports a problem and the detector counts as ready. The
        // abort, the new start and the poll then identify it afresh, and the restore page has to
        // be asked for again because a new choice forgets it.
        fwup::global_detector_upgrade_status_checker_registry().clear();
        rig->machine->abortUpdateProcess();
        rig->machine->initiateUpdateProcess();
        rig->poll();
        if (restorePage)
            rig->window.onMoreOptionsButtonClicked();
        QVERIFY(rig->shown(control));
        QVERIFY(!rig->shown(reason));
    }

    // Up to date, then more options: every other known firmware, lowest detector version first,
    // the highest selected; Go installs the selected one.
    void restoreListIsSortedAndEndsSelected()
    {
        // The versions are given out of order. 1.10.0 must follow 1.7.5, which holds when the
        // parts are compared as numbers and fails when they are compared as text. The installed
        // 2.1.12 is dropped from the list.
        identify(identity(fwup::KRV3030, "2.1.12", 0, 0), {"2.0.3", "2.1.12", "1.10.0", "1.7.5"});
        QCOMPARE(rig->page(), QString("pageDetectorUpToDate"));
        QTest::mousePress(rig->widget("moreOptionsButtonLabel"), Qt::LeftButton);

        QCOMPARE(rig->page(), QString("pageRestoreAPreviousVersion"));
        QVERIFY(!rig->shown("moreOptionsButtonLabel"));
        QCOMPARE(restoreEntries(), QStringList({"1.7.5", "1.10.0", "2.0.3"}));
        auto *const list = rig->widget<QComboBox>("restorePageComboBox");
        QCOMPARE(list->currentIndex(), 2);
        auto const data = list->itemData(2);
        // Each entry carries the firmware itself as item data, which is what Go works from; the
        // text is for display.
        QVERIFY(data.canConvert<fwup::AvailableFirmware>());
        QCOMPARE(fwup::version_to_string(data.value<fwup::AvailableFirmware>().detectorVersion), QString("2.0.3"));

        QCOMPARE(rig->text("restorePageCurrentVersionLabel"), currentText.arg("2.1.12"));
        QVERIFY(rig->shown("restorePageCurrentVersionLabel"));
        QVERIFY(rig->shown("labelRestoreAPreviousUpdateVersion"));
        QVERIFY(!rig->shown("labelNoPreviousUpdateVersionsAvailable"));
        QVERIFY(rig->shown("restorePageComboBox"));
        QVERIFY(rig->shown("restorePageGoButtonLabel"));
        QVERIFY(rig->shown("restorePageCancelButton"));
        // The page has two cancel controls: this one is for an empty list, the other for a list
        // with entries, and one of them is shown at a time.
        QVERIFY(!rig->shown("restorePageCancelGoldButton"));
        QVERIFY(!rig->shown("restorePageVersionWarningLabel"));
        QCOMPARE(rig->text("restorePageGoButtonLabel"), installText);

        pressGo();
        QCOMPARE(rig->page(), QString("pageExtracting"));
        // The page changes on the press, but the extractor's call is checked after a further poll
        // of the machine.
        rig->poll();
        QCOMPARE(rig->extractor->calls.size(), 1);
        QCOMPARE(fwup::version_to_string(rig->extractor->calls.first().firmware.detectorVersion), QString("2.0.3"));
    }

    void restoreEntryTexts()
    {
        // An entry is left out when all three parts match the installed ones. "1.0.0/1.0.0"
        // differs in its GPR part and stays, while the full 1.0.0/1.0.0/1.0.0 goes. With a GPR
        // version present, the zero pod of 3.2.0 is written out, so 4.0.1 keeps the third place.
        identify(identity(fwup::KRV3030, "1.0.0/1.0.0/1.0.0", 2, 1),
                 {"3.1.0/1.2.0/4.0.1", "3.0.0/1.2.0", "2.0.0", "3.2.0/0.0.0/4.0.1", "1.0.0/1.0.0/1.0.0",
                  "1.0.0/1.0.0"});
        rig->window.onMoreOptionsButtonClicked();
        QCOMPARE(restoreEntries(),
                 QStringList({"1.0.0-1.0.0", "2.0.0", "3.0.0-1.2.0", "3.1.0-1.2.0-4.0.1", "3.2.0-0.0.0-4.0.1"}));
        QCOMPARE(rig->text("restorePageCurrentVersionLabel"), currentText.arg("1.0.0-1.0.0-1.0.0"));
    }

    // A GPR version counts on the restore page only with GPR hardware beside it.
    void restoreCurrentVersion_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<int>("podHardware");
        QTest::addColumn<int>("gprHardware");
        QTest::addColumn<QString>("choicePage");
        QTest::addColumn<QString>("restorePage"); // empty: hidden

        // The up to date page shows GPR 2.0.0 from the version alone, while the restore page drops
        // it for lack of hardware.
        QTest::newRow("GPR version without GPR hardware") << "1.0.0/0.0.0/2.0.0" << 0 << 0 << "1.0.0-2.0.0" << "1.0.0";
        QTest::newRow("GPR version and hardware") << "1.0.0/0.0.0/2.0.0" << 0 << 1 << "1.0.0-2.0.0" << "1.0.0-2.0.0";
        QTest::newRow("nothing installed") << "0.0.0" << 0 << 0 << "0.0.0" << "";
        // Something is installed here, so the label stays visible although the text left after
        // dropping the GPR part is just 0.0.0. With nothing installed, as in the row above, it is
        // hidden.
        QTest::newRow("only a GPR version") << "0.0.0/0.0.0/2.0.0" << 0 << 0 << "0.0.0-2.0.0" << "0.0.0";
    }

    void restoreCurrentVersion()
    {
        QFETCH(QString, installed);
        QFETCH(int, podHardware);
        QFETCH(int, gprHardware);
        QFETCH(QString, choicePage);
        QFETCH(QString, restorePage);

        fwup::DetectorIdentity const detector = identity(fwup::KRV3030, installed, podHardware, gprHardware);
        Versions const v = versions(installed);
        // Puts firmware on disk that equals the installed one in each part, so there is nothing
        // newer and the up to date page comes first.
        identify(detector, {QString("%1/%2/%3").arg(fwup::version_to_string(v.detector),
                                                    fwup::version_to_string(v.pod), fwup::version_to_string(v.gpr))});
        QCOMPARE(rig->page(), QString("pageDetectorUpToDate"));
        QCOMPARE(rig->text("upToDatePageCurrentVersionLabel"), currentText.arg(choicePage));
        rig->window.onMoreOptionsButtonClicked();
        QCOMPARE(rig->shown("restorePageCurrentVersionLabel"), !restorePage.isEmpty());
        if (!restorePage.isEmpty())
            QCOMPARE(rig->text("restorePageCurrentVersionLabel"), currentText.arg(restorePage));
    }

    void restoreVersionWarning_data()
    {
        QTest::addColumn<QString>("checks");
        QTest::addColumn<bool>("warning");
        QTest::newRow("all supported") << "" << false;
        QTest::newRow("detector not supported") << "detector" << true;
        QTest::newRow("a firmware not supported") << "firmware" << true;
    }

    void restoreVersionWarning()
    {
        QFETCH(QString, checks);
        QFETCH(bool, warning);
        checkSupport(checks);
        // The newest firmware is the installed one, leaving 1.0.0 as the one entry. The warning is
        // thus tested where no update is on offer.
        identify(identity(fwup::KRV3030, "2.0.0", 0, 0), {"1.0.0", "2.0.0"});
        rig->window.onMoreOptionsButtonClicked();
        QCOMPARE(rig->shown("restorePageVersionWarningLabel"), warning);
    }

    void restoreListOffersDownloadsWithTheirSize()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // 3.0.0 from the service sorts last and is therefore selected first, which is why Go
        // starts with the download text.
        identify(identity(fwup::KRV3030, "1.0.0", 0, 0), {"2.0.0"}, "3.0.0", 3500000);
        QCOMPARE(rig->page(), QString("pageDownloadUpdateAvailable"));
        rig->window.onMoreOptionsButtonClicked();
        QCOMPARE(restoreEntries(), QStringList({"2.0.0", "3.0.0"}));
        QCOMPARE(rig->text("restorePageGoButtonLabel"), downloadText + " (3.50MB)");

        // Changing the selection has to update the Go text by itself; no redraw is asked for.
        rig->widget<QComboBox>("restorePageComboBox")->setCurrentIndex(0);
        QCOMPARE(rig->text("restorePageGoButtonLabel"), installText);
        pressGo();
        // 2.0.0 is on disk, so the machine goes straight to extracting with no download in
        // between.
        QCOMPARE(rig->machine->currentState(), FirmwareUpdateStateMachine::EXTRACTING_FIRMWARE);
    }

    void noPreviousVersions_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("current"); // empty: hidden
        // The one known firmware is the installed one, and leaving it out empties the list.
        QTest::newRow("only the installed one known") << "1.0.0" << currentText.arg("1.0.0");
        QTest::newRow("nothing installed, nothing known") << "0.0.0" << QString();
    }

    void noPreviousVersions()
    {
        QFETCH(QString, installed);
        QFETCH(QString, current);
        identify(identity(fwup::KRV3030, installed, 0, 0), installed == "0.0.0" ? QStringList() : QStringList{installed});
        QCOMPARE(rig->page(), QString("pageDetectorUpToDate"));
        rig->window.onMoreOptionsButtonClicked();

        QCOMPARE(rig->page(), QString("pageRestoreAPreviousVersion"));
        QCOMPARE(rig->shown("restorePageCurrentVersionLabel"), !current.isEmpty());
        if (!current.isEmpty())
            QCOMPARE(rig->text("restorePageCurrentVersionLabel"), current);
        QVERIFY(!rig->shown("labelRestoreAPreviousUpdateVersion"));
        QVERIFY(rig->shown("labelNoPreviousUpdateVersionsAvailable"));
        QVERIFY(!rig->shown("restorePageComboBox"));
        QVERIFY(!rig->shown("restorePageGoButtonLabel"));
        QVERIFY(!rig->shown("restorePageCancelButton"));
        QVERIFY(rig->shown("restorePageCancelGoldButton"));
        QVERIFY(!rig->shown("restorePageVersionWarningLabel"));

        // Cancel returns to the page that opened the restore list, here the up to date page, and
        // not to a fixed one.
        QTest::mouseClick(rig->widget("restorePageCancelGoldButton"), Qt::LeftButton);
        QCOMPARE(rig->page(), QString("pageDetectorUpToDate"));
    }

    // Cancel leaves the restore page for good; a redraw does not bring it back.
    void cancelReturnsToTheChoice()
    {
        identify(identity(fwup::KRV3030, "1.0.0", 0, 0), {"2.0.0", "1.5.0"});
        rig->window.onMoreOptionsButtonClicked();
        QTest::mouseClick(rig->widget("restorePageCancelButton"), Qt::LeftButton);
        QCOMPARE(rig->page(), QString("pageUpdatesAvailable"));
        QVERIFY(rig->shown("moreOptionsButtonLabel"));
        // Forces the page to be chosen again from the stored state, so a restore request that
        // outlived Cancel would show here.
        rig->changeLanguage();
        QCOMPARE(rig->page(), QString("pageUpdatesAvailable"));
    }

    // A redraw keeps the restore page, its list and selection, and describes the selected entry.
    void redrawKeepsTheRestoreList()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        identify(identity(fwup::KRV3030, "1.0.0", 0, 0), {"1.5.0", "2.0.0"}, "3.0.0", 3500000);
        rig->window.onMoreOptionsButtonClicked();
        auto *const list = rig->widget<QComboBox>("restorePageComboBox");
        // Moves off the default last entry, so a redraw that rebuilt the list and selected the
        // highest version again would be noticed.
        list->setCurrentIndex(0);

        // Has to exist before the language change, since that is when the texts are looked up
        // again, and to stay alive until the last comparison.
        MarkingTranslator translator;
        rig->changeLanguage();
        QCOMPARE(rig->page(), QString("pageRestoreAPreviousVersion"));
        QCOMPARE(restoreEntries(), QStringList({"1.5.0", "2.0.0", "3.0.0"}));
        QCOMPARE(list->currentIndex(), 0);
        QCOMPARE(rig->text("restorePageGoButtonLabel"), MarkingTranslator::mark("fwup::MainWindow", installText));
        // The pattern is marked first and filled in second, because the translation is looked up
        // by the text that still contains %1.
        QCOMPARE(rig->text("restorePageCurrentVersionLabel"),
                 MarkingTranslator::mark("fwup::MainWindow", currentText).arg("1.0.0"));

        list->setCurrentIndex(2);
        // The download text is translated in another context than the window's own texts. Its %L1
        // takes the number in the default locale's format: 3.5 with two decimals gives 3.50.
        QCOMPARE(rig->text("restorePageGoButtonLabel"),
                 MarkingTranslator::mark("QCoreApplication", downloadText + " (%L1MB)").arg(3.5, 0, 'f', 2));
    }

    // A new identification shows the choice again, not the restore page asked for before.
    void freshChoiceForgetsTheRestorePage()
    {
        identify(identity(fwup::KRV3030, "1.0.0", 0, 0), {"2.0.0", "1.5.0"});
        rig->window.onMoreOptionsButtonClicked();
        // The abort comes first so that the machine can start over, and the poll then finds the
        // same detector again.
        rig->machine->abortUpdateProcess();
        rig->machine->initiateUpdateProcess();
        rig->poll();
        QCOMPARE(rig->page(), QString("pageUpdatesAvailable"));
    }

    void restoreEntryOfAnotherKind_data()
    {
        // Three kinds of item data that are not an AvailableFirmware: a text that reads like a
        // version, an empty variant, and a bare Version.
        QTest::addColumn<QVariant>("data");
        QTest::newRow("text") << QVariant(QString("2.0.0"));
        QTest::newRow("nothing") << QVariant();
        QTest::newRow("version") << QVariant::fromValue(fwup::Version{2, 0, 0});
    }

    void restoreEntryOfAnotherKind()
    {
        QFETCH(QVariant, data);
        identify(identity(fwup::KRV3030, "1.0.0", 0, 0), {"2.0.0", "1.5.0"});
        rig->window.onMoreOptionsButtonClicked();
        auto *const list = rig->widget<QComboBox>("restorePageComboBox");
        list->setItemData(list->currentIndex(), data);
        // Replacing item data leaves the index as it is, so the combo box sends no index change
        // and the slot is called by hand.
        rig->window.onRestorePageComboBoxIndexChanged(list->currentIndex());
        QCOMPARE(rig->text("restorePageGoButtonLabel"), installText);

        // Clears what was logged so far, so the warning looked for below has to come from pressing
        // Go.
        rig->forget();
        pressGo();
        QVERIFY(rig->logged(QtWarningMsg, "Combo box variant data is not of expected type"));
        // Go does nothing beyond the warning: the machine still waits for a choice and the user
        // stays on the restore page.
        QCOMPARE(rig->machine->currentState(), FirmwareUpdateStateMachine::AWAIT_FIRMWARE_SELECTION);
        QCOMPARE(rig->page(), QString("pageRestoreAPreviousVersion"));

        // -1 is the index a combo box reports when nothing is selected; the text falls back to the
        // plain install one.
        rig->window.onRestorePageComboBoxIndexChanged(-1);
        QCOMPARE(rig->text("restorePageGoButtonLabel"), installText);
    }
};

// Qt Test runs the private slots as tests and calls init(), cleanup() and the _data functions
// around them. The class has Q_OBJECT inside a .cpp file, so moc's output must be included after
// it.
QTEST_MAIN(TestMainWindowChoicePages)
#include "tst_main_window_choice_pages.moc"

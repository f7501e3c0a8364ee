/*
 * Shows one page of a stacked widget for each step of the firmware update and turns clicks and
 * dropped files into requests. A timer polls the state machine; its state changes come back as
 * signals, and showPageForState picks and fills the page, while progress signals only update
 * labels and bars. The same path runs again after a language change, with `fresh` false so that
 * progress and the user's choice survive the redraw. While the machine awaits a choice,
 * chooseUpdatePageToShow decides between the up-to-date, download, install and restore pages,
 * steered by the showRestorePage flag. Files dropped during the search for a detector are checked
 * and offered to the catalogue, with the outcome written to the log.
 */
#include "fwup/ui/main_window.h"

#include "fwup/app/builtin_firmware_scan.h"
#include "fwup/files/log_line.h"
#include "fwup/files/regular_file.h"
#include "fwup/firmware/firmware_catalog.h"
#include "fwup/platform/file_reasons.h"
#include "fwup/ui/about_dialog.h"
#include "fwup/ui/application_style.h"
#include "fwup/ui/branding.h"
#include "fwup/ui/firmware_version_texts.h"
#include "ui_main_window.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>
#include <QVector>

#include <algorithm>

namespace fwup {

namespace {

// Used by the page itself, by the language change and by the end of screenshot mode, so all of
// them build the same sentence. An empty name is allowed and leaves the place before "identified"
// blank.
QString identified_text(QString const &name)
{
    return QCoreApplication::translate("MainWindow", "%1 identified.\n\nChecking for updates...").arg(name);
}

} // namespace

struct MainWindow::Private
{
    struct Language
    {
        QPixmap flag;
        QString nativeName;
        QString code;
    };

    Private(FirmwareUpdateStateMachine &stateMachine, FirmwareCatalog &catalog)
        : stateMachine(stateMachine)
        , catalog(catalog)
    {
        // Ten polls a second. The timer is only set up here; the constructor starts it once the
        // update process has been initiated.
        pollTimer.setInterval(100);
    }

    // Neither the machine nor the catalogue is owned. Both must outlive the window, whose
    // destructor still uses the machine to disconnect from it.
    FirmwareUpdateStateMachine &stateMachine;
    FirmwareCatalog &catalog;
    QTimer pollTimer;
    QVector<Language> languages;
    // Taken from the machine when SEARCHING_FOR_UPDATES is shown and kept afterwards, because the
    // identified text has to be rebuilt after each language change, whatever the state is then.
    QString identifiedName;
    // Set by "more options" and cleared by cancel or by a fresh AWAIT_FIRMWARE_SELECTION. While it
    // is set, the restore page takes the place of the update and up-to-date pages.
    bool showRestorePage = false;
    // While set, a language change fills the pages with sample values on top of the real ones.
    bool screenshotMode = false;
};

MainWindow::MainWindow(FirmwareUpdateStateMachine &stateMachine, FirmwareCatalog &catalog, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::MainWindow)
    , d(new Private(stateMachine, catalog))
{
    connect(&d->pollTimer, &QTimer::timeout, this, [this] { d->stateMachine.poll(); });
    // The fonts come before the widgets and the style sheet, so that a family named by either is
    // already known when it is looked up.
    register_application_fonts();
    ui->setupUi(this);

    ui->restorePageComboBox->view()->setAlternatingRowColors(true);
    setAcceptDrops(true);
    // The flag stays hidden until addTranslatedLanguage brings the first language, since its menu
    // would be empty before that.
    ui->languageLabel->hide();
    ui->languageLabel->setFixedSize(36, 24);
    ui->languageLabel->setScaledContents(true);
    // A QLabel has no clicked signal, so these labels act as buttons through eventFilter, which
    // needs a branch for each label listed here.
    for (QLabel *clickable : {ui->moreOptionsButtonLabel, ui->aboutButtonLabel, ui->dlAvailPageDlAndInstallButtonLabel,
                              ui->restorePageGoButtonLabel, ui->languageLabel})
        clickable->installEventFilter(this);

    // Connected after setupUi, because the slot touches the widgets, and before the process is
    // initiated, so that a state change this brings about is not missed.
    connect(&stateMachine, &FirmwareUpdateStateMachine::stateChanged, this, &MainWindow::onStateMachineStateChanged);
    stateMachine.initiateUpdateProcess();
    d->pollTimer.start();

    // The sheet is set on the root widget, not on the window; changeEvent reads it back from there
    // when the layout direction changes.
    ui->root->setStyleSheet(application_style_sheet());
    qDebug().noquote() << QStringLiteral("Using %1 logo").arg(selected_branding().key);
    ui->mainLogoLabel->setPixmap(QPixmap(selected_branding().logo));

    connect(&stateMachine, &FirmwareUpdateStateMachine::downloadProgress, this, &MainWindow::onDownloadProgress);
    connect(&stateMachine, &FirmwareUpdateStateMachine::installProgress, this, &MainWindow::onInstallProgress);

    // The quit buttons go through close() and so through closeEvent, which can still refuse.
    for (QPushButton *quit : {ui->upToDatePageQuitButton, ui->updatesAvailPageQuitButton, ui->dlAvailPageQuitButton,
                              ui->installCompletePageQuitButton, ui->installFailedQuitButton})
        connect(quit, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->updatesAvailPageInstallButton, &QPushButton::clicked, this,
            [this] { d->stateMachine.selectLatestFirmwareToUpgrade(); });
    connect(ui->installFailedTryAgainButton, &QPushButton::clicked, this,
            [this] { d->stateMachine.initiateUpdateProcess(); });
    // Only one of the two is visible at a time: fillRestoreList shows the gold one when the list
    // is empty and the plain one otherwise.
    for (QPushButton *cancel : {ui->restorePageCancelButton, ui->restorePageCancelGoldButton})
        connect(cancel, &QPushButton::clicked, this, &MainWindow::onRestorePageCancelButtonClicked);
    // In Qt 5 this signal also has a QString overload, so the int version must be picked by hand.
    connect(ui->restorePageComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::onRestorePageComboBoxIndexChanged);
}

MainWindow::~MainWindow()
{
    // The machine outlives the window; nothing it says may reach a window half gone.
    disconnect(&d->stateMachine, nullptr, this, nullptr);
    delete d;
    // Frees only the struct of widget pointers. The widgets are children of the window and are
    // deleted later by the QWidget destructor.
    delete ui;
}

// The order of the calls is the order of the language menu, and a code added twice appears twice.
// The flag on the label itself is set separately, through setLanguageFlagIcon.
void MainWindow::addTranslatedLanguage(QString const &langCode, QString const &nativeName, QPixmap const &flag)
{
    d->languages.append({flag, nativeName, langCode});
    ui->languageLabel->show();
}

void MainWindow::setLanguageFlagIcon(QPixmap const &flag)
{
    ui->languageLabel->setPixmap(flag);
}

void MainWindow::setScreenshotMode(bool on)
{
    // Only the step from on to off redraws anything; switching on, or off a second time, just
    // stores the value.
    bool const ending = d->screenshotMode && !on;
    d->screenshotMode = on;
    if (!ending)
        return;
    // The samples go: the current page shows the workflow again, as after a change of state. Every
    // other page is filled afresh when it is shown.
    ui->labelDetectorIdentifiedCheckingForUpdates->setText(identified_text(d->identifiedName));
    // Shown as fresh, so a restore list is refilled, a download starts again at 0 and an
    // installation shows the busy indicator until the next progress signal.
    showPageForState(d->stateMachine.currentState(), true);
}

bool MainWindow::screenshotMode() const
{
    return d->screenshotMode;
}

QStackedWidget *MainWindow::stackedWidget() const
{
    return ui->stackedWidget;
}

// Turns a press of any mouse button on one of the watched labels into its action. Returning true
// ends the event there; everything else returns false and goes on to the widget as usual.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress)
        return false;
    if (watched == ui->aboutButtonLabel)
        onAboutButtonClicked();
    else if (watched == ui->moreOptionsButtonLabel)
        onMoreOptionsButtonClicked();
    else if (watched == ui->dlAvailPageDlAndInstallButtonLabel)
        onDownloadAndInstallButtonClicked();
    else if (watched == ui->restorePageGoButtonLabel)
        onRestorePageGoButtonClicked();
    else if (watched == ui->languageLabel)
        onLanguageButtonClicked();
    else
        return false;
    return true;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Refuses to close while the installing page is shown, which covers both INSTALLING_FIRMWARE
    // and CONTINUING_INCOMPLETE_UPDATE. The test looks at the page, not at the machine's state.
    if (ui->stackedWidget->currentWidget() == ui->pageInstalling) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

// The window only reads a dropped file: it takes a copy whatever the source proposes, so that a
// source that honours a move never deletes the user's package, and refuses a drag without a copy.
void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (d->stateMachine.currentState() != FirmwareUpdateStateMachine::SEARCHING_FOR_DETECTOR
        || !(event->possibleActions() & Qt::CopyAction))
        return;
    QList<QUrl> const urls = event->mimeData()->urls();
    // One local file among the URLs is enough to accept the drag; dropEvent skips the others one
    // by one.
    if (std::any_of(urls.cbegin(), urls.cend(), [](QUrl const &url) { return url.isLocalFile(); })) {
        // The action is set before a plain accept(), because acceptProposedAction() would put back
        // the source's proposal, which can be a move.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

namespace {

// A file name reaches the window percent-encoded; one whose bytes are not UTF-8 has no path in Qt's terms.
bool name_can_be_read(QUrl const &url)
{
    // Decodes to raw bytes and checks that they survive the trip through QString. "%C3%A9" comes
    // back as the same two bytes and passes; "%E9" turns into the replacement character, comes
    // back as three other bytes and fails.
    QByteArray const name = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return QString::fromUtf8(name).toUtf8() == name;
}

} // namespace

void MainWindow::dropEvent(QDropEvent *event)
{
    QList<QUrl> const urls = event->mimeData()->urls();
    bool taken = false;
    for (QUrl const &url : urls) {
        if (!url.isLocalFile())
            continue;
        if (name_can_be_read(url))
            addDroppedFile(url.toLocalFile());
        else
            qInfo() << "Ignoring dropped" << url.toString(QUrl::FullyEncoded)
                    << "- its name cannot be read (it is not valid UTF-8)";
        // A file with an unreadable name counts as taken too: the drop is acknowledged and the log
        // tells why nothing was added.
        taken = true;
    }
    if (taken && (event->possibleActions() & Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

void MainWindow::addDroppedFile(QString const &path)
{
    // Opening a pipe or a device could block the window for good: only a regular file is opened.
    {
        // The file lives in a block of its own, so it is closed again before the catalogue reads
        // the same path.
        QFile file;
        RegularFile const opened = RegularFile::openForReading(file, path);
        // A folder is recognised by its reason text, not by its status, and is logged like a pipe
        // or a device. Other failures to open get their own message with the reason.
        if (opened.status == RegularFile::Missing || opened.status == RegularFile::Refused
            || opened.reason == FileReasons::folder()) {
            qInfo() << "Ignoring dropped" << path << "- not a regular file";
            return;
        }
        if (opened.status != RegularFile::Opened) {
            qInfo() << "Dropped file" << path << "could not be read:" << qPrintable(opened.reason) << "- nothing added";
            return;
        }
        if (file.size() == 0) {
            qInfo() << "Dropped file" << path << "is empty - nothing added";
            return;
        }
    }
    using Fault = FirmwareFileParser::Fault;
    FirmwareFileOffer const offer = offer_firmware_file_to_catalog(path, d->catalog);
    // The order of the tests matters. `found` counts the records in the file, not those added, so
    // refusals must be ruled out before the last branch reports it as the number added. With 3
    // found and 1 refused, the log names both numbers.
    if (offer.found == 0) {
        char const *const what = offer.fault == Fault::CutShort  ? "is cut short - nothing added"
                                 : offer.fault == Fault::Damaged ? "is damaged - nothing added"
                                                                 : "holds no firmware of a supported detector - nothing added";
        qInfo().noquote() << log_line("Dropped file", path, what) + refusal_text(offer.refusal);
    } else if (offer.refused > 0) {
        qInfo() << "Dropped file" << path << "holds" << offer.found << "firmware records;" << offer.refused
                << "of them could not be added to the catalogue";
    } else if (offer.known) {
        qInfo() << "Dropped file" << path << "is already in the catalogue - nothing added";
    } else {
        qInfo() << "Dropped file" << path << "added" << offer.found << "firmware records to the catalogue";
    }
}

void MainWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) {
        // Rules that depend on the layout direction are matched when the sheet is applied.
        ui->root->setStyleSheet(ui->root->styleSheet());
        return;
    }
    if (event->type() != QEvent::LanguageChange)
        return;
    // Puts back the texts of the form, with their bare placeholders, so every line that carries a
    // value has to be filled again after it.
    ui->retranslateUi(this);
    // Not fresh: the page is only redrawn, and the restore selection and the progress reached stay
    // as they are.
    showPageForState(d->stateMachine.currentState(), false);
    ui->labelDetectorIdentifiedCheckingForUpdates->setText(identified_text(d->identifiedName));
    // The samples must come last, or the redraw above would overwrite them on the current page.
    if (d->screenshotMode) {
        QString const sample = download_and_install_text(3500000);
        ui->dlAvailPageDlAndInstallButtonLabel->setText(sample);
        ui->restorePageGoButtonLabel->setText(sample);
        onDownloadProgress(20);
        onInstallProgress(true, 20);
        fillScreenshotSamples();
    }
}

// The pages that are filled only when the workflow shows them get sample values as well, so that
// no picture shows a bare "%1" or the restore page's two headings on top of each other.
void MainWindow::fillScreenshotSamples()
{
    QString const current = tr("Current software version: %1").arg(QStringLiteral("3.1.2"));
    QString const offered = tr("New software version: %1").arg(QStringLiteral("3.1.3"));
    for (QLabel *label : {ui->upToDatePageCurrentVersionLabel, ui->updatesAvailPageCurrentVersionLabel,
                          ui->dlAvailPageCurrentVersionLabel, ui->restorePageCurrentVersionLabel})
        label->setText(current);
    for (QLabel *label : {ui->updatesAvailPageNewVersionLabel, ui->dlAvailPageNewVersionLabel})
        label->setText(offered);
    // A detector that was really identified keeps its name; the sample only stands in for an empty
    // one.
    if (d->identifiedName.isEmpty())
        ui->labelDetectorIdentifiedCheckingForUpdates->setText(identified_text(QStringLiteral("ORVANEL 600")));
    // The restore page has one heading for a filled list and one for an empty list. Hiding the
    // second leaves the first; fillRestoreList sets both again.
    ui->labelNoPreviousUpdateVersionsAvailable->hide();
}

void MainWindow::onAboutButtonClicked()
{
    AboutDialog dialog(this);
    // A title worded whole, beside the program's name: not every language can put that name, as
    // it stands, behind its word for "About".
    dialog.setWindowTitle(QCoreApplication::translate("Application Name", "About Tavrion Update Utility"));
    // exec() runs its own event loop, so polling goes on and the page behind the dialog can change
    // while it is open.
    dialog.exec();
}

void MainWindow::onMoreOptionsButtonClicked()
{
    // The flag must be set before the choice is made, since chooseUpdatePageToShow reads it first.
    // Passing fresh then builds the restore list anew.
    d->showRestorePage = true;
    chooseUpdatePageToShow(true);
}

void MainWindow::onDownloadAndInstallButtonClicked()
{
    d->stateMachine.selectLatestFirmwareToUpgrade();
}

void MainWindow::onRestorePageCancelButtonClicked()
{
    // With the flag cleared, the versions are compared again and the page that fits them comes
    // back, whichever one the user came from.
    d->showRestorePage = false;
    chooseUpdatePageToShow(true);
}

void MainWindow::onLanguageButtonClicked()
{
    QMenu menu(ui->root);
    for (Private::Language const &language : qAsConst(d->languages))
        menu.addAction(QIcon(language.flag), language.nativeName)->setData(language.code);
    // Beside the flag, on the side away from the window's edge. The point given is the menu's
    // top-left corner in both directions: Qt opens a right-to-left menu leftwards only when the
    // pointer happens to be next to that point.
    QLabel const *const label = ui->languageLabel;
    // Applies the style sheet to the menu now; otherwise sizeHint() below could give the width of
    // an unstyled menu.
    menu.ensurePolished();
    // With a label 36 wide and a menu 120 wide, the corner lies at x = 36 left to right and at x =
    // -120 right to left, where the menu's right edge meets the label's left edge.
    QPoint const corner(label->isRightToLeft() ? -menu.sizeHint().width() : label->width(), 0);
    // Null when the menu is dismissed. The window does not switch the language itself: it emits
    // the code, and its texts change when the LanguageChange event arrives.
    if (QAction const *const chosen = menu.exec(label->mapToGlobal(corner)))
        emit languageChangeRequested(chosen->data().toString());
}

void MainWindow::onStateMachineStateChanged(FirmwareUpdateStateMachine::State state)
{
    qDebug() << "Entered state:" << qPrintable(FirmwareUpdateStateMachine::stateDisplayName(state));
    showPageForState(state, true);
}

// `fresh` is true when the state has just been entered or the page must start over, and false when
// the same state is only redrawn in another language. It decides whether progress, the restore
// list and the restore flag are reset or kept.
void MainWindow::showPageForState(FirmwareUpdateStateMachine::State state, bool fresh)
{
    switch (state) {
    case FirmwareUpdateStateMachine::SEARCHING_FOR_DETECTOR:
        showConnectADetectorPage();
        break;
    case FirmwareUpdateStateMachine::MULTIPLE_DETECTORS_FOUND:
        showMultipleDetectorsFoundPage();
        break;
    case FirmwareUpdateStateMachine::SEARCHING_FOR_UPDATES:
        d->identifiedName = d->stateMachine.currentIdentity().name;
        showDetectorIdentifiedPage(d->identifiedName);
        break;
    case FirmwareUpdateStateMachine::NO_UPDATES_AVAILABLE:
        showDetectorUpToDatePage(fresh);
        break;
    case FirmwareUpdateStateMachine::AWAIT_FIRMWARE_SELECTION:
        // A newly entered choice starts from the update pages; on a redraw the flag stays, so a
        // language change does not throw the user off the restore page.
        if (fresh)
            d->showRestorePage = false;
        chooseUpdatePageToShow(fresh);
        break;
    case FirmwareUpdateStateMachine::DOWNLOADING_FIRMWARE:
        showDownloadingPage(fresh);
        break;
    case FirmwareUpdateStateMachine::EXTRACTING_FIRMWARE:
        showExtractingPage();
        break;
    case FirmwareUpdateStateMachine::INSTALLING_FIRMWARE:
    case FirmwareUpdateStateMachine::CONTINUING_INCOMPLETE_UPDATE:
        showInstallingPage(fresh);
        break;
    case FirmwareUpdateStateMachine::SUCCEEDED:
        showInstallationCompletePage();
        break;
    case FirmwareUpdateStateMachine::FAILED:
        showInstallationFailedPage();
        break;
    // No page belongs to IDLE, so the one shown last stays.
    case FirmwareUpdateStateMachine::IDLE:
    default:
        break;
    }
}

// For pages without "more options". The three pages that offer it set the current widget
// themselves and show the label, because a call to this method would hide it.
void MainWindow::showPage(QWidget *page)
{
    ui->stackedWidget->setCurrentWidget(page);
    ui->moreOptionsButtonLabel->hide();
}

void MainWindow::showConnectADetectorPage()
{
    showPage(ui->pagePleaseConnect);
}

void MainWindow::showMultipleDetectorsFoundPage()
{
    showPage(ui->pageMultiDetected);
}

void MainWindow::showDetectorIdentifiedPage(QString const &name)
{
    ui->labelDetectorIdentifiedCheckingForUpdates->setText(identified_text(name));
    showPage(ui->pageIdentified);
}

void MainWindow::showDownloadingPage(bool fresh)
{
    // A fresh download starts at 0 whatever percentage the machine holds; a redraw asks the
    // machine, because retranslating has wiped the number from the label.
    onDownloadProgress(fresh ? 0 : d->stateMachine.downloadPercent());
    showPage(ui->pageDownloading);
}

void MainWindow::showExtractingPage()
{
    showPage(ui->pageExtracting);
}

void MainWindow::showInstallingPage(bool fresh)
{
    // Starts with the busy indicator, as no percentage is known yet; the first determinate
    // progress signal swaps in the bar.
    if (fresh) {
        ui->installPageProgressContainer->hide();
        ui->installPageActInd->show();
    } else {
        onInstallProgress(d->stateMachine.installDeterminate(), d->stateMachine.installPercent());
    }
    showPage(ui->pageInstalling);
}

void MainWindow::showInstallationCompletePage()
{
    showPage(ui->pageInstallationComplete);
}

void MainWindow::showInstallationFailedPage()
{
    showPage(ui->pageInstallationFailed);
}

void MainWindow::onDownloadProgress(int percent)
{
    ui->downloadPageProgressLabel->setText(tr("Download progress (%1%)").arg(percent));
    ui->downloadPageProgressBar->setValue(percent);
}

void MainWindow::onInstallProgress(bool determinate, int percent)
{
    // The bar with its label and the busy indicator exclude each other, so both branches set both
    // widgets; progress may change from one kind to the other and back.
    if (!determinate) {
        ui->installPageProgressContainer->hide();
        ui->installPageActInd->show();
        return;
    }
    ui->installPageProgressLabel->setText(tr("Installation progress (%1%)").arg(percent));
    ui->installPageProgressBar->setValue(percent);
    ui->installPageProgressContainer->show();
    ui->installPageActInd->hide();
}

void MainWindow::chooseUpdatePageToShow(bool fresh)
{
    DetectorIdentity const &identity = d->stateMachine.currentIdentity();
    if (d->showRestorePage) {
        showRestoreAPreviousUpdateVersionPage(identity, fresh);
        return;
    }
    AvailableFirmware const latest = d->stateMachine.getLatestFirmwareVersion();
    // Each part on its own: an older detector version does not hide a newer pod or GPR version.
    bool const newer = latest.detectorVersion > identity.softwareVersion
                       || latest.podVersion > identity.podSoftwareVersion
                       || latest.gprVersion > identity.gprSoftwareVersion;
    // With 3.1.2 and pod 1.0.4 installed, a latest firmware of 3.1.1 with pod 1.0.5 still counts
    // as newer because of its pod. Equal or lower in all three parts means up to date.
    if (!newer) {
        showDetectorUpToDatePage(fresh);
        return;
    }
    QString const current = installed_version_text(identity);
    QString const offered = firmware_version_text(latest);
    // Firmware that must be downloaded first gets its own page, without the support and readiness
    // checks made below.
    if (latest.needsDownload) {
        showUpdateDownloadAvailablePage(current, offered, latest.downloadSize);
        return;
    }
    bool const supported = d->stateMachine.isDectectorSupported(identity) && d->stateMachine.isFirmwareSupported(latest);
    // A range test on the enumerators: it covers every type valued from the first model to the
    // third, so it depends on their order in the enum.
    bool const coilWarning = identity.detectorType >= ZEMBRA_MODEL_1 && identity.detectorType <= ZEMBRA_MODEL_3;
    showUpdateAvailablePage(current, offered, supported, d->stateMachine.readinessStatus(), coilWarning);
}

void MainWindow::showDetectorUpToDatePage(bool fresh)
{
    // Matters when NO_UPDATES_AVAILABLE leads straight here; chooseUpdatePageToShow has already
    // ruled the flag out. `fresh` is used only for the restore page.
    if (d->showRestorePage) {
        showRestoreAPreviousUpdateVersionPage(d->stateMachine.currentIdentity(), fresh);
        return;
    }
    ui->upToDatePageCurrentVersionLabel->setText(
        tr("Current software version: %1").arg(installed_version_text(d->stateMachine.currentIdentity())));
    ui->stackedWidget->setCurrentWidget(ui->pageDetectorUpToDate);
    ui->moreOptionsButtonLabel->show();
}

void MainWindow::showUpdateAvailablePage(QString const &currentVersion, QString const &newVersion, bool supported,
                                         ReadinessStatus const &readiness, bool showInvalidVersionWarning)
{
    // A detector without a usable version (a coil missing, flat batteries) reports 0.0.0.
    bool const versionKnown = currentVersion != QLatin1String("0.0.0");
    ui->updatesAvailPageCurrentVersionLabel->setText(tr("Current software version: %1").arg(currentVersion));
    ui->updatesAvailPageCurrentVersionLabel->setVisible(versionKnown);
    // The whole text was compared, so a zero detector version followed by a pod part still counts
    // as known. The warning appears only when the version is unknown and the detector type is in
    // the caller's range.
    ui->updatesAvailPageInvalidVersionWarningLabel->setVisible(!versionKnown && showInvalidVersionWarning);
    ui->updatesAvailPageVersionWarningLabel->setVisible(!supported);
    ui->updatesAvailPageNewVersionLabel->setText(tr("New software version: %1").arg(newVersion));
    showReadiness(ui->updatesAvailPageInstallButton, ui->upgradeAvailablePageReadinessStatusLabel, readiness);
    ui->stackedWidget->setCurrentWidget(ui->pageUpdatesAvailable);
    ui->moreOptionsButtonLabel->show();
}

void MainWindow::showUpdateDownloadAvailablePage(QString const &currentVersion, QString const &newVersion,
                                                 int downloadSize)
{
    ui->dlAvailPageCurrentVersionLabel->setText(tr("Current software version: %1").arg(currentVersion));
    ui->dlAvailPageCurrentVersionLabel->setVisible(currentVersion != QLatin1String("0.0.0"));
    ui->dlAvailPageNewVersionLabel->setText(tr("New software version: %1").arg(newVersion));
    ui->dlAvailPageDlAndInstallButtonLabel->setText(download_and_install_text(downloadSize));
    ui->stackedWidget->setCurrentWidget(ui->pageDownloadUpdateAvailable);
    ui->moreOptionsButtonLabel->show();
}

void MainWindow::showRestoreAPreviousUpdateVersionPage(DetectorIdentity const &identity, bool fresh)
{
    // One part that is not zero is enough to show the line.
    bool const versionKnown = identity.softwareVersion != Version{} || identity.podSoftwareVersion != Version{}
                              || identity.gprSoftwareVersion != Version{};
    ui->restorePageCurrentVersionLabel->setText(tr("Current software version: %1")
                                                    .arg(installed_version_text(identity,
                                                                                InstalledVersionText::RestorePage)));
    ui->restorePageCurrentVersionLabel->setVisible(versionKnown);
    bool const detectorSupported = d->stateMachine.isDectectorSupported(identity);
    // On a redraw the list and its selection are kept: the entries are plain version numbers and
    // need no translation. Only the Go text and the readiness message do, and the index handler
    // rebuilds both.
    if (fresh)
        fillRestoreList(identity, detectorSupported);
    else if (ui->restorePageComboBox->count() > 0)
        onRestorePageComboBoxIndexChanged(ui->restorePageComboBox->currentIndex());
    showPage(ui->pageRestoreAPreviousVersion);
}

// Every known firmware but the installed combination, lowest detector version first, the highest
// selected.
void MainWindow::fillRestoreList(DetectorIdentity const &identity, bool detectorSupported)
{
    QVector<AvailableFirmware> firmware = d->stateMachine.getFirmwareList();
    // The stable sort keeps entries with the same detector version in the order in which the
    // machine listed them.
    std::stable_sort(firmware.begin(), firmware.end(), [](AvailableFirmware const &a, AvailableFirmware const &b) {
        return a.detectorVersion < b.detectorVersion;
    });

    QComboBox *const list = ui->restorePageComboBox;
    // The Go control follows the selection once the list is complete, not while it is built.
    QSignalBlocker const quiet(list);
    list->clear();
    bool allSupported = true;
    for (AvailableFirmware const &entry : qAsConst(firmware)) {
        // All three parts must match to be left out; the same detector version with another pod or
        // GPR version stays in the list.
        if (entry.detectorVersion == identity.softwareVersion && entry.podVersion == identity.podSoftwareVersion
            && entry.gprVersion == identity.gprSoftwareVersion)
            continue;
        // The record travels inside the item as a QVariant; the index handler and the Go control
        // read it back from there, so no second list has to be kept in step.
        list->addItem(restore_entry_text(entry), QVariant::fromValue(entry));
        allSupported = allSupported && d->stateMachine.isFirmwareSupported(entry);
    }

    bool const any = list->count() > 0;
    ui->labelRestoreAPreviousUpdateVersion->setVisible(any);
    ui->labelNoPreviousUpdateVersionsAvailable->setVisible(!any);
    list->setVisible(any);
    ui->restorePageGoButtonLabel->setVisible(any);
    ui->restorePageCancelButton->setVisible(any);
    ui->restorePageCancelGoldButton->setVisible(!any);
    // One warning for the whole list: a single unsupported entry, or an unsupported detector, is
    // enough to show it.
    ui->restorePageVersionWarningLabel->setVisible(any && !(allSupported && detectorSupported));
    if (!any)
        return;
    list->setCurrentIndex(list->count() - 1);
    // Called by hand because the combo box's signals are still blocked here. With 4 entries, index
    // 3 is selected and its text and readiness are set.
    onRestorePageComboBoxIndexChanged(list->currentIndex());
}

void MainWindow::onRestorePageComboBoxIndexChanged(int index)
{
    AvailableFirmware const firmware = ui->restorePageComboBox->itemData(index).value<AvailableFirmware>();
    ui->restorePageGoButtonLabel->setText(firmware.needsDownload ? download_and_install_text(firmware.downloadSize)
                                                                 : tr("<b>INSTALL</b>"));
    // Readiness is checked here for every entry, including one that must be downloaded first. It
    // is read again at each change of selection, not while the page just stands.
    showReadiness(ui->restorePageGoButtonLabel, ui->restorePageReadinessStatusLabel,
                  d->stateMachine.readinessStatus());
}

void MainWindow::onRestorePageGoButtonClicked()
{
    QVariant const data = ui->restorePageComboBox->currentData();
    // With nothing selected the combo box returns an invalid QVariant, which cannot be converted,
    // so the click ends here.
    if (!data.canConvert<AvailableFirmware>()) {
        qWarning() << "Combo box variant data is not of expected type";
        return;
    }
    AvailableFirmware const firmware = data.value<AvailableFirmware>();
    // The choice is passed on as its three versions, not as the record.
    d->stateMachine.selectFirmwareToUpgrade(firmware.detectorVersion, firmware.podVersion, firmware.gprVersion);
}

// A unit that is not ready keeps its install control hidden and says why; a ready one gets it back.
void MainWindow::showReadiness(QWidget *control, QLabel *statusLabel, ReadinessStatus readiness)
{
    switch (readiness) {
    case DetectorUpgradeReadinessChecker::BATTERY_LOW:
        statusLabel->setText(tr("Battery Low. Please charge your detector then retry."));
        break;
    case DetectorUpgradeReadinessChecker::BATTERY_STATUS_CHECK_FAILED:
        statusLabel->setText(tr("Battery Status Check Failed. Restart the detector then retry."));
        break;
    // Every value other than the two battery cases counts as ready, so a new reason to hold back
    // needs its own case above. The control must be shown explicitly, since an earlier call may
    // have hidden it.
    default:
        statusLabel->hide();
        control->show();
        return;
    }
    statusLabel->show();
    control->hide();
}

} // namespace fwup

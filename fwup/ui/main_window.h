#pragma once

#include "fwup/app/firmware_update_state_machine.h"
#include "fwup/device/records/detector_identity.h"
#include "fwup/firmware/detector_upgrade_readiness_checker.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;
class QStackedWidget;

namespace Ui {
class MainWindow;
}

namespace fwup {

class FirmwareCatalog;

// The program's only window. Shows the page of each state of the update workflow, ticks the state
// machine every 100 ms, turns the user's clicks into calls on it and feeds dropped firmware files
// to the catalogue. It decides nothing about firmware: what exists and what is newest it asks the
// machine. The machine and the catalogue are the caller's and must outlive the window. GUI thread.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    using State = FirmwareUpdateStateMachine::State;
    using AvailableFirmware = FirmwareUpdateStateMachine::AvailableFirmware;
    using ReadinessStatus = DetectorUpgradeReadinessChecker::ReadinessStatus;

    // Starts the workflow: the machine leaves IDLE to search for a detector.
    MainWindow(FirmwareUpdateStateMachine &stateMachine, FirmwareCatalog &catalog, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The language menu offers the languages in the order they were added.
    void addTranslatedLanguage(QString const &langCode, QString const &nativeName, QPixmap const &flag);
    void setLanguageFlagIcon(QPixmap const &flag);
    // While on, every language change fills the screens with sample values; turning it off shows
    // the workflow's own values again.
    void setScreenshotMode(bool on);
    bool screenshotMode() const;

    // The twelve pages, in the order the screenshots number them.
    QStackedWidget *stackedWidget() const;

    void onStateMachineStateChanged(fwup::FirmwareUpdateStateMachine::State state);
    void onDownloadProgress(int percent);
    void onInstallProgress(bool determinate, int percent);
    void onRestorePageComboBoxIndexChanged(int index);

    // `fresh` for a state change, false for a redraw after a language change.
    void showPageForState(fwup::FirmwareUpdateStateMachine::State state, bool fresh);
    void showConnectADetectorPage();
    void showMultipleDetectorsFoundPage();
    void showDetectorIdentifiedPage(QString const &name);
    void showDownloadingPage(bool fresh);
    void showExtractingPage();
    void showInstallingPage(bool fresh);
    void showInstallationCompletePage();
    void showInstallationFailedPage();

    void chooseUpdatePageToShow(bool fresh);
    void showDetectorUpToDatePage(bool fresh);
    void showUpdateAvailablePage(QString const &currentVersion, QString const &newVersion, bool supported,
                                 ReadinessStatus const &readiness, bool showInvalidVersionWarning);
    void showUpdateDownloadAvailablePage(QString const &currentVersion, QString const &newVersion,
                                         int downloadSize);
    void showRestoreAPreviousUpdateVersionPage(DetectorIdentity const &identity, bool fresh);

    void onAboutButtonClicked();
    void onMoreOptionsButtonClicked();
    void onDownloadAndInstallButtonClicked();
    void onRestorePageGoButtonClicked();
    void onRestorePageCancelButtonClicked();
    void onLanguageButtonClicked();

signals:
    void languageChangeRequested(QString const &langCode);

protected:
    // Presses on the five clickable labels.
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Refused while the installing page is shown.
    void closeEvent(QCloseEvent *event) override;
    // Firmware files are taken only while no detector is connected.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Private;

    void showPage(QWidget *page);
    void showReadiness(QWidget *control, QLabel *statusLabel, ReadinessStatus readiness);
    void fillScreenshotSamples();
    void fillRestoreList(DetectorIdentity const &identity, bool detectorSupported);
    void addDroppedFile(QString const &path);

    Ui::MainWindow *ui;
    Private *d;
};

} // namespace fwup

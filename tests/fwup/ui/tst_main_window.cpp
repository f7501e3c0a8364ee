// The main window on a real update state machine: the page of every state, the progress slots, the
// close refusal while installing, the clickable labels and buttons, the language menu and the
// redraw after a language change.
#include "fwup/ui/application_style.h"
#include "fwup/ui/branding.h"
#include "window_rig.h"
#include "tests/support/hang_guard.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QDialog>
#include <QFontDatabase>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Set application-wide in initTestCase. The About dialog test expects a title containing these
// same words, spelled out there, so the two texts have to agree.
char const *const displayName = "Tavrion Update Utility";

// Runs `action` and closes the first modal dialog or popup menu it opens (`look` sees it first);
// the class name of what opened, empty when nothing did.
QString whatOpens(std::function<void()> const &action, std::function<void(QWidget *)> const &look = {})
{
    // These locals are captured by reference in the timer callback below, so the function must not
    // return before that callback has run.
    QString opened;
    bool checked = false;
    // Queued before the action because a modal dialog or menu may run its own event loop inside
    // the action and not return until it is closed. The zero timer then fires in that nested loop,
    // which is where the open window can be inspected and closed. Starting the timer after the
    // action would leave such a call blocked.
    QTimer::singleShot(0, [&] {
        QWidget *const shown = QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                                   : QApplication::activePopupWidget();
        if (shown) {
            opened = QString::fromLatin1(shown->metaObject()->className());
            if (look)
                look(shown);
            // The look callback may already have closed the window, as a click on a menu entry
            // does, so it is closed here only while still visible.
            if (shown->isVisible())
                shown->close();
        }
        checked = true;
    });
    action();
    // An action that opens nothing, or returns at once, has not let the timer fire yet. Spinning
    // until it has gives the callback its turn to look and keeps it from touching locals that are
    // gone.
    while (!checked)
        QCoreApplication::processEvents();
    return opened;
}

void sendMouse(QWidget *target, QEvent::Type type)
{
    // The event goes straight to the widget, so it needs neither a visible window nor the real
    // pointer. Local and global positions describe the same point, the middle of the widget.
    QPoint const inside = target->rect().center();
    // Qt reports the buttons held after the event: a release no longer includes the left button,
    // while press, double-click and move still do.
    Qt::MouseButtons const held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, inside, target->mapToGlobal(inside), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

QString stateName(State state)
{
    return FirmwareUpdateStateMachine::stateToString(state);
}

} // namespace

// Qt Test calls init and cleanup around every test function and every data row, so each row starts
// from a fresh rig with its own window and machine. Tests bring the machine to a state through the
// rig, act on the window, and then compare the page, texts and visibility. What outlives a rig,
// such as the layout direction, has to be put back in cleanup.
class TestMainWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<WindowRig> rig;

private slots:
    void initTestCase() { QGuiApplication::setApplicationDisplayName(displayName); }
    void init() { rig = std::make_unique<WindowRig>(); }
    void cleanup()
    {
        // The window goes first, so it is not laid out again when the direction changes. The
        // direction belongs to the application and two tests switch it; restoring it here also
        // covers a test that stopped early at a failed check.
        rig.reset();
        QApplication::setLayoutDirection(Qt::LeftToRight);
    }

    void constructionStartsTheSearch()
    {
        QCOMPARE(rig->machine->currentState(), FirmwareUpdateStateMachine::SEARCHING_FOR_DETECTOR);
        QCOMPARE(rig->page(), QString("pagePleaseConnect"));
        QVERIFY(!rig->shown("moreOptionsButtonLabel"));

        QVERIFY(QFontDatabase().families().contains("PT Sans"));
        QVERIFY(QFontDatabase().families().contains("PT Mono"));
        // The sheet sits on the root widget and the window's own stays empty. The language menu is
        // a child of root and gets its font size from this sheet, which languageMenu checks.
        QString const sheet = rig->widget("root")->styleSheet();
        QVERIFY(!sheet.isEmpty());
        QCOMPARE(sheet, fwup::application_style_sheet());
        QVERIFY(rig->window.styleSheet().isEmpty());

        QVERIFY(rig->logged(QtDebugMsg, "Using orvanel logo"));
        QImage const logo = rig->widget<QLabel>("mainLogoLabel")->pixmap(Qt::ReturnByValue).toImage();
        // Images in different formats do not compare equal even when they show the same picture,
        // so the expected logo is converted to the label's format first.
        QCOMPARE(logo, QImage(fwup::selected_branding().logo).convertToFormat(logo.format()));

        auto *const language = rig->widget<QLabel>("languageLabel");
        // The window has not been shown, so isVisible would be false for every child. isHidden
        // asks whether the label itself was hidden.
        QVERIFY(language->isHidden());
        // Equal minimum and maximum sizes fix the label at 36 by 24, and scaled contents make a
        // flag of another size fill it.
        QCOMPARE(language->minimumSize(), QSize(36, 24));
        QCOMPARE(language->maximumSize(), QSize(36, 24));
        QVERIFY(language->hasScaledContents());

        QVERIFY(rig->window.acceptDrops());
        QVERIFY(rig->widget<QComboBox>("restorePageComboBox")->view()->alternatingRowColors());
    }

    // The one test that waits for the window's own timer.
    void pollTimerDrivesTheMachine()
    {
        rig->plugIn();
        rig->addLocal(version(2, 0, 0));
        // The wait runs the event loop and ends as soon as the page matches; the hang guard is
        // just the upper limit.
        QTRY_COMPARE_WITH_TIMEOUT(rig->page(), QString("pageUpdatesAvailable"), kHangGuardMs);
    }

    void pageOfEveryState_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("moreOptions");

        // The state's text doubles as the row name. The last argument defaults to false, so just
        // the two rows that pass true expect the more options label.
        auto row = [](State state, char const *page, bool moreOptions = false) {
            QTest::newRow(qPrintable(stateName(state))) << state << QString(page) << moreOptions;
        };
        row(FirmwareUpdateStateMachine::SEARCHING_FOR_DETECTOR, "pagePleaseConnect");
        row(FirmwareUpdateStateMachine::MULTIPLE_DETECTORS_FOUND, "pageMultiDetected");
        row(FirmwareUpdateStateMachine::SEARCHING_FOR_UPDATES, "pageIdentified");
        row(FirmwareUpdateStateMachine::NO_UPDATES_AVAILABLE, "pageDetectorUpToDate", true);
        row(FirmwareUpdateStateMachine::AWAIT_FIRMWARE_SELECTION, "pageUpdatesAvailable", true);
        row(FirmwareUpdateStateMachine::DOWNLOADING_FIRMWARE, "pageDownloading");
        row(FirmwareUpdateStateMachine::EXTRACTING_FIRMWARE, "pageExtracting");
        row(FirmwareUpdateStateMachine::INSTALLING_FIRMWARE, "pageInstalling");
        row(FirmwareUpdateStateMachine::SUCCEEDED, "pageInstallationComplete");
        row(FirmwareUpdateStateMachine::CONTINUING_INCOMPLETE_UPDATE, "pageInstalling");
        row(FirmwareUpdateStateMachine::FAILED, "pageInstallationFailed");
    }

    // Entered through the machine's state change, then drawn again by a language change from
    // another page.
    void pageOfEveryState()
    {
        QFETCH(State, state);
        QFETCH(QString, page);
        QFETCH(bool, moreOptions);

        rig->reach(state);
        QCOMPARE(rig->page(), page);
        QCOMPARE(rig->shown("moreOptionsButtonLabel"), moreOptions);

        // The window is moved to another page first, otherwise the redraw could do nothing and
        // still pass. The multi-detected row needs a different stand-by page, because switching to
        // its own page would change nothing.
        rig->showPage(page == "pageMultiDetected" ? "pagePleaseConnect" : "pageMultiDetected");
        // Set to the opposite of what is expected, so that the redraw has to put it right.
        rig->widget("moreOptionsButtonLabel")->setVisible(!moreOptions);
        MarkingTranslator translator;
        rig->changeLanguage();
        QCOMPARE(rig->page(), page);
        QCOMPARE(rig->shown("moreOptionsButtonLabel"), moreOptions);
        // Redrawing must read the machine's state without moving it on.
        QCOMPARE(rig->machine->currentState(), state);
    }

    void identifiedPageKeepsTheNameThroughALanguageChange()
    {
        rig->reach(FirmwareUpdateStateMachine::SEARCHING_FOR_UPDATES);
        QString const name = fwup::detector_type_display_name(fwup::KRV3030);
        // With an empty name the text comparisons below would also pass for a page that had lost
        // the name.
        QVERIFY(!name.isEmpty());
        QCOMPARE(rig->text("labelDetectorIdentifiedCheckingForUpdates"),
                 QString("%1 identified.\n\nChecking for updates...").arg(name));

        MarkingTranslator translator;
        rig->changeLanguage();
        // The source text is marked first and the name filled in afterwards, because translation
        // works on the text with its placeholder. The name itself carries no mark.
        QCOMPARE(rig->text("labelDetectorIdentifiedCheckingForUpdates"),
                 MarkingTranslator::mark("MainWindow", "%1 identified.\n\nChecking for updates...").arg(name));

        // Still the name of the unit identified last, after its page has gone.
        rig->remote->finishSearch();
        QCOMPARE(rig->page(), QString("pageUpdatesAvailable"));
        rig->changeLanguage();
        QVERIFY(rig->text("labelDetectorIdentifiedCheckingForUpdates").startsWith("{MainWindow}" + name));
    }

    void statesOutsideTheTableLeaveThePage_data()
    {
        QTest::addColumn<int>("value");
        // These numbers are cast to State and handed to the window directly. They stand for idle
        // and for values above and below the range that has pages.
        QTest::newRow("idle") << 0;
        QTest::newRow("12") << 12;
        QTest::newRow("255") << 255;
        QTest::newRow("-1") << -1;
    }

    void statesOutsideTheTableLeaveThePage()
    {
        QFETCH(int, value);
        rig->reach(FirmwareUpdateStateMachine::AWAIT_FIRMWARE_SELECTION);
        QCOMPARE(rig->page(), QString("pageUpdatesAvailable"));

        // Both ways of drawing are tried, the state change slot and the direct call. The machine
        // itself stays in AWAIT_FIRMWARE_SELECTION, whose page and more options label must
        // survive.
        rig->window.onStateMachineStateChanged(State(value));
        rig->window.showPageForState(State(value), false);
        QCOMPARE(rig->page(), QString("pageUpdatesAvailable"));
        QVERIFY(rig->shown("moreOptionsButtonLabel"));
        // The log text is checked for 12 and 255. Idle is not an invalid state, and for -1 the
        // check is left out.
        if (value > 11)
            QVERIFY(rig->logged(QtDebugMsg, "Entered state: Invalid Firmware Update State"));
    }

    void idleMachineLeavesThePageAsItIs()
    {
        rig->reach(FirmwareUpdateStateMachine::FAILED);
        rig->machine->abortUpdateProcess();
        QCOMPARE(rig->machine->currentState(), FirmwareUpdateStateMachine::IDLE);
        QCOMPARE(rig->page(), QString("pageInstallationFailed"));
        // A redraw in the idle state has no page to choose, so the failure page must stay here
        // too.
        rig->changeLanguage();
        QCOMPARE(rig->page(), QString("pageInstallationFailed"));
    }

    void downloadProgress()
    {
        // A leftover value from before the download: entering the state must reset both label and
        // bar, so 77 may not show up below.
        rig->window.onDownloadProgress(77);
        rig->reach(FirmwareUpdateStateMachine::DOWNLOADING_FIRMWARE);
        auto *const bar = rig->widget<QProgressBar>("downloadPageProgressBar");
        QCOMPARE(rig->text("downloadPageProgressLabel"), QString("Download progress (0%)"));
        QCOMPARE(bar->value(), 0);

        rig->downloader()->progress(42);
        QCOMPARE(rig->text("downloadPageProgressLabel"), QString("Download progress (42%)"));
        QCOMPARE(bar->value(), 42);

        // A redraw shows the last percent again, not 0.
        MarkingTranslator translator;
        rig->changeLanguage();
        // The translation context is part of the expected text. This one is looked up under
        // fwup::MainWindow while the identified text uses MainWindow, so moving a text from one
        // context to the other changes what the tests must expect.
        QCOMPARE(rig->text("downloadPageProgressLabel"),
                 MarkingTranslator::mark("fwup::MainWindow", "Download progress (%1%)").arg(42));
        QCOMPARE(bar->value(), 42);
    }

    void installProgress()
    {
        // A leftover determinate value: entering the installing state must go back to the activity
        // indicator and not show 90.
        rig->window.onInstallProgress(true, 90);
        rig->reach(FirmwareUpdateStateMachine::INSTALLING_FIRMWARE);
        auto *const bar = rig->widget<QProgressBar>("installPageProgressBar");
        // The progress container and the activity indicator exclude each other. This holds when
        // the indicator alone is shown, and the checks after 63 percent expect the reverse.
        auto indicatorOnly = [this] {
            return !rig->shown("installPageProgressContainer") && rig->shown("installPageActInd");
        };
        QVERIFY(indicatorOnly());

        rig->updater->progress(true, 63);
        QVERIFY(rig->shown("installPageProgressContainer"));
        QVERIFY(!rig->shown("installPageActInd"));
        QCOMPARE(rig->text("installPageProgressLabel"), QString("Installation progress (63%)"));
        QCOMPARE(bar->value(), 63);

        MarkingTranslator translator;
        rig->changeLanguage();
        QCOMPARE(rig->text("installPageProgressLabel"),
                 MarkingTranslator::mark("fwup::MainWindow", "Installation progress (%1%)").arg(63));
        QCOMPARE(bar->value(), 63);
        QVERIFY(!indicatorOnly());

        // Not determinate after determinate values: the indicator again, and after a redraw too.
        rig->updater->progress(false, 0);
        QVERIFY(indicatorOnly());
        // A report that is not determinate hides the container but leaves the bar alone, so the
        // bar keeps 63 and the 0 sent along is not used.
        QCOMPARE(bar->value(), 63);
        rig->changeLanguage();
        QVERIFY(indicatorOnly());
    }

    void progressSlotsUpdateWhateverPageIsShown()
    {
        // The slots do not depend on the machine's state. It is still searching for a detector,
        // yet both progress displays take the new values while their pages are not the current
        // one.
        rig->window.onDownloadProgress(15);
        rig->window.onInstallProgress(true, 35);
        QCOMPARE(rig->page(), QString("pagePleaseConnect"));
        QCOMPARE(rig->text("downloadPageProgressLabel"), QString("Download progress (15%)"));
        QCOMPARE(rig->widget<QProgressBar>("installPageProgressBar")->value(), 35);
        QVERIFY(rig->shown("installPageProgressContainer"));
    }

    void closeIsRefusedOnlyWhileInstalling_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("closes");
        // Walks the enum by value, so it relies on the states from SEARCHING_FOR_DETECTOR to
        // FAILED being contiguous. A state added between them gets a row by itself and is expected
        // to allow closing unless it is named below.
        for (int value = FirmwareUpdateStateMachine::SEARCHING_FOR_DETECTOR; value <= FirmwareUpdateStateMachine::FAILED;
             ++value) {
            State const state = State(value);
            bool const installing = state == FirmwareUpdateStateMachine::INSTALLING_FIRMWARE
                                    || state == FirmwareUpdateStateMachine::CONTINUING_INCOMPLETE_UPDATE;
            QTest::newRow(qPrintable(stateName(state))) << state << !installing;
        }
    }

    void closeIsRefusedOnlyWhileInstalling()
    {
        QFETCH(State, state);
        QFETCH(bool, closes);
        // The window must be visible first, or the visibility check after close would prove
        // nothing.
        rig->window.show();
        rig->reach(state);
        QCOMPARE(rig->window.close(), closes);
        QCOMPARE(rig->window.isVisible(), !closes);

        // The title bar's close button asks in the same way.
        QCloseEvent request;
        QCoreApplication::sendEvent(&rig->window, &request);
        QCOMPARE(request.isAccepted(), closes);
    }

    void buttons_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("button");
        // Either the word closed or the name of the page that the click must lead to.
        QTest::addColumn<QString>("outcome");

        QTest::newRow("quit, up to date") << "up to date" << "upToDatePageQuitButton" << "closed";
        QTest::newRow("quit, update available") << "local update" << "updatesAvailPageQuitButton" << "closed";
        QTest::newRow("quit, download available") << "remote update" << "dlAvailPageQuitButton" << "closed";
        QTest::newRow("quit, complete") << "succeeded" << "installCompletePageQuitButton" << "closed";
        QTest::newRow("quit, failed") << "failed" << "installFailedQuitButton" << "closed";
        QTest::newRow("install") << "local update" << "updatesAvailPageInstallButton" << "pageExtracting";
        QTest::newRow("try again") << "failed" << "installFailedTryAgainButton" << "pagePleaseConnect";
    }

    void buttons()
    {
        QFETCH(QString, setup);
        QFETCH(QString, button);
        QFETCH(QString, outcome);
        rig->window.show();
        if (setup == "up to date")
            rig->reach(FirmwareUpdateStateMachine::NO_UPDATES_AVAILABLE);
        else if (setup == "local update")
            rig->reach(FirmwareUpdateStateMachine::AWAIT_FIRMWARE_SELECTION);
        else if (setup == "remote update")
            rig->reachOffer();
        else if (setup == "succeeded")
            rig->reach(FirmwareUpdateStateMachine::SUCCEEDED);
        else
            rig->reach(FirmwareUpdateStateMachine::FAILED);

        QTest::mouseClick(rig->widget(button), Qt::LeftButton);
        if (outcome == "closed") {
            QVERIFY(!rig->window.isVisible());
            // Once the window has closed, the page it was on no longer matters.
            return;
        }
        QVERIFY(rig->window.isVisible());
        QCOMPARE(rig->page(), outcome);
    }

    void clickableLabels_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("outcome");

        struct Label
        {
            char const *name;
            // Holds the class name of what a press opens, a page name starting with "page", or an
            // empty string for a label that must not react.
            char const *onPress;
        };
        Label const labels[] = {
            {"aboutButtonLabel", "AboutDialog"},
            {"moreOptionsButtonLabel", "pageRestoreAPreviousVersion"},
            {"dlAvailPageDlAndInstallButtonLabel", "pageDownloading"},
            {"restorePageGoButtonLabel", "pageDownloading"},
            {"languageLabel", "QMenu"},
            {"labelUpdatesAvailableForDetector_2", ""},
            {"tavrionLogoLabel", ""},
        };
        for (Label const &label : labels) {
            QString const name(label.name);
            QTest::addRow("%s press", label.name) << name << int(QEvent::MouseButtonPress) << QString(label.onPress);
            // Only the press acts. Release, double-click and move expect an empty outcome for
            // every label, which makes 28 rows from 7 labels.
            QTest::addRow("%s release", label.name) << name << int(QEvent::MouseButtonRelease) << QString();
            QTest::addRow("%s double-click", label.name) << name << int(QEvent::MouseButtonDblClick) << QString();
            QTest::addRow("%s move", label.name) << name << int(QEvent::MouseMove) << QString();
        }
    }

    // On the download-available page, with the restore list filled where the Go label is asked.
    void clickableLabels()
    {
        QFETCH(QString, label);
        QFETCH(int, type);
        QFETCH(QString, outcome);
        rig->window.addTranslatedLanguage("en", "English", QPixmap(":/lang_flags/en.png"));
        rig->reachOffer();
        if (label == "restorePageGoButtonLabel")
            rig->window.onMoreOptionsButtonClicked();
        // Taken after the step above, which leaves the offer page for the Go label's row.
        QString const pageBefore = rig->page();

        QString const opened = whatOpens([&] { sendMouse(rig->widget(label), QEvent::Type(type)); });
        // The prefix tells the two kinds of outcome apart: a page change must open nothing, and
        // anything else must leave the page as it was.
        if (outcome.startsWith("page")) {
            QCOMPARE(opened, QString());
            QCOMPARE(rig->page(), outcome);
        } else {
            QCOMPARE(opened, outcome);
            QCOMPARE(rig->page(), pageBefore);
        }
    }

    void aboutDialogIsModalAndGoesAfterwards()
    {
        QString title;
        QWidget *parent = nullptr;
        bool modal = false;
        QString const opened = whatOpens([this] { rig->window.onAboutButtonClicked(); },
                                         [&](QWidget *dialog) {
                                             // Copied out while the dialog exists, because it is
                                             // gone once whatOpens returns. The parent is compared
                                             // by address alone.
                                             title = dialog->windowTitle();
                                             parent = dialog->parentWidget();
                                             modal = dialog->isModal();
                                         });
        QCOMPARE(opened, QString("AboutDialog"));
        QCOMPARE(title, QString("About Tavrion Update Utility"));
        QCOMPARE(parent, &rig->window);
        QVERIFY(modal);
        // A dialog that was merely hidden would stay a child of the window, and one more would
        // pile up with each opening.
        QCOMPARE(rig->window.findChildren<QDialog *>().size(), 0);
    }

    void languageMenu()
    {
        QSignalSpy requests(&rig->window, &fwup::MainWindow::languageChangeRequested);
        QStringList const names = {"English", QString::fromUtf8("عربي"), QString::fromUtf8("Français")};
        QStringList const codes = {"en", "ar", "fr"};
        for (int i = 0; i < codes.size(); ++i)
            rig->window.addTranslatedLanguage(codes[i], names[i], QPixmap(":/lang_flags/" + codes[i] + ".png"));
        QVERIFY(rig->shown("languageLabel"));

        QStringList shownNames;
        QStringList data;
        int fontSize = 0;
        QWidget *parent = nullptr;
        // Runs inside whatOpens while the menu is open. A failed QVERIFY here leaves just this
        // lambda; the failure is recorded, but the test goes on to the comparisons below.
        auto pickFrench = [&](QWidget *popup) {
            auto *const menu = qobject_cast<QMenu *>(popup);
            QVERIFY(menu);
            parent = menu->parentWidget();
            fontSize = menu->font().pointSize();
            for (QAction *action : menu->actions()) {
                shownNames << action->text();
                data << action->data().toString();
                QVERIFY(!action->icon().isNull());
            }
            // Entries appear in the order they were added, so index 2 is French. value returns
            // null for a missing entry, which the next check catches, where indexing would be
            // invalid.
            QAction *const french = menu->actions().value(2);
            QVERIFY(french);
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(french).center());
        };
        QCOMPARE(whatOpens([this] { sendMouse(rig->widget("languageLabel"), QEvent::MouseButtonPress); }, pickFrench),
                 QString("QMenu"));
        QCOMPARE(shownNames, names);
        QCOMPARE(data, codes);
        QCOMPARE(parent, rig->widget("root"));
        QCOMPARE(fontSize, 16); // the style sheet's menu rule reaches it
        QCOMPARE(requests.size(), 1);
        // The signal carries the language code stored with the entry, not the name shown in the
        // menu.
        QCOMPARE(requests.first().first().toString(), QString("fr"));

        // Dismissed without a choice: nothing asked.
        QCOMPARE(whatOpens([this] { rig->window.onLanguageButtonClicked(); }), QString("QMenu"));
        // The spy keeps counting over the whole test, so 1 here is still the French request from
        // before.
        QCOMPARE(requests.size(), 1);
    }

    void languageMenuOpensBesideTheFlag_data()
    {
        QTest::addColumn<bool>("rightToLeft");
        // Positions inside the 36 by 24 flag: its middle, then the top corner on the side where
        // the menu opens. A menu placed by the pointer instead of the flag would land differently
        // for the two.
        QTest::addColumn<QPoint>("pointer"); // where the click left the pointer, on the flag

        QTest::newRow("left to right") << false << QPoint(18, 12);
        QTest::newRow("left to right, pointer at the corner") << false << QPoint(35, 0);
        QTest::newRow("right to left") << true << QPoint(18, 12);
        QTest::newRow("right to left, pointer at the corner") << true << QPoint(0, 0);
    }

    // Beside the flag, on the side away from the window's edge, wherever on the flag the click was;
    // only its height may be moved to keep it on the screen. The window is placed so that the
    // screen has room on both sides of the flag.
    void languageMenuOpensBesideTheFlag()
    {
        QFETCH(bool, rightToLeft);
        QFETCH(QPoint, pointer);
        QApplication::setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        rig->window.addTranslatedLanguage("en", "English", QPixmap(":/lang_flags/en.png"));
        auto *const flag = rig->widget<QLabel>("languageLabel");
        auto *const about = rig->widget<QLabel>("aboutButtonLabel");
        rig->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig->window, kHangGuardMs));
        QRect const screen = rig->window.screen()->availableGeometry();
        // Puts the middle of the flag near the middle of the screen. With a screen centre of 960
        // and the flag's middle at 780 in the window, the window goes to x = 180.
        int const flagMiddle = flag->mapTo(&rig->window, flag->rect().center()).x();
        QPoint const place(screen.center().x() - flagMiddle, screen.top());
        rig->window.move(place);
        // The window system may carry out the move later, so the flag and about areas are measured
        // only once the position has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(rig->window.pos(), place, kHangGuardMs);
        QRect const flagArea(flag->mapToGlobal(QPoint(0, 0)), flag->size());
        QRect const aboutArea(about->mapToGlobal(QPoint(0, 0)), about->size());
        QCursor::setPos(flag->mapToGlobal(pointer));

        QRect menuArea;
        whatOpens([this] { rig->window.onLanguageButtonClicked(); },
                  [&menuArea](QWidget *menu) { menuArea = menu->geometry(); });
        // Stays empty if no menu opened, and an empty rectangle would pass the intersection
        // checks.
        QVERIFY(!menuArea.isEmpty());
        if (rightToLeft)
            QCOMPARE(menuArea.right(), flagArea.left() - 1);
        else
            QCOMPARE(menuArea.left(), flagArea.right() + 1);
        QVERIFY(!menuArea.intersects(flagArea));
        QVERIFY(!menuArea.intersects(aboutArea));
    }

    // A right-to-left language mirrors the pages; the restore list's arrow moves to the other end,
    // whole. Its short entry text stays clear of the arrow's end.
    void restoreListArrowFollowsTheLayoutDirection()
    {
        rig->window.show();
        rig->reach(FirmwareUpdateStateMachine::AWAIT_FIRMWARE_SELECTION);
        rig->window.onMoreOptionsButtonClicked();
        auto *const list = rig->widget<QComboBox>("restorePageComboBox");
        // Counts the dark pixels in the outer eighth of the list at one end. For a picture 400
        // wide that is columns 0 to 49 on the left or 350 to 399 on the right.
        auto darkPixelsAtTheEnd = [list](bool left) {
            QImage const picture = list->grab().toImage();
            int const end = picture.width() / 8;
            int count = 0;
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = left ? 0 : picture.width() - end; x < (left ? end : picture.width()); ++x)
                    count += qGray(picture.pixel(x, y)) < 128;
            }
            return count;
        };
        int const arrow = darkPixelsAtTheEnd(false);
        // Makes sure there is an arrow to follow; without it, 0 dark pixels at both ends would
        // count as a match.
        QVERIFY(arrow > 20);

        QApplication::setLayoutDirection(Qt::RightToLeft);
        QCOMPARE(list->layoutDirection(), Qt::RightToLeft);
        // Equality is exact on purpose: a clipped arrow would give fewer dark pixels, and entry
        // text reaching into this end would give more.
        QCOMPARE(darkPixelsAtTheEnd(true), arrow);
    }

    void languageFlag()
    {
        QPixmap const flag(":/lang_flags/fr.png");
        // A flag that failed to load would be a null image, and comparing two null images proves
        // nothing.
        QVERIFY(!flag.isNull());
        rig->window.setLanguageFlagIcon(flag);
        auto *const label = rig->widget<QLabel>("languageLabel");
        QCOMPARE(label->pixmap(Qt::ReturnByValue).toImage(), flag.toImage());
        QCOMPARE(label->size(), QSize(36, 24));
        QVERIFY(label->isHidden()); // until a language is added
    }

    void screenshotModeFillsSampleValues_data()
    {
        QTest::addColumn<bool>("on");
        QTest::newRow("screenshot mode") << true;
        QTest::newRow("normal run") << false;
    }

    void screenshotModeFillsSampleValues()
    {
        QFETCH(bool, on);
        rig->window.setScreenshotMode(on);
        // The mode is set first, since this redraw is what fills in the samples.
        rig->changeLanguage();
        QCOMPARE(rig->page(), QString("pagePleaseConnect"));
        if (!on) {
            // Without the mode the redraw leaves 50MB and 10 percent in place. They differ from
            // the samples of 3.5 and 20, so the two cases cannot be confused.
            QCOMPARE(rig->text("dlAvailPageDlAndInstallButtonLabel"), QString("<b>DOWNLOAD AND INSTALL</b> (50MB)"));
            QCOMPARE(rig->text("downloadPageProgressLabel"), QString("Download progress (10%)"));
            QCOMPARE(rig->text("installPageProgressLabel"), QString("Installation progress (10%)"));
            return;
        }
        // Formatted with the default locale, since the decimal separator depends on it: 3.50 in
        // English, 3,50 in French.
        QString const sample = QString("<b>DOWNLOAD AND INSTALL</b> (%1MB)").arg(QLocale().toString(3.5, 'f', 2));
        QCOMPARE(rig->text("dlAvailPageDlAndInstallButtonLabel"), sample);
        QCOMPARE(rig->text("restorePageGoButtonLabel"), sample);
        QCOMPARE(rig->text("downloadPageProgressLabel"), QString("Download progress (20%)"));
        QCOMPARE(rig->widget<QProgressBar>("downloadPageProgressBar")->value(), 20);
        QCOMPARE(rig->text("installPageProgressLabel"), QString("Installation progress (20%)"));
        QCOMPARE(rig->widget<QProgressBar>("installPageProgressBar")->value(), 20);
        // The sample counts as determinate progress, so the container takes the indicator's place.
        QVERIFY(rig->shown("installPageProgressContainer"));
        QVERIFY(!rig->shown("installPageActInd"));
    }
};

// Supplies main with an application object and runs the private slots. The class has Q_OBJECT
// inside a .cpp file, so its generated moc file must be included after it.
QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"

// The main window's Designer form on a plain widget: its pages, the named widgets that the
// window's behaviour, the style sheet and the translations rely on, and its texts.
#include "ui_main_window.h"

#include <QApplication>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

// Marks every text of the form's translation context, so a test sees which texts were re-applied.
class MarkingTranslator : public QTranslator
{
public:
    // The test builds its expected value with this same function, so "QUIT" has to come back from
    // the form as "[QUIT]".
    static QString mark(QString const &source) { return "[" + source + "]"; }

    // Qt asks an installed translator for each text it looks up. A null string means "not known
    // here", so the lookup goes on and ends at the source text. The disambiguation and the plural
    // number play no part in the mark.
    QString translate(char const *context, char const *sourceText, char const *, int) const override
    {
        if (qstrcmp(context, "MainWindow") != 0)
            return QString();
        return mark(QString::fromUtf8(sourceText));
    }
    // A QTranslator with no catalogue loaded reports itself empty, and Qt then treats installing
    // it as a failure and announces no language change. This one computes its texts, so it has to
    // say that it has some.
    bool isEmpty() const override { return false; }
};

// The %1 is expected unfilled: the form sets the bare pattern.
QString const currentVersion = "Current software version: %1";
QString const newVersion = "New software version: %1";
QString const versionWarning = "<html><img src=':/Warning-19.png'></html> Please use the latest Tavrion Update "
                               "Utility to ensure successful installation";

// QLabel and QAbstractButton share no base class with a text(), so each is tried in turn. Other
// widgets give an empty text, which matches none of the non-empty sources in the table and so
// fails the comparison.
QString text_of(QWidget const *widget)
{
    if (auto const *label = qobject_cast<QLabel const *>(widget))
        return label->text();
    if (auto const *button = qobject_cast<QAbstractButton const *>(widget))
        return button->text();
    return QString();
}

} // namespace

class TestMainWindowForm : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> window;
    // Holds plain pointers to the widgets that setupUi() creates. The widgets themselves are
    // children of `window`, which deletes them.
    std::unique_ptr<Ui::MainWindow> form;

    // Searches the whole tree below the window, not just its direct children. The result is null
    // when no widget has both the name and the type T; with the default T the name alone decides.
    template <typename T = QWidget>
    T *widget(QString const &name) const
    {
        return window->findChild<T *>(name);
    }

private slots:
    // QtTest runs this before every test function and again before every data row, so texts, combo
    // entries or titles changed by one run can't reach the next.
    void init()
    {
        window = std::make_unique<QWidget>();
        form = std::make_unique<Ui::MainWindow>();
        form->setupUi(window.get());
    }

    void cleanup()
    {
        // The form goes first, because its pointers would dangle once the window has deleted the
        // widgets.
        form.reset();
        window.reset();
    }

    void twelvePagesInOrderFirstOneCurrent()
    {
        // The position in this list is the page's index in the stack: "pagePleaseConnect" is 0 and
        // "pageInstallationFailed" is 11. Comparing whole lists also catches a page too many, one
        // too few or two swapped.
        QStringList const expected = {"pagePleaseConnect", "pageMultiDetected", "pageIdentified",
                                      "pageDetectorUpToDate", "pageUpdatesAvailable", "pageDownloadUpdateAvailable",
                                      "pageRestoreAPreviousVersion", "pageDownloading", "pageExtracting",
                                      "pageInstalling", "pageInstallationComplete", "pageInstallationFailed"};
        QStackedWidget *const pages = form->stackedWidget;
        QStringList names;
        for (int i = 0; i < pages->count(); ++i)
            names << pages->widget(i)->objectName();
        QCOMPARE(names, expected);
        QCOMPARE(pages->currentIndex(), 0);
        QCOMPARE(pages->currentWidget(), form->pagePleaseConnect);

        QCOMPARE(window->objectName(), QString("MainWindow"));
        // Equal minimum and maximum sizes fix the window at 960 by 600.
        QCOMPARE(window->minimumSize(), QSize(960, 600));
        QCOMPARE(window->maximumSize(), QSize(960, 600));
        QCOMPARE(window->windowTitle(), QString());
        // The form sets this locale itself, so the result doesn't depend on the language of the
        // machine that runs the test.
        QCOMPARE(window->locale(), QLocale(QLocale::English, QLocale::Australia));
    }

    // Each row becomes one run of namedWidgets(), so a missing widget is reported under its own
    // name and the other rows still run.
    void namedWidgets_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        // Words separated by spaces, which namedWidgets() translates into property values:
        // "minor", "red", "gold", "grey" and "fake". An empty string means that none of these
        // properties is set.
        QTest::addColumn<QString>("style");        // the custom properties the widget carries
        QTest::addColumn<bool>("pointingHand");

        // The values are wrapped in QString because QtTest checks each one against its column's
        // type, and a bare char pointer would not match. With the defaults, row("root", "QFrame")
        // expects no style and no hand cursor.
        auto row = [](char const *name, char const *className, char const *style = "", bool hand = false) {
            QTest::newRow(name) << QString(name) << QString(className) << QString(style) << hand;
        };
        row("root", "QFrame");
        row("mainLogoLabel", "QLabel");
        row("stackedWidget", "QStackedWidget");
        row("tavrionLogoLabel", "QLabel");
        // A plain label that is clicked like a button: it has the hand cursor but none of the
        // button colours.
        row("aboutButtonLabel", "QLabel", "", true);
        row("languageLabel", "QLabel");
        row("moreOptionsButtonLabel", "QLabel", "", true);
        row("labelConnectADetectorToCheckForUpdates", "QLabel");
        row("labelMultipleDetectorsConnected", "QLabel");
        row("labelDetectorIdentifiedCheckingForUpdates", "QLabel");
        // The meta-object reports the class with its namespace, so the name has to be written in
        // full here.
        row("actIndCheckingForUpdates", "fwup::ActivityIndicator");
        row("labelDetectorIsUpToDate", "QLabel");
        row("upToDatePageCurrentVersionLabel", "QLabel", "minor red");
        row("upToDatePageQuitButton", "QPushButton", "gold", true);
        row("labelUpdatesAvailableForDetector", "QLabel");
        row("updatesAvailPageNewVersionLabel", "QLabel", "minor");
        row("updatesAvailPageCurrentVersionLabel", "QLabel", "minor red");
        row("updatesAvailPageInvalidVersionWarningLabel", "QLabel", "minor red");
        row("upgradeAvailablePageReadinessStatusLabel", "QLabel");
        row("updatesAvailPageInstallButton", "QPushButton", "gold", true);
        row("updatesAvailPageQuitButton", "QPushButton", "grey", true);
        row("updatesAvailPageVersionWarningLabel", "QLabel", "minor red");
        row("labelUpdatesAvailableForDetector_2", "QLabel");
        row("dlAvailPageNewVersionLabel", "QLabel", "minor");
        row("dlAvailPageCurrentVersionLabel", "QLabel", "minor red");
        // A label styled as a gold button. "fake" is what tells it apart from a real QPushButton
        // such as the quit button in the next row.
        row("dlAvailPageDlAndInstallButtonLabel", "QLabel", "gold fake", true);
        row("dlAvailPageQuitButton", "QPushButton", "grey", true);
        row("labelNoPreviousUpdateVersionsAvailable", "QLabel");
        row("labelRestoreAPreviousUpdateVersion", "QLabel");
        row("restorePageCurrentVersionLabel", "QLabel", "minor red");
        row("restorePageComboBox", "QComboBox");
        row("restorePageReadinessStatusLabel", "QLabel");
        row("restorePageCancelGoldButton", "QPushButton", "gold", true);
        row("restorePageGoButtonLabel", "QLabel", "gold fake", true);
        row("restorePageCancelButton", "QPushButton", "grey", true);
        row("restorePageVersionWarningLabel", "QLabel", "minor red");
        row("labelDownloading", "QLabel");
        row("downloadPageProgressLabel", "QLabel", "minor");
        row("downloadPageProgressBar", "QProgressBar");
        row("labelPreparingToUpdate", "QLabel");
        row("actIndExtracting", "fwup::ActivityIndicator");
        row("labelInstallingDoNotDisconnect", "QLabel");
        row("installPageProgressContainer", "QWidget");
        row("installPageProgressLabel", "QLabel", "minor");
        row("installPageProgressBar", "QProgressBar");
        row("installPageActInd", "fwup::ActivityIndicator");
        row("labelInstallationComplete", "QLabel");
        row("installCompletePageQuitButton", "QPushButton", "gold", true);
        row("labelInstallationFailed", "QLabel");
        row("labelnstallFailedContactServiceCentre", "QLabel", "minor");
        row("installFailedTryAgainButton", "QPushButton", "gold", true);
        row("installFailedQuitButton", "QPushButton", "grey", true);
    }

    void namedWidgets()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, style);
        QFETCH(bool, pointingHand);

        QWidget *const found = widget(name);
        QVERIFY2(found, qPrintable(name));
        // className() names the most derived class that has a meta-object, so this is stricter
        // than a cast: an fwup::ActivityIndicator would not pass for its base class.
        QCOMPARE(QString(found->metaObject()->className()), className);

        // For "gold fake" the list is {"gold", "fake"}, so the checks below want the background
        // "bileGold", the fake button flag set, no minor text and no colour. An empty style gives
        // an empty list.
        QStringList const wanted = style.split(' ', Qt::SkipEmptyParts);
        // A property that was not set reads as an invalid QVariant, which converts to false or to
        // an empty string. An absent property and one at its default therefore pass alike, here
        // and in the checks below.
        QCOMPARE(found->property("tvswMinorText").toBool(), wanted.contains("minor"));
        QCOMPARE(found->property("tvswColour").toString(), QString(wanted.contains("red") ? "red" : ""));
        QString const background = wanted.contains("gold") ? "bileGold" : wanted.contains("grey") ? "midGrey" : "";
        QCOMPARE(found->property("tvswBgColour").toString(), background);
        QCOMPARE(found->property("tvswFakeButton").toBool(), wanted.contains("fake"));
        // Works both ways: a hand cursor on a widget whose row doesn't ask for one fails too. A
        // widget without a cursor of its own reports its parent's, so a hand set on a page would
        // show up here in its children.
        QCOMPARE(found->cursor().shape() == Qt::PointingHandCursor, pointingHand);
    }

    void pagesHoldTheirWidgetsInTheirLayouts()
    {
        // The restore page's two headings share one cell, only one of them is shown at a time.
        auto *restoreGrid = qobject_cast<QGridLayout *>(form->pageRestoreAPreviousVersion->layout());
        // The cast gives null when the page has no layout or one of another kind, and the lines
        // below use the pointer.
        QVERIFY(restoreGrid);
        QCOMPARE(restoreGrid->objectName(), QString("gridLayout_8"));
        // getItemPosition() fills all four numbers at once; the spans are needed for the call but
        // not compared.
        int row, column, rowSpan, columnSpan;
        restoreGrid->getItemPosition(restoreGrid->indexOf(form->labelNoPreviousUpdateVersionsAvailable), &row, &column,
                                     &rowSpan, &columnSpan);
        // QPoint carries the pair so that one comparison shows both numbers. The column comes
        // first, as x.
        QCOMPARE(QPoint(column, row), QPoint(0, 0));
        restoreGrid->getItemPosition(restoreGrid->indexOf(form->labelRestoreAPreviousUpdateVersion), &row, &column,
                                     &rowSpan, &columnSpan);
        QCOMPARE(QPoint(column, row), QPoint(0, 0));

        // The gold cancel button and the Go label share the middle of the first row.
        QCOMPARE(form->gridLayout_7->indexOf(form->restorePageCancelGoldButton) >= 0, true);
        int goRow, goColumn, cancelRow, cancelColumn;
        form->gridLayout_7->getItemPosition(form->gridLayout_7->indexOf(form->restorePageGoButtonLabel), &goRow,
                                            &goColumn, &rowSpan, &columnSpan);
        form->gridLayout_7->getItemPosition(form->gridLayout_7->indexOf(form->restorePageCancelGoldButton),
                                            &cancelRow, &cancelColumn, &rowSpan, &columnSpan);
        // Column 1, row 0 for both: they overlap, so showing both at once would draw one over the
        // other.
        QCOMPARE(QPoint(goColumn, goRow), QPoint(1, 0));
        QCOMPARE(QPoint(cancelColumn, cancelRow), QPoint(1, 0));

        QCOMPARE(form->installPageProgressContainer->parentWidget(), form->pageInstalling);
        // Bar and label sit inside the container rather than directly on the page, so hiding or
        // showing the container takes both along.
        QCOMPARE(form->installPageProgressBar->parentWidget(), form->installPageProgressContainer);
        QCOMPARE(form->installPageProgressLabel->parentWidget(), form->installPageProgressContainer);
        QVERIFY(!form->downloadPageProgressBar->isTextVisible());
        QVERIFY(!form->installPageProgressBar->isTextVisible());
        QCOMPARE(form->gridLayout_12->columnStretch(1), 90);
        QCOMPARE(form->gridLayout_9->columnStretch(0), 5);
        // family() returns the name that was asked for, not the font Qt found for it, so this
        // holds on a machine without PT Sans as well.
        QCOMPARE(form->dlAvailPageDlAndInstallButtonLabel->font().family(), QString("PT Sans"));
        QCOMPARE(form->dlAvailPageDlAndInstallButtonLabel->font().pointSize(), 20);
        QCOMPARE(form->mainLogoLabel->minimumHeight(), 132);
        // The margin applies on each side. At the minimum height of 132 a label without a frame
        // has 132 - 2 * 25 = 82 pixels left for the logo.
        QCOMPARE(form->mainLogoLabel->margin(), 25);
    }

    // Lists texts that retranslateUi() has to set again. Those it has to leave alone, such as the
    // progress labels, are checked in placeholdersAndPicturesSurviveALanguageChange().
    void textsAreReappliedOnALanguageChange_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("source");

        auto row = [](char const *name, QString const &source) { QTest::newRow(name) << QString(name) << source; };
        row("labelConnectADetectorToCheckForUpdates", "Connect a detector to check for updates");
        row("labelMultipleDetectorsConnected",
            "Multiple detectors connected.\n\nConnect one detector only to check for updates.");
        row("labelDetectorIsUpToDate", "Your detector is up to date.\n");
        // Widgets that share a text still get a row each, since each one is set by its own
        // statement in the form and could be missed on its own.
        for (char const *name : {"upToDatePageCurrentVersionLabel", "updatesAvailPageCurrentVersionLabel",
                                 "dlAvailPageCurrentVersionLabel", "restorePageCurrentVersionLabel"})
            row(name, currentVersion);
        for (char const *name : {"labelUpdatesAvailableForDetector", "labelUpdatesAvailableForDetector_2"})
            row(name, "Updates are available for your detector.");
        for (char const *name : {"updatesAvailPageNewVersionLabel", "dlAvailPageNewVersionLabel"})
            row(name, newVersion);
        row("updatesAvailPageInvalidVersionWarningLabel", "Ensure coil is connected and batteries are charged");
        for (char const *name : {"updatesAvailPageVersionWarningLabel", "restorePageVersionWarningLabel"})
            row(name, versionWarning);
        row("updatesAvailPageInstallButton", "INSTALL");
        for (char const *name : {"upToDatePageQuitButton", "updatesAvailPageQuitButton", "dlAvailPageQuitButton",
                                 "installCompletePageQuitButton", "installFailedQuitButton"})
            row(name, "QUIT");
        row("labelNoPreviousUpdateVersionsAvailable", "No previous update versions available.");
        row("labelRestoreAPreviousUpdateVersion", "Restore a previous update version.");
        for (char const *name : {"restorePageCancelGoldButton", "restorePageCancelButton"})
            row(name, "CANCEL");
        // The tags belong to the source text: text() returns what was set, markup included, not
        // what is drawn.
        row("restorePageGoButtonLabel", "<b>DOWNLOAD AND INSTALL</b>");
        row("labelDownloading", "Downloading...");
        row("labelPreparingToUpdate", "Preparing to install...");
        row("labelInstallingDoNotDisconnect", "Installing...\n\nDo not disconnect or turn off your detector.");
        row("labelInstallationComplete", "Installation complete.\n\nYour detector can now be disconnected.");
        row("labelInstallationFailed", "Installation failed.");
        row("installFailedTryAgainButton", "TRY AGAIN");
    }

    void textsAreReappliedOnALanguageChange()
    {
        QFETCH(QString, name);
        QFETCH(QString, source);
        QWidget *const found = widget(name);
        QVERIFY(found);
        // No translator is installed yet, so the form shows its source texts. This also proves
        // that the mark found below came from the second pass.
        QCOMPARE(text_of(found), source);

        MarkingTranslator translator;
        QCoreApplication::installTranslator(&translator);
        // A plain QWidget doesn't react to the language change that installTranslator() sends, so
        // the texts are re-applied by hand.
        form->retranslateUi(window.get());
        // Removed before the comparison, because a failing QCOMPARE leaves the function at once.
        // The widget keeps the marked text, which is a stored string and not looked up again.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(text_of(found), MarkingTranslator::mark(source));
    }

    void serviceCentreLinkOpensInTheBrowser()
    {
        QLabel *const label = form->labelnstallFailedContactServiceCentre;
        QCOMPARE(label->textFormat(), Qt::RichText);
        // With this set the label hands the link to the desktop by itself; otherwise a click would
        // only emit linkActivated().
        QVERIFY(label->openExternalLinks());
        QString const text = label->text();
        // Only the beginning, the end and the parts of the link that matter are compared, which
        // leaves the rest of the anchor's styling free to change.
        QVERIFY(text.startsWith("The update has not been installed.<br/>\nTry again, or contact a <a "));
        QVERIFY(text.endsWith("</a> for assistance."));
        QVERIFY(text.contains("href=\"https://www.tavrion.example/support\""));
        QVERIFY(text.contains("color:#E1251B"));
        QVERIFY(text.contains(">Tavrion Service Centre</a>"));
    }

    // Texts and pictures that only building the form sets stay as they are when the texts are
    // re-applied, and so does the title that language loading gives the window.
    void placeholdersAndPicturesSurviveALanguageChange()
    {
        QStringList const comboEntries = {"123 453-7-8-8 | July 2018", "123.456.7.66 | Jan 2018 (34 MB)",
                                          "123.456.789 | Dec 2017 (31MB)", "123.4555.14 | July 2018 (40 MB)"};
        // Reads the combo box afresh on each call, so the same lambda serves before and after the
        // re-application.
        auto entries = [this] {
            QStringList texts;
            for (int i = 0; i < form->restorePageComboBox->count(); ++i)
                texts << form->restorePageComboBox->itemText(i);
            return texts;
        };
        QCOMPARE(entries(), comboEntries);

        window->setWindowTitle("Tavrion Update Utility");
        // The samples are replaced by other entries first. If retranslateUi() touched the combo
        // box, the comparison after it would show samples or marks in place of these two versions.
        form->restorePageComboBox->clear();
        form->restorePageComboBox->addItems({"2.1.12", "3.0.1"});
        form->labelDetectorIdentifiedCheckingForUpdates->setText("ORVANEL 800 identified.");
        form->languageLabel->setPixmap(QPixmap(":/lang_flags/en.png"));

        MarkingTranslator translator;
        QCoreApplication::installTranslator(&translator);
        form->retranslateUi(window.get());
        QCoreApplication::removeTranslator(&translator);

        QCOMPARE(window->windowTitle(), QString("Tavrion Update Utility"));
        QCOMPARE(entries(), QStringList({"2.1.12", "3.0.1"}));
        QCOMPARE(form->labelDetectorIdentifiedCheckingForUpdates->text(), QString("ORVANEL 800 identified."));
        // No brackets: this text was not looked up again, although it belongs to the same form.
        QCOMPARE(form->dlAvailPageDlAndInstallButtonLabel->text(), QString("<b>DOWNLOAD AND INSTALL</b> (50MB)"));
        QCOMPARE(form->downloadPageProgressLabel->text(), QString("Download progress (10%)"));
        QCOMPARE(form->installPageProgressLabel->text(), QString("Installation progress (10%)"));
        // The bar's 24 and the label's 10% are separate sample values; neither is computed from
        // the other.
        QCOMPARE(form->downloadPageProgressBar->value(), 24);
        QCOMPARE(form->installPageProgressBar->value(), 24);
        // A label holds either a text or a picture. Setting a text again, even an empty one, would
        // drop the picture and leave a null pixmap here.
        for (QLabel *picture : {form->mainLogoLabel, form->tavrionLogoLabel, form->aboutButtonLabel,
                                form->moreOptionsButtonLabel, form->languageLabel})
            QVERIFY2(!picture->pixmap(Qt::ReturnByValue).isNull(), qPrintable(picture->objectName()));
    }

    void placeholdersAsBuilt()
    {
        QCOMPARE(form->labelDetectorIdentifiedCheckingForUpdates->text(),
                 QString("%1 identified.\n\nChecking for updates..."));
        QCOMPARE(form->languageLabel->text(), QString("asd "));
        QImage const logo = form->mainLogoLabel->pixmap(Qt::ReturnByValue).toImage();
        // QImage counts pictures in different formats as unequal, and a pixmap may store its
        // pixels in another format than the file. Hence the conversion to the label's format
        // first.
        QCOMPARE(logo, QImage(":/TVE-logo.png").convertToFormat(logo.format()));
        for (QLabel *empty : {form->mainLogoLabel, form->tavrionLogoLabel, form->moreOptionsButtonLabel,
                              form->aboutButtonLabel, form->upgradeAvailablePageReadinessStatusLabel,
                              form->restorePageReadinessStatusLabel})
            QCOMPARE(empty->text(), QString());
    }
};

// Creates a QApplication before the tests run; without one no widget can be built.
QTEST_MAIN(TestMainWindowForm)
#include "tst_main_window_form.moc"

// The resource collections as the program sees them: every file is there, uncompressed; the
// branding row, the fonts, the licence texts and what the style sheet's rules do to real widgets.
#include "fwup/ui/application_style.h"
#include "fwup/ui/branding.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QResource>
#include <QTextCodec>
#include <QtTest>

namespace {

// The same red is expected both as the text colour of the red labels and as the fill of the red
// background.
QColor const brandRed(225, 37, 27);
QColor const white(255, 255, 255);

// Colour of the image at the centre of the widget, where the image is a grab of root and root is
// an ancestor of the widget. The widget's own coordinates are mapped to root first: a 120 x 60
// widget at (10, 100) has its centre at (59, 29), which is read at (69, 129). This takes one image
// pixel for each widget coordinate.
QColor pixel_in(QImage const &image, QWidget const *root, QWidget const *widget)
{
    QPoint const centre = widget->mapTo(root, widget->rect().center());
    return image.pixelColor(centre);
}

} // namespace

// Qt Test calls a slot ending in _data first to fill a table, then runs the slot of the same name
// once for each row. A QVERIFY or QCOMPARE that fails returns from the slot at once, so later
// checks in it may rely on earlier ones.
class TestUiResources : public QObject
{
    Q_OBJECT

private slots:
    void everyResourceIsThereUncompressed_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("pictureSize"); // empty for files that are not pictures

        // A default QSize is (-1, -1), which isValid() rejects, so the size comparison is left out
        // for these rows. The logos below get one too: they have to decode, but their size is left
        // open.
        QSize const notAPicture;
        for (char const *path : {":/style_sheet.qss", ":/PT_Sans-Web-Regular.ttf", ":/PT_Sans-Web-Italic.ttf",
                                 ":/PT_Sans-Web-Bold.ttf", ":/PT_Sans-Web-BoldItalic.ttf", ":/PTM55FT.ttf",
                                 ":/LICENSE-qt", ":/OpenSSL License.txt"})
            QTest::newRow(path) << QString(path) << notAPicture;
        QTest::newRow("background") << ":/TVE-Updater-BG-50pct.png" << QSize(960, 600);
        for (char const *logo : {":/TVE-logo.png", ":/OVN-logo.png", ":/BRN-logo.png", ":/RZ7-logo.png",
                                 ":/TVE-logo-small.png"})
            QTest::newRow(logo) << QString(logo) << QSize();
        for (char const *icon : {":/Tavrion-update-App-Icon-No-BG.png", ":/Brennick-update-App-Icon-No-BG.png"})
            QTest::newRow(icon) << QString(icon) << QSize(256, 256);
        QTest::newRow("about") << ":/about.png" << QSize(32, 32);
        QTest::newRow("more options") << ":/more-options.png" << QSize(32, 32);
        QTest::newRow("warning") << ":/Warning-19.png" << QSize(19, 19);
        for (char const *frame : {":/busy-1.png", ":/busy-2.png", ":/busy-3.png"})
            QTest::newRow(frame) << QString(frame) << QSize(72, 72);
        QTest::newRow("expand") << ":/expand-list-arrow.png" << QSize(16, 10);
        QTest::newRow("collapse") << ":/collapse-list-arrow.png" << QSize(16, 10);
        // The code is the row name and also fills the path, so "ar" looks for :/lang_flags/ar.png.
        for (char const *code : {"ar", "en", "es", "fr", "ru", "zh"})
            QTest::newRow(code) << QString(":/lang_flags/%1.png").arg(code) << QSize(72, 48);
    }

    void everyResourceIsThereUncompressed()
    {
        QFETCH(QString, path);
        QFETCH(QSize, pictureSize);
        QResource const resource(path);
        QVERIFY2(resource.isValid(), qPrintable(path));
        QVERIFY(resource.size() > 0);
        // For a compressed entry, QResource would hand out the packed bytes and their size instead
        // of the file's own.
        QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
        // Finding the entry only shows that there are bytes under the path; loading it as a QImage
        // shows that they decode as a picture.
        if (path.endsWith(".png")) {
            QImage const picture(path);
            QVERIFY(!picture.isNull());
            if (pictureSize.isValid())
                QCOMPARE(picture.size(), pictureSize);
        }
    }

    void orvanelRowIsSelectedAndEveryBrandingPictureResolves()
    {
        QStringList keys;
        // The keys are gathered in table order, so the comparison after the loop fails on a row
        // that is moved as well as on one that is added, lost or renamed.
        for (fwup::Branding const &row : fwup::branding_table()) {
            keys << row.key;
            QVERIFY2(!QImage(row.logo).isNull(), qPrintable(row.logo));
            QVERIFY2(!QImage(row.applicationIcon).isNull(), qPrintable(row.applicationIcon));
        }
        QCOMPARE(keys, QStringList({"tavrion", "orvanel", "brennick", "pvs10", "rz7"}));
        // The selected row pairs its own logo with the Tavrion application icon, so the two paths
        // are compared separately and not derived from the key.
        fwup::Branding const &selected = fwup::selected_branding();
        QCOMPARE(selected.key, QString("orvanel"));
        QCOMPARE(selected.logo, QString(":/OVN-logo.png"));
        QCOMPARE(selected.applicationIcon, QString(":/Tavrion-update-App-Icon-No-BG.png"));
        QVERIFY(!QImage(fwup::background_image_path()).isNull());
    }

    void styleSheetHasOnePlaceholderInTheRootRule()
    {
        QString const raw = QString::fromLatin1(fwup::read_resource_text(":/style_sheet.qss"));
        QCOMPARE(raw.count("%1"), 1);
        // Captures what stands between the braces of the #root rule and stops at the first closing
        // brace. With exactly one %1 in the whole sheet, finding url(%1) in the capture proves
        // that no other rule holds a placeholder.
        QRegularExpression const rootRule(R"(#root\s*\{([^}]*)\})");
        QRegularExpressionMatch const match = rootRule.match(raw);
        QVERIFY(match.hasMatch());
        QVERIFY(match.captured(1).contains("url(%1)"));

        // The finished sheet, in contrast to the raw text above, must have the picture's path
        // where the placeholder was.
        QString const sheet = fwup::application_style_sheet();
        QVERIFY(!sheet.contains("%1"));
        QVERIFY(sheet.contains("url(:/TVE-Updater-BG-50pct.png)"));
    }

    void fontsRegisterUnderTheirFamilies()
    {
        QVector<int> const ids = fwup::register_application_fonts();
        QCOMPARE(ids.size(), 5);
        // One entry for each registered file, in the order of the returned ids: four PT Sans
        // faces, then PT Mono. A negative id is Qt's sign that a font was not loaded.
        QStringList const expected = {"PT Sans", "PT Sans", "PT Sans", "PT Sans", "PT Mono"};
        for (int i = 0; i < ids.size(); ++i) {
            QVERIFY2(ids[i] >= 0, qPrintable(QString::number(i)));
            QCOMPARE(QFontDatabase::applicationFontFamilies(ids[i]), QStringList(expected[i]));
        }
        QStringList const families = QFontDatabase().families();
        QVERIFY(families.contains("PT Sans"));
        QVERIFY(families.contains("PT Mono"));
        QStringList const styles = QFontDatabase().styles("PT Sans");
        for (char const *style : {"Regular", "Italic", "Bold", "Bold Italic"})
            QVERIFY2(styles.contains(style), style);
    }

    void licenceTextsHaveTheirEncodings()
    {
        QByteArray const qt = fwup::read_resource_text(":/LICENSE-qt");
        QVERIFY(qt.contains("Qt"));
        // The cast matters where char is signed: the byte 0xE9 would be -23 there and never exceed
        // 127, while as unsigned char it is 233.
        QVERIFY(std::any_of(qt.begin(), qt.end(), [](char c) { return static_cast<unsigned char>(c) > 127; }));
        QTextCodec::ConverterState qtState;
        QTextCodec::codecForName("UTF-8")->toUnicode(qt.constData(), qt.size(), &qtState);
        // The bytes above 127 do not form valid UTF-8, so this text cannot be decoded as UTF-8
        // without losing characters, unlike the OpenSSL text below.
        QVERIFY(qtState.invalidChars > 0);

        QByteArray const openssl = fwup::read_resource_text(":/OpenSSL License.txt");
        QVERIFY(openssl.contains("OpenSSL"));
        QVERIFY(openssl.contains("Apache License"));
        QTextCodec::ConverterState opensslState;
        QTextCodec::codecForName("UTF-8")->toUnicode(openssl.constData(), openssl.size(), &opensslState);
        QCOMPARE(opensslState.invalidChars, 0);
    }

    // What each rule of the style sheet does to a widget inside the frame "root" it is applied to.
    void styleSheetRulesStyleRealWidgets_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<int>("pointSize"); // 0: not checked
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QColor>("text");       // invalid: not checked
        QTest::addColumn<QColor>("background"); // invalid: not checked

        // A default QColor is invalid, which the test reads as not checked. The bold column has no
        // such value, so it is compared in every row.
        QColor const unchecked;
        QTest::newRow("label") << "label" << 25 << false << white << unchecked;
        QTest::newRow("minor label") << "minor" << 16 << false << white << unchecked;
        QTest::newRow("red label") << "red" << 25 << false << brandRed << unchecked;
        QTest::newRow("minor red label") << "minorRed" << 16 << false << brandRed << unchecked;
        QTest::newRow("gold button") << "goldButton" << 20 << true << white << QColor(162, 134, 41);
        QTest::newRow("grey button") << "greyButton" << 20 << true << white << QColor(100, 100, 100);
        QTest::newRow("red background") << "redBackground" << 0 << false << unchecked << brandRed;
        QTest::newRow("fake button") << "fakeButton" << 20 << false << white << QColor(162, 134, 41);
        QTest::newRow("combo box") << "combo" << 16 << false << unchecked << QColor(235, 235, 235);
        // Both bars are sampled at their centre: at 0 that point shows the bare groove, at 100 the
        // filled part.
        QTest::newRow("empty progress") << "emptyProgress" << 0 << false << unchecked << white;
        QTest::newRow("full progress") << "fullProgress" << 0 << false << unchecked << QColor(0, 113, 188);
    }

    // Each row builds the complete set of widgets again and checks the one it names, found by its
    // object name.
    void styleSheetRulesStyleRealWidgets()
    {
        QFETCH(QString, widget);
        QFETCH(int, pointSize);
        QFETCH(bool, bold);
        QFETCH(QColor, text);
        QFETCH(QColor, background);

        fwup::register_application_fonts();
        QFrame root;
        root.setObjectName("root");
        // Makes the child a part of root, which then owns it and deletes it even when a check
        // returns early. It returns a plain QWidget pointer, so the progress bars have to be cast
        // back.
        auto add = [&root](QWidget *child, QString const &name, QRect const &geometry) {
            child->setParent(&root);
            child->setObjectName(name);
            child->setGeometry(geometry);
            return child;
        };
        add(new QLabel, "label", {10, 10, 120, 60});
        add(new QLabel, "minor", {140, 10, 120, 60})->setProperty("tvswMinorText", true);
        add(new QLabel, "red", {270, 10, 120, 60})->setProperty("tvswColour", "red");
        QWidget *minorRed = add(new QLabel, "minorRed", {400, 10, 120, 60});
        minorRed->setProperty("tvswMinorText", true);
        minorRed->setProperty("tvswColour", "red");
        add(new QPushButton, "goldButton", {10, 100, 120, 60})->setProperty("tvswBgColour", "bileGold");
        add(new QPushButton, "greyButton", {140, 100, 120, 60})->setProperty("tvswBgColour", "midGrey");
        add(new QLabel, "redBackground", {270, 100, 120, 60})->setProperty("tvswBgColour", "red");
        QWidget *fake = add(new QLabel, "fakeButton", {400, 100, 120, 60});
        fake->setProperty("tvswBgColour", "bileGold");
        fake->setProperty("tvswFakeButton", true);
        add(new QComboBox, "combo", {10, 200, 200, 40});
        auto *empty = static_cast<QProgressBar *>(add(new QProgressBar, "emptyProgress", {10, 300, 300, 20}));
        empty->setTextVisible(false);
        empty->setValue(0);
        auto *full = static_cast<QProgressBar *>(add(new QProgressBar, "fullProgress", {10, 340, 300, 20}));
        full->setTextVisible(false);
        full->setValue(100);
        // Set after the names and properties, because Qt does not restyle a widget by itself when
        // a property used in a selector changes later.
        root.setStyleSheet(fwup::application_style_sheet());
        // The size of the background picture, so stretching it over the frame leaves each pixel in
        // its place for the last check.
        root.resize(960, 600);

        // Grabbing draws the frame without showing it and also polishes the widgets, which is when
        // fonts and colours from the sheet reach them. The checks on font and palette therefore
        // come after it.
        QImage const picture = root.grab().toImage();
        QWidget *const target = root.findChild<QWidget *>(widget);
        QVERIFY(target);
        // family() gives the name that was asked for, so this checks the sheet's rule;
        // fontsRegisterUnderTheirFamilies checks the loaded files.
        QCOMPARE(target->font().family(), QString("PT Sans"));
        if (pointSize)
            QCOMPARE(target->font().pointSize(), pointSize);
        QCOMPARE(target->font().bold(), bold);
        // Labels and buttons draw their text with different palette roles, and foregroundRole()
        // picks the one that fits the widget.
        if (text.isValid())
            QCOMPARE(target->palette().color(target->foregroundRole()), text);
        if (background.isValid())
            QCOMPARE(pixel_in(picture, &root, target), background);

        // The rest of the frame shows the background picture, stretched over it.
        QImage const backdrop = QImage(fwup::background_image_path()).convertToFormat(picture.format());
        // The widgets reach no further than x 520 and y 360, so (700, 500) is bare background. The
        // converted format keeps a difference in pixel storage from looking like a difference in
        // colour.
        QCOMPARE(picture.pixelColor(700, 500), backdrop.pixelColor(700, 500));
    }
};

// Creates the QApplication that widgets and the font database need before any slot runs.
QTEST_MAIN(TestUiResources)
#include "tst_ui_resources.moc"

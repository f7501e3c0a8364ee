/*
 * Tests the about dialog through its child widgets: the labels at the top, the list of licence
 * entries, the read-only licence text and the scaled icon. Each test builds a dialog of its own,
 * finds widgets by object name, and reads back what they hold after a click, a resize or a direct
 * call of one of the two display methods. Which entries are expected depends on the build's own
 * list and on the libraries loaded into the process, so helpers ask for both. The application name
 * and version are shared state: they are set before the first test, and the test that changes the
 * name puts it back.
 */
#include "fwup/ui/about_dialog.h"

#include "fwup/platform/platform.h"
#include "fwup/ui/branding.h"
#include "tests/support/hang_guard.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <algorithm>

namespace {

// Reads the text from the widget rather than from the resource, so a comparison covers the
// decoding as well as the choice of file.
QString licence_shown(AboutDialog &dialog)
{
    return dialog.findChild<QPlainTextEdit *>("selectedCreditsTextEdit")->toPlainText();
}

// The licence entries in the order the list shows them.
QList<QRadioButton *> licence_entries(AboutDialog &dialog)
{
    QList<QRadioButton *> entries;
    QLayout *const list = dialog.findChild<QWidget *>("licenceItemsFrame")->layout();
    for (int i = 0; i < list->count(); ++i) {
        // An item without a widget, such as the spacer at the end, gives a null pointer here, and
        // qobject_cast turns null into null, so it is skipped.
        if (auto *entry = qobject_cast<QRadioButton *>(list->itemAt(i)->widget()))
            entries << entry;
    }
    return entries;
}

// Whether the build's own licence entries hold this one.
bool platform_lists(QString const &name, QString const &resource)
{
    // Kept in a local because begin() and end() below must come from one and the same container.
    QVector<fwup::Platform::LicenceEntry> const entries = fwup::Platform::licenceEntries();
    return std::any_of(entries.begin(), entries.end(), [&](fwup::Platform::LicenceEntry const &entry) {
        // Name and resource must both match: an entry of the same name that shows another text
        // does not count, and its row is then left out of the data.
        return entry.name == name && entry.resource == resource;
    });
}

// Whether LibTomMath is loaded into this process, as into the program, with LibTomCrypt.
bool libtommath_loaded()
{
    // The kernel lists the files mapped into the process here, one mapping a line. A library
    // linked in statically has no line of its own, so it gives false, as does a file that cannot
    // be opened.
    QFile maps("/proc/self/maps");
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libtommath.so");
}

} // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase() first. A slot
// ending in _data fills the table for the slot of the same name, which then runs once for each
// row.
class TestAboutDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Has to come before any dialog is built: the label checks read both values back from a
        // dialog that has only just been constructed.
        QCoreApplication::setApplicationVersion("3.6.2");
        QGuiApplication::setApplicationDisplayName("Tavrion Update Utility");
    }

    void opensWithTheQtLicenceSelectedAndShown()
    {
        AboutDialog dialog(nullptr);
        QCOMPARE(dialog.objectName(), QString("AboutDialog"));
        // Qt 5 gives a QDialog this hint by default, so it is absent only if it has been taken
        // away.
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(dialog.findChild<QLabel *>("appNameLabel")->text(), QString("Tavrion Update Utility"));
        QCOMPARE(dialog.findChild<QLabel *>("appVersionLabel")->text(), QString("3.6.2"));

        // findChildren() follows the object tree and not the layout, so this looks at the buttons
        // without relying on licence_entries(). The isEmpty() check must come first, since first()
        // on an empty list is not allowed.
        QList<QRadioButton *> const entries = dialog.findChild<QWidget *>("licenceItemsFrame")->findChildren<QRadioButton *>();
        QVERIFY(!entries.isEmpty());
        QCOMPARE(entries.first()->text(), QString("Qt"));
        QVERIFY(entries.first()->isChecked());
        for (QRadioButton const *other : entries.mid(1))
            QVERIFY(!other->isChecked());

        QFile resource(":/LICENSE-qt");
        QVERIFY(resource.open(QIODevice::ReadOnly));
        QString const qtLicence = QString::fromLatin1(resource.readAll());
        QCOMPARE(licence_shown(dialog), qtLicence);
        // Guards the comparison above: with ASCII text alone, decoding as Latin-1 and as UTF-8
        // would give the same string and a wrong choice would go unnoticed.
        QVERIFY(qtLicence.contains(QString::fromUtf8("Zoltán"))); // a byte above 127, read as Latin-1

        auto *editor = dialog.findChild<QPlainTextEdit *>("selectedCreditsTextEdit");
        QVERIFY(editor->isReadOnly());
        // Being read-only and being selectable are separate properties of the editor, so each way
        // of selecting text is checked by itself.
        QVERIFY(editor->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(editor->textInteractionFlags() & Qt::TextSelectableByKeyboard);

        // Another text shown, the entry brings the Qt licence back.
        dialog.displayUtf8Licence(":/OpenSSL License.txt");
        QVERIFY(licence_shown(dialog).contains("OpenSSL"));
        // The first entry is still checked, because the call above changed the text without
        // touching the buttons. A click on a checked radio button emits clicked() but not
        // toggled(), so the text returns only if the dialog reacts to the click itself.
        QTest::mouseClick(entries.first(), Qt::LeftButton);
        QCOMPARE(licence_shown(dialog), qtLicence);
    }

    void licenceListOfTheVariantEndsInASpacer()
    {
        // Qt first; then the build's own entries; then every other component the program is built
        // with or carries.
        QStringList expected{"Qt"};
        for (fwup::Platform::LicenceEntry const &entry : fwup::Platform::licenceEntries())
            expected << entry.name;
        expected << "hidapi" << "LibTomCrypt";
        // Asked at run time, so the expected list follows the library that this process really
        // loaded.
        if (libtommath_loaded())
            expected << "LibTomMath";
        expected << "PT Fonts";
        AboutDialog dialog(nullptr);
        QStringList names;
        for (QRadioButton const *entry : licence_entries(dialog))
            names << entry->text();
        QCOMPARE(names, expected);
        QLayout *const list = dialog.findChild<QWidget *>("licenceItemsFrame")->layout();
        // One item more than there are names. With no entries from the build and no LibTomMath the
        // names are Qt, hidapi, LibTomCrypt and PT Fonts, so the layout must hold 4 + 1 = 5 items,
        // and a stray label or second spacer would fail.
        QCOMPARE(list->count(), expected.size() + 1);
        // spacerItem() returns null for an item of another kind, so this also proves that the
        // extra item is the last one.
        QVERIFY(list->itemAt(list->count() - 1)->spacerItem());
    }

    // However long the name at the top, each entry of the list is shown whole.
    void entriesAreShownWhole_data()
    {
        // Two names of different length and script for the top of the dialog; the entries are
        // measured under each.
        QTest::addColumn<QString>("name");
        QTest::newRow("English") << "Tavrion Update Utility";
        QTest::newRow("Russian") << QString::fromUtf8("Программа обновления Tavrion");
    }

    void entriesAreShownWhole()
    {
        QFETCH(QString, name);
        QGuiApplication::setApplicationDisplayName(name);
        AboutDialog dialog(nullptr);
        // Put back at once and not at the end, because a failing QVERIFY returns from the function
        // and would leave the changed name to the tests that follow.
        QGuiApplication::setApplicationDisplayName("Tavrion Update Utility");
        dialog.show();
        // Widths mean something only after the layout has run, which the wait for the exposed
        // window ensures.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, kHangGuardMs));
        for (QRadioButton const *entry : licence_entries(dialog))
            QVERIFY2(entry->width() >= entry->sizeHint().width(),
                     qPrintable(QString("%1: %2 of %3").arg(entry->text()).arg(entry->width()).arg(entry->sizeHint().width())));
    }

    // Each entry of the variant shows the licence the program uses that component under: a heading
    // naming both, the licence's full text as Debian ships it (a common licence, or the text the
    // package's copyright file gives, with its layout: blank lines and indents), then the copyright
    // notices.
    void entryShowsItsLicenceInFull_data()
    {
        // The columns "licences" and "passages" both describe the body of the text: the first
        // names files whose whole content must appear, the second gives literal pieces of it. Each
        // row fills one of them and leaves the other empty. "latin1" says how the resource is
        // encoded.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<bool>("latin1");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QStringList>("licences");
        QTest::addColumn<QStringList>("passages");
        QTest::addColumn<QStringList>("notices");

        QTest::newRow("Qt") << "Qt" << ":/LICENSE-qt" << true
                            << "Qt 5 - GNU Lesser General Public License, version 3 (LGPL-3)"
                            << QStringList{"LGPL-3", "GPL-3"} << QStringList()
                            << QStringList{"Copyright 2016-2020 The Qt Company Ltd.",
                                           QString::fromUtf8("Klarälvdalens Datakonsult AB"),
                                           QString::fromUtf8("Zoltán Balogh")};
        // The row exists only if the build lists this entry with this resource; otherwise the test
        // would look for a button that the dialog does not have.
        if (platform_lists("OpenSSL", ":/OpenSSL License.txt"))
            QTest::newRow("OpenSSL") << "OpenSSL" << ":/OpenSSL License.txt" << false
                                     << "OpenSSL 3 - Apache License, version 2.0 (Apache-2.0)"
                                     << QStringList{"Apache-2.0"} << QStringList()
                                     << QStringList{"Copyright 1995-2020, The OpenSSL Project Authors",
                                                    QString::fromUtf8("Kungliga Tekniska Högskolan"),
                                                    QString::fromUtf8("Timo Teräs")};
        // The copyright files' texts: their wrapped lines joined, for the dialog to wrap at its width.
        QTest::newRow("hidapi") << "hidapi" << ":/hidapi License.txt" << false
                                << "hidapi - BSD-style licence (BSD-3-clause)" << QStringList()
                                << QStringList{"\n\n\nRedistribution and use in source and binary forms, with or without "
                                               "modification, are permitted provided that the following conditions are "
                                               "met:\n\n    * Redistributions of source code must retain the above "
                                               "copyright notice, this list of conditions and the following disclaimer.\n"
                                               "    * Redistributions in binary form",
                                               "distribution.\n    * Neither the name of the original author",
                                               "written permission.\n\nTHIS SOFTWARE IS PROVIDED",
                                               "OF THE POSSIBILITY OF SUCH DAMAGE.\n\n\n"}
                                << QStringList{"Copyright 2009-2013 Alan Ott <alan@signal11.us>\n",
                                               "Copyright 2010-2013 Ludovic Rousseau <rousseau@debian.org>\n"};
        QTest::newRow("LibTomCrypt") << "LibTomCrypt" << ":/LibTomCrypt License.txt" << false
                                     << "LibTomCrypt - public domain" << QStringList()
                                     << QStringList{"\n\n\nLibTomCrypt is public domain.  As should all quality "
                                                    "software be.\n\nTom St Denis\n\n\n"}
                                     << QStringList{"Copyright 2003 Tom St Denis\n"};
        // The same condition as in the list test, so the row and the entry appear or stay away
        // together.
        if (libtommath_loaded())
            QTest::newRow("LibTomMath") << "LibTomMath" << ":/LibTomMath License.txt" << false
                                        << "LibTomMath - The LibTom license (Unlicense)" << QStringList()
                                        << QStringList{"\n\n\n                          The LibTom license\n\n"
                                                       "This is free and unencumbered software released into the "
                                                       "public domain.\n\nAnyone is free to copy, modify, publish, use, "
                                                       "compile, sell, or distribute this software,",
                                                       "please refer to <http://unlicense.org/>\n\n\n"}
                                        << QStringList{"Copyright 2006-2016, Tom St Denis <tomstdenis@gmail.com>\n",
                                                       "Copyright 1998, Michael J. Fromberger\n"};
        QTest::newRow("PT Fonts") << "PT Fonts" << ":/PT Fonts License.txt" << false
                                  << "PT Sans and PT Mono - ParaType Free Font License" << QStringList()
                                  << QStringList{"\n\n\nGRANT OF LICENSE\nParaType Ltd grants you the right to use, copy, "
                                                 "modify the fonts and distribute modified and unmodified copies",
                                                 "listed below:\n\n- You may bundle the font with commercial software, "
                                                 "but you may not sell the fonts by themselves. They are free.\n\n- You",
                                                 "conditions are not met.\n\nDISCLAIMER\nTHE FONT SOFTWARE IS PROVIDED",
                                                 "DEALINGS IN THE FONT SOFTWARE.\n\nParaType Ltd\n"
                                                 "http://www.paratype.ru\n\n\n"}
                                  << QStringList{"Copyright 2009, ParaType Ltd. All Rights Reserved.\n"};
    }

    void entryShowsItsLicenceInFull()
    {
        QFETCH(QString, entry);
        QFETCH(QString, resource);
        QFETCH(bool, latin1);
        QFETCH(QString, heading);
        QFETCH(QStringList, licences);
        QFETCH(QStringList, passages);
        QFETCH(QStringList, notices);

        AboutDialog dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, kHangGuardMs));
        QList<QRadioButton *> const entries = licence_entries(dialog);
        // Matched by the text on the button, so the test does not depend on the entry's place in
        // the list.
        auto const clicked = std::find_if(entries.begin(), entries.end(),
                                          [&entry](QRadioButton *button) { return button->text() == entry; });
        QVERIFY(clicked != entries.end());
        // Skipping the click also means that the Qt row tests the text a new dialog opens with.
        if (clicked != entries.begin()) // the first entry is selected already
            QTest::mouseClick(*clicked, Qt::LeftButton);
        // Checks the whole group: the chosen button is on and the others are off.
        for (QRadioButton const *button : entries)
            QCOMPARE(button->isChecked(), button == *clicked);
        QString const shown = licence_shown(dialog);

        QVERIFY2(shown.startsWith(heading + "\n"), qPrintable(shown.left(200)));
        // The position after the last piece found. Each search starts there, so the pieces must
        // appear in the order given and cannot overlap.
        int end = 0;
        for (QString const &licence : licences) {
            QFile common("/usr/share/common-licenses/" + licence);
            QVERIFY2(common.open(QIODevice::ReadOnly), qPrintable(common.fileName()));
            // Trimmed because blank space around the licence is a matter of layout; everything
            // between its first and last visible character must match exactly.
            QString const text = QString::fromUtf8(common.readAll()).trimmed();
            int const at = shown.indexOf(text, end);
            // Not found is -1, and 0 is taken by the heading, so a correct position is above 0.
            QVERIFY2(at > 0, qPrintable(licence));
            end = at + text.size();
        }
        for (QString const &passage : passages) {
            int const at = shown.indexOf(passage, end);
            QVERIFY2(at > 0, qPrintable(passage));
            end = at + passage.size();
        }
        // Steps back three characters because the last passage may already have consumed the three
        // line breaks that open this heading. If a passage ends at 500, its breaks are at 497 to
        // 499 and the search starts at 497. After a trimmed licence the breaks still lie ahead and
        // are found as well.
        QVERIFY2(shown.indexOf("\n\n\nCopyright notices\n\n", end - 3) >= 0, qPrintable(shown.mid(end - 3, 100)));
        // Here the start stays the same for each notice, so they may come in a different order
        // from the one in the row, but only after the licence body.
        for (QString const &notice : notices)
            QVERIFY2(shown.indexOf(notice, end) > 0, qPrintable(notice));
        for (char const *metadata : {"Format: https://www.debian.org", "Files-Excluded", "\nFiles:", "\nLicense:",
                                     "\nCopyright:", "\nUpstream-Name:", "\n .\n", "\nComment:"})
            QVERIFY2(!shown.contains(metadata), metadata);

        // Decoded in the encoding the resource is kept in.
        QFile file(resource);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray const bytes = file.readAll();
        QTextCodec::ConverterState state;
        // Only the state matters here, not the returned string: it counts the bytes that are not
        // valid UTF-8.
        QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
        // A Latin-1 resource must hold at least one such byte and the others none. For example, é
        // is the single byte E9 in Latin-1, which is invalid in UTF-8 when a plain letter follows.
        QCOMPARE(state.invalidChars > 0, latin1);
        // The searches above would miss additional or lost text between the pieces; this compares
        // the whole of it.
        QCOMPARE(shown, latin1 ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes));
    }

    void licenceTextIsDecodedUpToItsFirstNul_data()
    {
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");

        QTest::newRow("latin-1") << false << QByteArray("caf\xe9 cr\xe8me") << QString::fromUtf8("café crème");
        QTest::newRow("utf-8") << true << QByteArray("caf\xc3\xa9 \xe2\x9c\x93") << QString::fromUtf8("café ✓");
        // The length is given because a QByteArray made from a plain literal would end at the nul.
        // It counts 4 letters, the nul and 9 more bytes, 14 in all.
        QTest::newRow("latin-1 cut at nul") << false << QByteArray("kept\0dropped \xe9", 14) << QString("kept");
        // The é takes two bytes before the nul: 4 + 2 + 1 + 7 = 14. The cut must leave that
        // character whole.
        QTest::newRow("utf-8 cut at nul") << true << QByteArray("kept\xc3\xa9\0dropped", 14) << QString::fromUtf8("kept\xc3\xa9");
        QTest::newRow("nul first") << false << QByteArray("\0text", 5) << QString();
        QTest::newRow("empty file") << true << QByteArray() << QString();
    }

    void licenceTextIsDecodedUpToItsFirstNul()
    {
        QFETCH(bool, utf8);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QTemporaryDir folder;
        QFile file(folder.filePath("licence.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing writes out what QFile has buffered; the dialog opens the file by name and would
        // otherwise find it incomplete.
        file.close();

        AboutDialog dialog(nullptr);
        if (utf8)
            dialog.displayUtf8Licence(file.fileName());
        else
            dialog.displayLatin1Licence(file.fileName());
        // The dialog opened with the Qt licence, so the rows that expect nothing also prove that
        // the old text was replaced. A null QString equals an empty one here.
        QCOMPARE(licence_shown(dialog), shown);
    }

    void missingLicenceClearsTheText()
    {
        AboutDialog dialog(nullptr);
        QVERIFY(!licence_shown(dialog).isEmpty());
        dialog.displayLatin1Licence(":/no-such-licence");
        QCOMPARE(licence_shown(dialog), QString());
        // Fills the text again; without this the second check would pass on the text that the
        // first call had already cleared.
        dialog.displayLatin1Licence(":/LICENSE-qt");
        dialog.displayUtf8Licence(":/no-such-licence");
        QCOMPARE(licence_shown(dialog), QString());
    }

    void iconIsScaledToItsLabelOnEveryResize()
    {
        AboutDialog dialog(nullptr);
        auto *label = dialog.findChild<QLabel *>("appIconLabel");
        // The placeholder is still there after construction. A hidden window gets its resize event
        // when it is shown, and the pixmap is checked only after that.
        QCOMPARE(label->text(), QString("{icon}"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, kHangGuardMs));
        QPixmap const icon(fwup::selected_branding().applicationIcon);
        QVERIFY(!icon.isNull());

        // The label and dialog sizes to set, and the icon size that must result.
        struct Step { QSize label; QSize dialog; QSize icon; };
        // The shorter side of the label decides, because the icon is square and keeps its shape:
        // 100 by 60 gives 60 by 60, and 50 by 80 gives 50 by 50. The dialog size changes from step
        // to step, since setting the same size again would cause no resize event.
        for (Step const &step : {Step{{100, 60}, {800, 500}, {60, 60}}, Step{{50, 80}, {780, 481}, {50, 50}},
                                 Step{{120, 120}, {820, 520}, {120, 120}}}) {
            // The label comes first: the dialog's resize is what rescales the icon, and it must
            // find the new label size.
            label->setFixedSize(step.label);
            dialog.resize(step.dialog);
            QPixmap const shown = label->pixmap(Qt::ReturnByValue);
            QCOMPARE(shown.size(), step.icon);
            // Scaled from the original icon with the same mode, so scaling the previous step's
            // smaller pixmap up again would show as a difference.
            QCOMPARE(shown.toImage(), icon.scaled(step.label, Qt::KeepAspectRatio, Qt::FastTransformation).toImage());
        }
    }
};

// Creates the QApplication that widgets need. The moc output is included below because the class
// with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestAboutDialog)
#include "tst_about_dialog.moc"

// Loading a language into the program's translator and window, with the catalogues compiled into
// the program's resources; a missing catalogue is made by taking the translations collection away.
#include "fwup/ui/application_assembly.h"
#include "fwup/ui/main_window.h"
#include "tests/support/message_capture.h"
#include "window_rig.h"

#include <QSettings>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

namespace {

QImage flag_picture(QString const &code)
{
    return QPixmap(":/lang_flags/" + code + ".png").toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class TestTranslationLoading : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        rig = std::make_unique<WindowRig>();
        QCoreApplication::installTranslator(&translator);
        QSettings().remove("language");
        QGuiApplication::setApplicationDisplayName("before");
        rig->window.setWindowTitle("before");
        rig->window.setLanguageFlagIcon(QPixmap(":/lang_flags/en.png"));
    }
    void cleanup()
    {
        QCoreApplication::removeTranslator(&translator);
        translator.load(QString());
        deliverLanguageChange();
        rig.reset();
    }

    void table()
    {
        int count = 0;
        fwup::Translation const *const entries = fwup::translation_table(&count);
        QStringList codes;
        for (int i = 0; i < count; ++i)
            codes << QString::fromUtf8(entries[i].code) + "=" + QString::fromUtf8(entries[i].nativeName);
        QCOMPARE(codes, (QStringList{"en=English", "ar=عربي", "es=Español", "fr=Français", "ru=Русский", "zh=中文"}));
    }

    void eachLanguageLoads_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("about");
        QTest::addColumn<QString>("connect");
        QTest::addColumn<bool>("rightToLeft");

        QTest::newRow("en") << "en" << "Tavrion Update Utility" << "About Tavrion Update Utility"
                            << "Connect a detector to check for updates" << false;
        QTest::newRow("ar") << "ar" << "أداة تحديث Tavrion" << "حول أداة تحديث Tavrion"
                            << "قم بتوصيل جهاز الكشف للتحقق من وجود تحديثات" << true;
        QTest::newRow("es") << "es" << "Utilidad de actualización Tavrion" << "Acerca de la Utilidad de actualización Tavrion"
                            << "Conecte un detector para buscar actualizaciones" << false;
        QTest::newRow("fr") << "fr" << "Utilitaire de mise à jour Tavrion" << "À propos de l'Utilitaire de mise à jour Tavrion"
                            << "Connectez un détecteur pour rechercher des mises à jour" << false;
        QTest::newRow("ru") << "ru" << "Программа обновления Tavrion" << "О программе обновления Tavrion"
                            << "Подключите детектор, чтобы проверить обновления" << false;
        QTest::newRow("zh") << "zh" << "Tavrion 更新工具" << "关于 Tavrion 更新工具" << "连接探测器以检查更新" << false;
    }

    // The code is stored, the window retitled and flagged; once the language change has reached
    // the window, the current page speaks the language and reads in its direction, and the About
    // dialog is titled in it.
    void eachLanguageLoads()
    {
        QFETCH(QString, code);
        QFETCH(QString, title);
        QFETCH(QString, about);
        QFETCH(QString, connect);
        QFETCH(bool, rightToLeft);

        MessageCapture log;
        QVERIFY(fwup::load_translation(code, &translator, &rig->window));
        QCOMPARE(QSettings().value("language").toString(), code);
        QCOMPARE(QGuiApplication::applicationDisplayName(), title);
        QCOMPARE(rig->window.windowTitle(), title);
        QCOMPARE(shownFlag(), flag_picture(code));

        deliverLanguageChange();
        QCOMPARE(rig->page(), QString("pagePleaseConnect"));
        QCOMPARE(rig->text("labelConnectADetectorToCheckForUpdates"), connect);
        QCOMPARE(rig->window.isRightToLeft(), rightToLeft);
        QVERIFY2(log.linesOf(QtWarningMsg).isEmpty(), qPrintable(log.lines().join('\n')));
        QCOMPARE(aboutTitle(), about);
    }

    void otherCodesLoadNothing_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("a language without catalogue") << "de";
        QTest::newRow("a code in capitals") << "EN";
        QTest::newRow("a region") << "fr-FR";
        QTest::newRow("empty") << "";
        QTest::newRow("a path") << "../translations/tavrion-update-utility_fr";
    }

    void otherCodesLoadNothing()
    {
        QFETCH(QString, code);
        QVERIFY(fwup::load_translation("fr", &translator, &rig->window));

        MessageCapture log;
        QVERIFY(!fwup::load_translation(code, &translator, &rig->window));
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join('\n')));
        QCOMPARE(QSettings().value("language").toString(), QString("fr"));
        QCOMPARE(rig->window.windowTitle(), QString("Utilitaire de mise à jour Tavrion"));
        QCOMPARE(shownFlag(), flag_picture("fr"));
        QVERIFY(!translator.isEmpty());
    }

    // Without the collection the load fails with a warning; setting, titles and flag stay, and
    // the texts fall back to English.
    void missingCatalogueKeepsWhatWasShown()
    {
        QVERIFY(fwup::load_translation("fr", &translator, &rig->window));
        deliverLanguageChange();

        Q_CLEANUP_RESOURCE(fwup_translations);
        MessageCapture log;
        bool const loaded = fwup::load_translation("ru", &translator, &rig->window);
        deliverLanguageChange();
        QString const connect = rig->text("labelConnectADetectorToCheckForUpdates");
        Q_INIT_RESOURCE(fwup_translations);

        QVERIFY(!loaded);
        QCOMPARE(log.linesOf(QtWarningMsg), QStringList{"Failed to load translations for ru - Were translations generated?"});
        QCOMPARE(QSettings().value("language").toString(), QString("fr"));
        QCOMPARE(QGuiApplication::applicationDisplayName(), QString("Utilitaire de mise à jour Tavrion"));
        QCOMPARE(rig->window.windowTitle(), QString("Utilitaire de mise à jour Tavrion"));
        QCOMPARE(shownFlag(), flag_picture("fr"));
        QVERIFY(translator.isEmpty());
        QCOMPARE(connect, QString("Connect a detector to check for updates"));
    }

    void noWordStandsAloneOnALastLine_data()
    {
        QTest::addColumn<QString>("code");
        for (char const *code : {"en", "ar", "es", "fr", "ru", "zh"})
            QTest::newRow(code) << QString(code);
    }

    // On every page as screenshot mode draws it, at the window's size, each wrapped text breaks
    // where a reader expects: no paragraph ends in a line of one word.
    void noWordStandsAloneOnALastLine()
    {
        QFETCH(QString, code);
        rig->window.setScreenshotMode(true);
        QVERIFY(fwup::load_translation(code, &translator, &rig->window));
        deliverLanguageChange();
        rig->window.show();
        QStackedWidget *const pages = rig->window.stackedWidget();
        QStringList lonely;
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            QCoreApplication::sendPostedEvents();
            QWidget *const page = pages->currentWidget();
            for (QLabel *label : page->findChildren<QLabel *>()) {
                if (!label->wordWrap() || !label->isVisible())
                    continue;
                QString const last = loneLastLine(label);
                if (!last.isEmpty())
                    lonely << page->objectName() + " " + label->objectName() + ": \"" + last + "\"";
            }
        }
        QVERIFY2(lonely.isEmpty(), qPrintable(lonely.join('\n')));
    }

private:
    // The title of the About dialog that a press on the about label opens, closed again at once.
    QString aboutTitle()
    {
        QString title;
        QTimer::singleShot(0, [&title] {
            if (QWidget *const dialog = QApplication::activeModalWidget()) {
                title = dialog->windowTitle();
                dialog->close();
            }
        });
        rig->window.onAboutButtonClicked();
        return title;
    }

    // The first line of one word that ends a wrapped paragraph of `label`, with the text laid out as
    // the label lays it out; empty when there is none.
    static QString loneLastLine(QLabel const *label)
    {
        QTextDocument document;
        document.setDefaultFont(label->font());
        QTextOption option = document.defaultTextOption();
        option.setAlignment(label->alignment());
        option.setWrapMode(QTextOption::WordWrap);
        document.setDefaultTextOption(option);
        if (label->textFormat() == Qt::RichText
            || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
            document.setHtml(label->text());
        else
            document.setPlainText(label->text());
        QTextFrameFormat frame = document.rootFrame()->frameFormat();
        frame.setMargin(0);
        document.rootFrame()->setFrameFormat(frame);
        int const margins = 2 * label->margin() + qMax(label->indent(), 0);
        document.setTextWidth(label->contentsRect().width() - margins);
        document.size(); // lays the text out
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            QTextLayout const *const layout = block.layout();
            // A line break inside the block ends a paragraph for the reader as well.
            auto const lineText = [&](int i) {
                QTextLine const line = layout->lineAt(i);
                return block.text().mid(line.textStart(), line.textLength());
            };
            for (int i = 1; i < layout->lineCount(); ++i) {
                QString const text = lineText(i);
                bool const endsParagraph = i == layout->lineCount() - 1 || text.endsWith(QChar::LineSeparator);
                bool const wrapped = !lineText(i - 1).endsWith(QChar::LineSeparator);
                QString const words = text.trimmed();
                if (endsParagraph && wrapped && !words.isEmpty() && !words.contains(QLatin1Char(' ')))
                    return words;
            }
        }
        return QString();
    }

    QImage shownFlag() const
    {
        return rig->widget<QLabel>("languageLabel")->pixmap(Qt::ReturnByValue).toImage().convertToFormat(
            QImage::Format_ARGB32);
    }

    // The change goes to the application, which passes it on to its windows.
    static void deliverLanguageChange()
    {
        for (int step = 0; step < 3; ++step)
            QCoreApplication::sendPostedEvents();
    }

    std::unique_ptr<WindowRig> rig;
    QTranslator translator;
};

QTEST_MAIN(TestTranslationLoading)
#include "tst_translation_loading.moc"

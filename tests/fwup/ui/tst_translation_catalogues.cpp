// The six Linguist catalogues of the source tree: in step with the sources, every text finished,
// and each translation keeping its source's placeholders, markup and line breaks.
#include "tests/support/read_file.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

struct Message
{
    QString context;
    QString source;
    QString translation;
    QString type;
};

// Walks the XML once, remembering the last context name and source seen, and stores a message when
// its translation arrives. An unreadable catalogue gives an empty list.
QVector<Message> read_catalogue(QString const &path, QString *language)
{
    QVector<Message> messages;
    QXmlStreamReader xml(read_file(path));
    QString context;
    Message message;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("TS")) {
            *language = xml.attributes().value("language").toString();
        } else if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            // A fresh Message clears the type and translation of the previous one.
            message = Message{context, xml.readElementText(), QString(), QString()};
        } else if (xml.name() == QLatin1String("translation")) {
            // The attributes have to be read first, because readElementText() moves the reader on
            // to the end tag.
            message.type = xml.attributes().value("type").toString();
            message.translation = xml.readElementText();
            messages << message;
        }
    }
    // Messages read before an XML error are dropped too, so half a catalogue can't pass for a
    // short one. Child elements inside a text count as an error as well.
    return xml.hasError() ? QVector<Message>() : messages;
}

// Placeholders and tags, sorted: a translation may move them, never drop, add or change one.
QStringList fixed_parts(QString const &text)
{
    // "Current software version: %1" gives {"%1"}, and "<b>DOWNLOAD AND INSTALL</b>" gives
    // {"</b>", "<b>"} once sorted. Repeated parts stay in the list, so losing one of two equal
    // tags is noticed.
    static QRegularExpression const parts(R"(%L?\d+|<[^>]*>)");
    QStringList found;
    for (auto match = parts.globalMatch(text); match.hasNext();)
        found << match.next().captured();
    found.sort();
    return found;
}

QString catalogue_path(QString const &code)
{
    return qEnvironmentVariable("TUU_SOURCE_DIR") + "/fwup/ui/translations/tavrion-update-utility_" + code + ".ts";
}

} // namespace

class TestTranslationCatalogues : public QObject
{
    Q_OBJECT

private slots:
    void catalogue_data()
    {
        QTest::addColumn<QString>("code");
        for (char const *code : {"en", "ar", "es", "fr", "ru", "zh"})
            QTest::newRow(code) << QString(code);
    }

    void catalogue()
    {
        QFETCH(QString, code);
        QString language;
        QVector<Message> const messages = read_catalogue(catalogue_path(code), &language);
        QVERIFY(!messages.isEmpty());
        QCOMPARE(language, code);

        QString englishLanguage;
        QVector<Message> const english = read_catalogue(catalogue_path("en"), &englishLanguage);
        // Has to come before the loop, which uses the same index for both lists.
        QCOMPARE(messages.size(), english.size());
        for (int i = 0; i < messages.size(); ++i) {
            Message const &message = messages[i];
            QString const where = message.context + ": " + message.source;
            QCOMPARE(message.context + message.source, english[i].context + english[i].source);
            // Linguist marks a text that still needs work with a type such as "unfinished"; a
            // finished one has no type.
            QVERIFY2(message.type.isEmpty() && !message.translation.isEmpty(), qPrintable(where));
            QVERIFY2(fixed_parts(message.translation) == fixed_parts(message.source), qPrintable(where));
            QVERIFY2(message.translation.count('\n') == message.source.count('\n'), qPrintable(where));
            // This text is a switch rather than something to read, so even the English catalogue
            // holds "LTR" and not a copy of the source.
            if (message.source == "QT_LAYOUT_DIRECTION")
                QCOMPARE(message.translation, QString(code == "ar" ? "RTL" : "LTR"));
            else if (code == "en")
                QCOMPARE(message.translation, message.source);
        }
    }

    // What the update target would write is what the tree holds.
    void inStepWithTheSources()
    {
        // lupdate rewrites the files it is given, so it works on copies and the source tree stays
        // untouched.
        QTemporaryDir copies;
        QStringList catalogues;
        for (char const *code : {"en", "ar", "es", "fr", "ru", "zh"}) {
            QString const copy = copies.filePath(QFileInfo(catalogue_path(code)).fileName());
            QVERIFY(QFile::copy(catalogue_path(code), copy));
            catalogues << copy;
        }
        QString const source = qEnvironmentVariable("TUU_SOURCE_DIR");
        QProcess lupdate;
        // Without locations a text that merely moved to another line makes no difference, and
        // without obsolete entries a text gone from the sources disappears from the copy and shows
        // up as a change.
        lupdate.start(qEnvironmentVariable("TUU_LUPDATE"),
                      QStringList{"-silent", "-I", source, "-locations", "none", "-no-obsolete", "-extensions",
                                  "cpp,h,ui", source + "/fwup/ui", "-ts"}
                          + catalogues);
        // Also false when the program could not be started.
        QVERIFY(lupdate.waitForFinished(120000));
        QCOMPARE(lupdate.exitCode(), 0);
        // The language code is cut from the copy's name: "tavrion-update-utility_fr.ts" has the
        // base name "tavrion-update-utility_fr", and the section after the underscore is "fr".
        for (QString const &copy : qAsConst(catalogues))
            QVERIFY2(read_file(copy) == read_file(catalogue_path(QFileInfo(copy).baseName().section('_', 1))),
                     qPrintable(copy + " is out of step: run the fwup_update_translations target"));
    }
};

// Files and a child process need no window system, so the test also runs without a display.
QTEST_GUILESS_MAIN(TestTranslationCatalogues)
#include "tst_translation_catalogues.moc"

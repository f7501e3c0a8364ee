/*
 * Checks the text, type, file, line and category of the Qt message that log_locally produces. Each
 * test calls log_locally directly with a level, a file, a format and an array of values, then
 * reads the result from a MessageCapture. The expected text has the form "level
 * letter|file:line|message", with numbered placeholders filled from the values. The last tests
 * cover the 199-character limit, where a cut line ends in '~'.
 */
#include "tvsw/logging/log_core.h"
#include "tvsw/logging/log_locally.h"
#include "tests/support/message_capture.h"

#include <QtTest>

#include <optional>

using namespace tvsw::log;
using Values = QVector<Value>;
// QFETCH and addColumn carry these types through QVariant, which needs them declared as metatypes.
Q_DECLARE_METATYPE(Values)
Q_DECLARE_METATYPE(QtMsgType)

namespace {

// Values point at their text, so it must outlive the data tables.
std::string const g_long150(150, 's');
// Exactly the 127 characters that a string value may keep, so in the "long value" row it is the
// line limit that cuts the text and not the limit on a value.
std::string const g_long127(127, 'y');

} // namespace

class TestLogBridge : public QObject
{
    Q_OBJECT

    std::optional<MessageCapture> m_log;

private slots:
    // QtTest calls init and cleanup around each data row, so a message count of 1 covers just that
    // row.
    void init() { m_log.emplace(); }
    void cleanup() { m_log.reset(); }

    void lines_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("format");
        QTest::addColumn<Values>("values");
        QTest::addColumn<QString>("expected");

        // Static because lines() reads the value after this function has returned.
        static char const text[] = "xyz";
        QTest::newRow("warning with an integer")
            << 3 << "/src/a/b/c.cpp" << 88 << "Providing Empty Key Id: %1" << Values{Value::integer(7)}
            << "W|c.cpp:88|Providing Empty Key Id: 7";
        // "%%" gives one percent sign, then "%2" gives 5 and "%1" gives x, so the result is "%5
        // x".
        QTest::newRow("percent and reordering") << 1 << "x.cpp" << 1 << "%%%2 %1" << Values{Value::string("x"), Value::integer(5)}
                                                << "I|x.cpp:1|%5 x";
        // A percent sign followed by 0, by a letter or by the end of the format is no placeholder
        // and stays in the text.
        QTest::newRow("other percents copied") << 0 << "x.cpp" << 2 << "a%0b%qc%" << Values{} << "D|x.cpp:2|a%0b%qc%";
        QTest::newRow("file without folder") << 2 << "plain.cpp" << 3 << "ok" << Values{} << "S|plain.cpp:3|ok";
        // The second argument of unsignedInteger selects hexadecimal: 255 becomes 0x and eight
        // upper-case digits, while without it the value prints as 255.
        QTest::newRow("kinds") << 6 << "k.cpp" << 4 << "%1 %2 %3 %4 %5 %6"
                               << Values{Value::unsignedInteger(255, true), Value::unsignedInteger(255),
                                         Value::integer(-3), Value::boolean(true), Value::boolean(false),
                                         Value::character('Z')}
                               << "V|k.cpp:4|0x000000FF 255 -3 true false Z";
        // The count limits the string: 2 characters of "xyz" give "xy".
        QTest::newRow("float and counted string")
            << 4 << "f.cpp" << 5 << "%1|%2|" << Values{Value::floating(1.5f), Value::string(text, 2)}
            << "E|f.cpp:5|1.500000|xy|";
        QTest::newRow("placeholder past the values") << 5 << "p.cpp" << 6 << "[%3]" << Values{Value::integer(1)}
                                                     << "F|p.cpp:6|[]";
        // A value that is too long loses its end without a '~'; that mark belongs to the limit on
        // the whole line.
        QTest::newRow("string kept to 127") << 1 << "s.cpp" << 7 << "%1" << Values{Value::string(g_long150.c_str())}
                                            << "I|s.cpp:7|" + QString(127, 's');
        QTest::newRow("value-less kind prints nothing") << 1 << "n.cpp" << 8 << "<%1>" << Values{Value()} << "I|n.cpp:8|<>";
    }
    void lines()
    {
        QFETCH(int, level);
        QFETCH(QString, file);
        QFETCH(int, line);
        QFETCH(QString, format);
        QFETCH(Values, values);
        QFETCH(QString, expected);
        QByteArray const fileName = file.toLatin1();
        QByteArray const formatText = format.toLatin1();
        // The second argument, 9 here, appears nowhere in the expected text.
        impl::log_locally(Level(level), 9, fileName.constData(), line, formatText.constData(), values.constData(),
                          values.size());
        QCOMPARE(m_log->messages().size(), 1);
        QCOMPARE(m_log->messages()[0].text, expected);
        // The message keeps the full path, while its text shows just the last part:
        // "/src/a/b/c.cpp" against "c.cpp".
        QCOMPARE(m_log->messages()[0].file, file);
        QCOMPARE(m_log->messages()[0].line, line);
        QCOMPARE(m_log->messages()[0].category, QString("default"));
    }

    void messageTypes_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QtMsgType>("type");
        QTest::newRow("D") << 0 << QtDebugMsg;
        QTest::newRow("I") << 1 << QtInfoMsg;
        QTest::newRow("S") << 2 << QtInfoMsg;
        QTest::newRow("W") << 3 << QtWarningMsg;
        QTest::newRow("E") << 4 << QtWarningMsg;
        // F maps to critical and not to QtFatalMsg, which would end the process.
        QTest::newRow("F") << 5 << QtCriticalMsg;
        QTest::newRow("V") << 6 << QtInfoMsg;
    }
    void messageTypes()
    {
        QFETCH(int, level);
        QFETCH(QtMsgType, type);
        impl::log_locally(Level(level), 0, "t.cpp", 1, "x", nullptr, 0);
        QCOMPARE(m_log->messages().size(), 1);
        QCOMPARE(m_log->messages()[0].type, type);
    }

    void invalidLevelsGoNowhere()
    {
        // 7 and -1 lie just outside the valid levels 0 to 6. The loop afterwards shows that
        // neither call cleared one of the level flags.
        impl::log_locally(Level(7), 0, "t.cpp", 1, "x", nullptr, 0);
        impl::log_locally(Level(-1), 0, "t.cpp", 1, "x", nullptr, 0);
        QVERIFY(m_log->messages().isEmpty());
        for (bool enabled : detail::LogCore::enabledLevels_)
            QVERIFY(enabled);
    }

    void longLinesAreCut_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("format");
        QTest::addColumn<Values>("values");
        QTest::addColumn<QString>("expectedStart");
        QString const longFile(250, 'f');
        // The three rows pass the limit in different ways: 10 + 300 characters from the format, 10
        // + 2 + 2 * 127 = 266 from a value used twice, and 2 + 250 + 3 = 255 from the prefix
        // alone.
        QTest::newRow("long format") << "a.cpp" << QString(300, 'x') << Values{} << "I|a.cpp:1|xxx";
        QTest::newRow("long value") << "a.cpp" << "v=%1%1" << Values{Value::string(g_long127.c_str())}
                                    << "I|a.cpp:1|v=yyy";
        QTest::newRow("prefix alone too long") << longFile << "text" << Values{} << "I|ffff";
    }
    void longLinesAreCut()
    {
        QFETCH(QString, file);
        QFETCH(QString, format);
        QFETCH(Values, values);
        QFETCH(QString, expectedStart);
        QByteArray const fileName = file.toLatin1();
        QByteArray const formatText = format.toLatin1();
        impl::log_locally(Level::Info, 0, fileName.constData(), 1, formatText.constData(), values.constData(),
                          values.size());
        QCOMPARE(m_log->messages().size(), 1);
        QString const text = m_log->messages()[0].text;
        QCOMPARE(text.size(), 199);
        QVERIFY(text.startsWith(expectedStart));
        QVERIFY(text.endsWith('~'));
        // Matters for the row with the long file name, where the cut comes before the format text
        // starts.
        QVERIFY(!text.contains("text"));
    }

    void exactFitIsNotCut()
    {
        // Prefix "I|a.cpp:1|" is 10 characters: 189 more make 199, the most a line holds.
        QByteArray const format(189, 'z');
        impl::log_locally(Level::Info, 0, "a.cpp", 1, format.constData(), nullptr, 0);
        QCOMPARE(m_log->messages()[0].text.size(), 199);
        QVERIFY(m_log->messages()[0].text.endsWith('z'));
        // Without this, messages()[0] would still be the line that fitted.
        m_log->clear();
        // One character more makes 200, so 198 characters are kept and '~' takes the last place.
        QByteArray const over(190, 'z');
        impl::log_locally(Level::Info, 0, "a.cpp", 1, over.constData(), nullptr, 0);
        QCOMPARE(m_log->messages()[0].text.size(), 199);
        QVERIFY(m_log->messages()[0].text.endsWith("z~"));
    }
};

QTEST_APPLESS_MAIN(TestLogBridge)
#include "tst_log_bridge.moc"

/*
 * Tests the logging library from its filters through to its sinks. Log entries go to the installed
 * formatters, which turn them into text and pass it to their own sinks; here a plain formatter and
 * a recording sink make that text comparable. Levels, modules, focus, files, installed formatters
 * and factories are global state shared by the tests, so cleanup resets the filters after each
 * one. The order of the tests counts too: initTestCase fixes the module ids that later tests use
 * as plain numbers, and setupCombo leaves its formatter installed.
 */
#include "tvsw/logging/console_sink.h"
#include "tvsw/logging/event_log_entry.h"
#include "tvsw/logging/formatter.h"
#include "tvsw/logging/logger.h"
#include "tvsw/logging/logging.h"
#include "tvsw/logging/managed_formatter_factory.h"
#include "tvsw/logging/managed_sink_factory.h"
#include "tvsw/logging/message_log_entry.h"
#include "tvsw/logging/sink.h"
#include "tvsw/logging/unknown_formatter_exception.h"
#include "tvsw/logging/unknown_sink_exception.h"

#include <QtTest>

#include <functional>
#include <iostream>
#include <sstream>

using namespace tvsw::logging;
using Setup = std::function<void()>;
// Lets the filter rows carry a function that QFETCH can hand back.
Q_DECLARE_METATYPE(Setup)

namespace {

// Keeps the lines in order of arrival, so a test can look at the last one or compare the whole
// list.
class RecordingSink : public Sink
{
public:
    char const *name() const override { return "recording"; }
    void write(std::string const &line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

// "LEVEL module depth message"
class PlainFormatter : public Formatter
{
public:
    // A sink receives the header when it is installed. With the empty default no line is written,
    // which is why tests can compare a Capture's lines without allowing for one.
    explicit PlainFormatter(char const *header = "") : header_(header) {}
    char const *name() const override { return "plain"; }
    std::string format(LogEntry const &entry) override
    {
        std::ostringstream out;
        out << level_name(entry.level()) << ' ' << entry.module() << ' ' << entry.depth() << ' ' << entry.message();
        return out.str();
    }
    char const *header() const override { return header_; }

private:
    char const *header_;
};

// Installs a formatter with one recording sink while it lives.
struct Capture
{
    PlainFormatter formatter;
    RecordingSink sink;
    Capture()
    {
        formatter.installSink(&sink);
        install_formatter(&formatter);
    }
    std::vector<std::string> &lines() { return sink.lines; }
};

// Lets setupCombo show that a failed setup created no sink.
int g_sinksCreated = 0;
// The sink made by the latest create() call, kept so that a test can read what setup_combo's
// formatter delivered.
RecordingSink *g_lastComboSink = nullptr;

// The base constructor registers the factory under this name, and setup_combo finds it there.
class TestFormatterFactory : public detail::ManagedFormatterFactory
{
public:
    TestFormatterFactory() : ManagedFormatterFactory("test-plain") {}
    Formatter *create(std::initializer_list<SetupOption> const &) override { return new PlainFormatter; }
};

class TestSinkFactory : public detail::ManagedSinkFactory
{
public:
    TestSinkFactory() : ManagedSinkFactory("test-recording") {}
    Sink *create(std::initializer_list<SetupOption> const &) override
    {
        ++g_sinksCreated;
        g_lastComboSink = new RecordingSink;
        return g_lastComboSink;
    }
};

// Being globals, both factories are registered before the first test starts.
TestFormatterFactory g_formatterFactory;
TestSinkFactory g_sinkFactory;

} // namespace

class TestLogging : public QObject
{
    Q_OBJECT

    int m_two = -1;
    int m_three = -1;

private slots:
    // Ids are handed out in the order in which names are first requested: "global" has 0,
    // "logging" 1, and these two calls get 2 and 3. Later tests use those numbers directly, so no
    // other name may be requested earlier.
    void initTestCase()
    {
        QCOMPARE(module_name(GLOBAL_MODULE_ID), "global");
        QCOMPARE(module_id("logging"), 1);
        m_two = module_id("module two");
        m_three = module_id("module three");
        QCOMPARE(m_two, 2);
        QCOMPARE(m_three, 3);
    }

    // Runs after each test and each data row. The normal state is levels, modules and files on,
    // fuzzy levels off and no focus. A setting that a new test changes outside levels 0 to 6,
    // modules 0 to 3 or "off.cpp" must be added here, or it leaks into later tests.
    void cleanup()
    {
        for (int level = 0; level <= 6; ++level) {
            enable_level(Level(level), true);
            enable_fuzzy_level(Level(level), false);
            for (int module = 0; module <= 3; ++module)
                enable_module_level(module, Level(level), true);
        }
        for (int module = 0; module <= 3; ++module)
            enable_module(module, true);
        unfocus();
        enable_file("off.cpp", true);
    }

    // The setup functions are stored here and run later in filters(), so each row changes the
    // filters just before its own check and after the previous row's cleanup.
    void filters_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("module");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("enabled");
        Setup const none = [] {};
        Setup const noDebug = [] { enable_level(Level::DBUG, false); };
        Setup const noDebugIn3 = [] { enable_module_level(3, Level::DBUG, false); };
        // With the focus on module 2, that module still follows its own level mask, so DBUG passes
        // and WARN does not. Other known modules pass for fuzzy levels alone: in module 3, level 4
        // (EROR) passes and level 0 does not.
        Setup const focus2 = [] {
            enable_module_level(2, Level::WARN, false);
            enable_fuzzy_level(Level::EROR, true);
            focus_on_module(2);
        };
        // Captures focus2 by value, because the local variable is gone when the row runs.
        Setup const focusThenUnfocus = [focus2] {
            focus2();
            unfocus();
        };
        QTest::newRow("defaults") << none << 0 << 0 << "a.cpp" << true;
        QTest::newRow("global debug off, module 3") << noDebug << 0 << 3 << "a.cpp" << false;
        // The global level switch applies even to a module id that does not exist.
        QTest::newRow("global debug off, unknown module") << noDebug << 0 << 99 << "a.cpp" << false;
        QTest::newRow("global debug off, info") << noDebug << 1 << 3 << "a.cpp" << true;
        QTest::newRow("module 3 debug off, module 3") << noDebugIn3 << 0 << 3 << "a.cpp" << false;
        QTest::newRow("module 3 debug off, module 2") << noDebugIn3 << 0 << 2 << "a.cpp" << true;
        QTest::newRow("module 3 disabled") << Setup([] { enable_module(3, false); }) << 5 << 3 << "a.cpp" << false;
        QTest::newRow("focus: focused module by mask") << focus2 << 0 << 2 << "a.cpp" << true;
        QTest::newRow("focus: focused module masked level") << focus2 << 3 << 2 << "a.cpp" << false;
        QTest::newRow("focus: other module, not fuzzy") << focus2 << 0 << 3 << "a.cpp" << false;
        QTest::newRow("focus: other module, fuzzy") << focus2 << 4 << 3 << "a.cpp" << true;
        // Module 99 has no mask or fuzzy rule to fail, so the entry passes despite the focus. The
        // row with module -1 passes in the same way.
        QTest::newRow("focus: unknown module skips") << focus2 << 0 << 99 << "a.cpp" << true;
        QTest::newRow("unfocus restores") << focusThenUnfocus << 0 << 3 << "a.cpp" << true;
        QTest::newRow("negative module skips") << noDebugIn3 << 0 << -1 << "a.cpp" << true;
        QTest::newRow("disabled file") << Setup([] { enable_file("off.cpp", false); }) << 4 << 0 << "off.cpp" << false;
        QTest::newRow("other file") << Setup([] { enable_file("off.cpp", false); }) << 4 << 0 << "on.cpp" << true;
    }
    void filters()
    {
        QFETCH(Setup, setup);
        QFETCH(int, level);
        QFETCH(int, module);
        QFETCH(QString, file);
        QFETCH(bool, enabled);
        setup();
        QByteArray const name = file.toLatin1();
        QCOMPARE(is_enabled(Level(level), module, name.constData()), enabled);
    }

    // Covers the query and setter functions one by one. An unknown module counts as disabled here,
    // while is_enabled lets its entries through. The setters return whether the module was found
    // and not its new state.
    void queries()
    {
        enable_module_level(3, Level::SUCC, false);
        QVERIFY(!is_module_level_enabled(3, Level::SUCC));
        QVERIFY(is_module_level_enabled("module two", Level::SUCC));
        QVERIFY(!is_module_level_enabled("module three", Level::SUCC));
        QVERIFY(!is_module_level_enabled("no such module", Level::SUCC));
        // Just past the last module, whichever other tests have added.
        int unknown = 0;
        // module_name returns null for the first id not yet given out, which ends the loop.
        while (module_name(unknown))
            ++unknown;
        QVERIFY(!is_module_level_enabled(unknown, Level::SUCC));
        // True means that the name was found; the module itself is now off.
        QVERIFY(enable_module_by_name("module two", false));
        QVERIFY(!is_module_enabled(2));
        QVERIFY(!is_module_enabled("module two"));
        QVERIFY(is_module_enabled("global"));
        QVERIFY(!is_module_enabled(99));
        QVERIFY(!enable_module(99, true));
        QVERIFY(!enable_module_level(99, Level::INFO, true));
        QVERIFY(!enable_module_by_name("no such module", true));
        QVERIFY(enable_module_level_by_name("module three", Level::SUCC, true));
        QVERIFY(is_module_level_enabled(3, Level::SUCC));
        QVERIFY(!focus_on_module(99));
        QVERIFY(!focus_on_module_by_name("no such module"));
        enable_level(Level::FAIL, false);
        QVERIFY(!is_level_enabled(Level::FAIL));
        // Levels are separate switches and not a threshold: turning FAIL off leaves EVENT, the
        // level above it, on.
        QVERIFY(is_level_enabled(Level::EVENT));
        // An invalid level makes the setters throw, whereas an unknown module just makes them
        // return false.
        QVERIFY_EXCEPTION_THROWN(enable_level(Level(7), true), std::out_of_range);
        QVERIFY_EXCEPTION_THROWN(enable_fuzzy_level(Level(-1), true), std::out_of_range);
    }

    // The first request for a name creates the module and later requests return the same id. A new
    // module starts enabled, and the id after the newest one has no name yet.
    void modules()
    {
        int const id = module_id("fresh module");
        QCOMPARE(module_id("fresh module"), id);
        QCOMPARE(module_name(id), "fresh module");
        QCOMPARE(module_name(-1), static_cast<char const *>(nullptr));
        QCOMPARE(module_name(id + 1), static_cast<char const *>(nullptr));
        QVERIFY(is_module_enabled(id));
        QVERIFY(is_module_level_enabled(id, Level::DBUG));
        QCOMPARE(level_name(Level::EROR), "EROR");
        QCOMPARE(level_name(Level::EVENT), "EVENT");
        QCOMPARE(level_name(Level(7)), "???INVALID???");
    }

    // The library reports wrong use through its own log, as module 1 ("logging") at depth 0, so a
    // Capture sees those lines. The tests compare the exact text, including the failed condition.
    void libraryOwnLines()
    {
        Capture capture;
        QString const invalid = "FAIL 1 0 ASSERTION FAILURE(level >= EnumTraits<Level>::FIRST && level <= "
                                "EnumTraits<Level>::LAST) Invalid level";
        // Both calls log the same line for an invalid level, but is_enabled then throws while
        // is_level_enabled returns false.
        QVERIFY_EXCEPTION_THROWN(is_enabled(Level(9), 0, "a.cpp"), std::out_of_range);
        QCOMPARE(QString::fromStdString(capture.lines().back()), invalid);
        QVERIFY(!is_level_enabled(Level(9)));
        QCOMPARE(QString::fromStdString(capture.lines().back()), invalid);

        QVERIFY(!is_enabled(Level::INFO, 0, nullptr));
        QCOMPARE(capture.lines().back(), std::string("FAIL 1 0 ASSERTION FAILURE(file) Filename is nullptr"));
        QVERIFY(!is_file_enabled(nullptr));
        QCOMPARE(capture.lines().back(), std::string("WARN 1 0 You've managed to supply a null pointer for the file name"));
        QVERIFY(!is_module_enabled(-2));
        QCOMPARE(capture.lines().back(),
                 std::string("FAIL 1 0 ASSERTION FAILURE(moduleId >= GLOBAL_MODULE_ID) Module ID is out of bounds"));
        QVERIFY(!is_module_level_enabled(-2, Level::INFO));
        QCOMPARE(capture.lines().back(), std::string("FAIL 1 0 ASSERTION FAILURE(moduleId >= 0) Module ID is out of bounds"));
        QVERIFY(!is_module_enabled(static_cast<char const *>(nullptr)));
        QCOMPARE(capture.lines().back(), std::string("FAIL 1 0 ASSERTION FAILURE(modulename) Module name is null"));

        // Turning a level off for the global module succeeds, but a warning goes with it.
        QVERIFY(enable_module_level(0, Level::SUCC, false));
        QCOMPARE(capture.lines().back(), std::string("WARN 1 0 Disabling SUCC for 'global' module."));

        // Starts from an empty list, because the whole warning of eight lines is compared: three
        // rows of dashes, two lines of text and three more rows of dashes.
        capture.lines().clear();
        QVERIFY(focus_on_module(3));
        std::string const dashes(44, '-');
        std::vector<std::string> const expected{"WARN 1 0 " + dashes, "WARN 1 0 " + dashes, "WARN 1 0 " + dashes,
                                                "WARN 1 0 DANGER - Focusing logs on only ONE module!",
                                                "WARN 1 0 Logs for other modules may be LOST.",
                                                "WARN 1 0 " + dashes, "WARN 1 0 " + dashes, "WARN 1 0 " + dashes};
        QVERIFY(capture.lines() == expected);
    }

    // Follows an entry to formatters and sinks while these are added, removed and destroyed. The
    // order of the steps matters, since later checks rely on which line a sink received last.
    void deliveryToFormattersAndSinks()
    {
        // Nothing installed: entries go nowhere.
        MessageLogEntry(Level::INFO, 0, "a.cpp", 1, 0) << "unheard";

        PlainFormatter formatter("header text");
        RecordingSink first;
        RecordingSink second;
        RecordingSink third;
        formatter.installSink(&first);
        formatter.installSink(&second);
        formatter.installSink(&third);
        // The header arrives on installation, before the formatter itself is installed or has
        // formatted an entry.
        QVERIFY(first.lines == std::vector<std::string>{"header text"});
        {
            // The formatter under test is not installed yet, so a second one is needed to catch
            // the library's warning. The repeated sink is not added, and the count stays at 3.
            Capture warnings;
            formatter.installSink(&first);
            QCOMPARE(warnings.lines().back(), std::string("WARN 1 0 Attempt to add sink that has already been added"));
        }
        QCOMPARE(formatter.sinkCount(), size_t(3));
        install_formatter(&formatter);
        // The entry is a temporary that is gone at the end of the statement; by the next line the
        // sinks hold the complete text.
        MessageLogEntry(Level::SUCC, 2, "a.cpp", 7, 4) << "value " << 42;
        QCOMPARE(first.lines.back(), std::string("SUCC 2 4 value 42"));
        QCOMPARE(third.lines.back(), std::string("SUCC 2 4 value 42"));

        QVERIFY(formatter.uninstallSink(&first));
        QVERIFY(!formatter.uninstallSink(&first));
        QCOMPARE(formatter.sinkCount(), size_t(2));
        // Sends the line straight to the sinks without calling format(). The first sink was
        // removed above, so its last line stays the old one.
        formatter.deliverToSinks("direct");
        QCOMPARE(second.lines.back(), std::string("direct"));
        QCOMPARE(first.lines.back(), std::string("SUCC 2 4 value 42"));

        uninstall_formatter(&formatter);
        MessageLogEntry(Level::SUCC, 2, "a.cpp", 7, 4) << "after";
        QCOMPARE(second.lines.back(), std::string("direct"));

        // A destroyed formatter takes itself out of the installed list.
        RecordingSink late;
        {
            PlainFormatter temporary;
            temporary.installSink(&late);
            install_formatter(&temporary);
            // The list accepts the same formatter twice, and one entry is then delivered twice.
            // Both places are empty after the block, as the unchanged count of 2 shows.
            install_formatter(&temporary);
            MessageLogEntry(Level::INFO, 0, "a.cpp", 1, 0) << "twice";
        }
        QCOMPARE(late.lines.size(), size_t(2));
        MessageLogEntry(Level::INFO, 0, "a.cpp", 1, 0) << "gone";
        QCOMPARE(late.lines.size(), size_t(2));
    }

    // Both names must be known before a sink is created. With either one unknown, setup_combo
    // throws an exception whose text is just the missing name, and the sink counter does not move.
    void setupCombo()
    {
        int const before = g_sinksCreated;
        try {
            setup_combo("no such formatter", {}, "test-recording", {});
            QFAIL("no exception");
        } catch (UnknownFormatterException const &e) {
            QCOMPARE(QString(e.what()), QString("no such formatter"));
        }
        try {
            setup_combo("test-plain", {}, "no such sink", {{"a", "b"}});
            QFAIL("no exception");
        } catch (UnknownSinkException const &e) {
            QCOMPARE(QString(e.what()), QString("no such sink"));
        }
        QCOMPARE(g_sinksCreated, before);
        QVERIFY(sink_factories().count("console"));
        QVERIFY(formatter_factories().count("test-plain"));

        // The factory sets g_lastComboSink during this call, so the line logged next can be read
        // from it.
        setup_combo("test-plain", {{"x", "y"}}, "test-recording", {});
        QCOMPARE(g_sinksCreated, before + 1);
        MessageLogEntry(Level::EROR, 3, "a.cpp", 1, 0) << "combo";
        QCOMPARE(g_lastComboSink->lines.back(), std::string("EROR 3 0 combo"));
        // Later tests run with this combo installed: it stays until the process ends.
    }

    void factoriesLeaveWhenDestroyed()
    {
        {
            // Registered under its name by the base constructor and removed when the block ends.
            // Its create() is not called here.
            class Temporary : public detail::ManagedSinkFactory
            {
            public:
                Temporary() : ManagedSinkFactory("temporary") {}
                Sink *create(std::initializer_list<SetupOption> const &) override { return nullptr; }
            } temporary;
            QVERIFY(sink_factories().count("temporary"));
        }
        QVERIFY(!sink_factories().count("temporary"));
    }

    void consoleSink()
    {
        std::ostringstream captured;
        // Sends std::cout into a string for a single write. The old buffer goes back before the
        // comparisons, since a failing QCOMPARE returns at once and would leave std::cout using a
        // destroyed stream.
        std::streambuf *const old = std::cout.rdbuf(captured.rdbuf());
        ConsoleSink sink;
        sink.write("abc");
        std::cout.rdbuf(old);
        QCOMPARE(captured.str(), std::string("abc\n"));
        QCOMPARE(sink.name(), "console");
    }

    // A Logger writes its function name just before its first entry, not when it is built. The
    // inner one logs first, so "innerFunction" comes before "outerFunction" although the outer
    // Logger is older, and its second entry does not repeat the name.
    void loggerAnnouncesItsFunctionOnce()
    {
        Capture capture;
        // The depth is -1 while no Logger lives. Each live one raises it by one, giving 0 for the
        // outer and 1 for the inner, and leaving the block brings it back to -1.
        QCOMPARE(Logger::totalLogDepth_, -1);
        {
            Logger outer("a.cpp", 10, 2, "outerFunction");
            QCOMPARE(outer.depth(), 0);
            {
                Logger inner("a.cpp", 20, 3, "innerFunction");
                QCOMPARE(inner.depth(), 1);
                inner.warning(21) << "first";
                inner.error(22) << "second";
            }
            outer.debug(11) << "back";
        }
        QCOMPARE(Logger::totalLogDepth_, -1);
        std::vector<std::string> const expected{"INFO 3 1 innerFunction", "WARN 3 1 first", "EROR 3 1 second",
                                                "INFO 2 0 outerFunction", "DBUG 2 0 back"};
        QVERIFY(capture.lines() == expected);
    }

    void eventEntryQuotesItsParameters()
    {
        std::string message;
        // A local class cannot use the function's own variables, so the text leaves through a
        // pointer that must be set before the formatter is installed.
        struct Grab : Formatter
        {
            std::string *out;
            char const *name() const override { return "grab"; }
            std::string format(LogEntry const &entry) override
            {
                *out = level_name(entry.level()) + std::string(" ") + entry.message();
                return *out;
            }
        } grab;
        grab.out = &message;
        // The entry is delivered when it is destroyed, so the block has to end before the message
        // is checked. No sink is needed, because format() itself stores the text.
        install_formatter(&grab);
        {
            EventLogEntry entry(0, "a.cpp", 5, 0, "opened");
            // Parameters are put in quotes and separated by commas, and a quote inside one gets a
            // backslash: b"c becomes "b\"c".
            entry.parameteriseString("a").parameteriseString("b\"c");
        }
        QCOMPARE(message, std::string("EVENT opened(\"a\", \"b\\\"c\")"));
        // Without parameters the brackets stay, empty.
        EventLogEntry(0, "a.cpp", 6, 0, "bare");
        QCOMPARE(message, std::string("EVENT bare()"));
        uninstall_formatter(&grab);
    }
};

QTEST_APPLESS_MAIN(TestLogging)
#include "tst_logging.moc"

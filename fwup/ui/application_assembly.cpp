#include "fwup/ui/application_assembly.h"

#include "fwup/app/application_startup.h"
#include "fwup/app/builtin_firmware_scan.h"
#include "fwup/app/extracted_image_file.h"
#include "fwup/app/firmware_update_state_machine.h"
#include "fwup/app/settings_file.h"
#include "fwup/app/termination_signal_watcher.h"
#include "fwup/device/records/provisioning.h"
#include "fwup/firmware/application_configuration.h"
#include "fwup/firmware/detector_support.h"
#include "fwup/firmware/filesystem_firmware_catalog.h"
#include "fwup/firmware/firmware_registries.h"
#include "fwup/platform/platform.h"
#include "fwup/ui/application_style.h"
#include "fwup/ui/main_window.h"
#include "fwup/ui/user_prompt_dialog.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QLocale>
#include <QPixmap>
#include <QSettings>
#include <QStackedWidget>
#include <QStringList>
#include <QTimer>
#include <QTranslator>

#include <functional>

namespace fwup {

namespace {

Translation const translations[] = {
    {"en", "English"}, {"ar", "عربي"}, {"es", "Español"}, {"fr", "Français"}, {"ru", "Русский"}, {"zh", "中文"},
};
int const translationCount = int(sizeof translations / sizeof translations[0]);

// Kept for lupdate: the catalogues say which way their pages read.
[[maybe_unused]] char const *const layoutDirection = QT_TRANSLATE_NOOP("QGuiApplication", "QT_LAYOUT_DIRECTION");

QString const languageKey = QStringLiteral("language");
QString const windowGeometryKey = QStringLiteral("window_geometry");
QString const screenshotOption = QStringLiteral("--ss-for-marketing");

Translation const *find_translation(QString const &code)
{
    for (Translation const &entry : translations) {
        if (code == QLatin1String(entry.code))
            return &entry;
    }
    return nullptr;
}

QString application_display_name()
{
    return QCoreApplication::translate("Application Name", "Tavrion Update Utility");
}

QPixmap flag_of(QString const &code)
{
    return QPixmap(QStringLiteral(":/lang_flags/%1.png").arg(code));
}

bool load_catalogue(QTranslator *translator, QString const &code)
{
    return translator->load(QStringLiteral("tavrion-update-utility_") + code, QStringLiteral(":/translations"));
}

// The stored language as it stands, else the first system interface language the program speaks,
// else English.
QString initial_language(QVariant const &storedLanguage)
{
    if (storedLanguage.isValid()) {
        QString const stored = storedLanguage.toString();
        if (!find_translation(stored))
            qInfo() << "Ignoring the stored language" << stored << "- not one of the program's languages";
        return stored;
    }
    QStringList const system = QLocale().uiLanguages();
    for (QString const &language : system) {
        QString const code = language.left(2);
        if (find_translation(code))
            return code;
    }
    return QStringLiteral("en");
}

// A second start on a data directory that a running program holds: the user is told, in the language
// chosen for the program, to use its window. Nothing is stored; the exit code says that nothing ran.
// Without a display nobody could close the prompt: the log line that the directory is held is all,
// and the settings are not even looked at. The language is read by the rules of the program's own
// files, so that nothing in the settings' place can hold the prompt up.
int say_already_running(QString const &settingsFile, TerminationSignalWatcher &terminationSignals)
{
    QString const platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return 1;
    SettingsFile::Values stored;
    SettingsFile::peek(settingsFile, QSettings::defaultFormat(), stored);
    register_application_fonts();
    QTranslator translator;
    QCoreApplication::installTranslator(&translator);
    QString const code = initial_language(stored.value(languageKey));
    if (find_translation(code))
        load_catalogue(&translator, code);
    QGuiApplication::setApplicationDisplayName(application_display_name());

    UserPromptDialog prompt(nullptr);
    // Not to be lost behind the running program's window.
    prompt.setWindowFlag(Qt::WindowStaysOnTopHint);
    prompt.setWindowTitle(application_display_name());
    prompt.setPromptText(QCoreApplication::translate("Start-up", "%1 is already running. Please use its window.")
                             .arg(application_display_name()));
    QObject::connect(&terminationSignals, &TerminationSignalWatcher::terminationRequested, &prompt, &QDialog::reject);
    prompt.exec();
    return 1;
}

} // namespace

Translation const *translation_table(int *count)
{
    if (count)
        *count = translationCount;
    return translations;
}

bool load_translation(QString const &langCode, QTranslator *translator, MainWindow *window)
{
    if (!find_translation(langCode))
        return false;
    if (!load_catalogue(translator, langCode)) {
        qWarning().noquote() << "Failed to load translations for" << langCode << "- Were translations generated?";
        return false;
    }
    // The screenshot chain's languages are the pictures', not the user's choice.
    if (!window->screenshotMode())
        QSettings().setValue(languageKey, langCode);
    QGuiApplication::setApplicationDisplayName(application_display_name());
    window->setWindowTitle(application_display_name());
    window->setLanguageFlagIcon(flag_of(langCode));
    return true;
}

void take_screenshots_for_translation(MainWindow *window, QTranslator *translator, Translation const *entry)
{
    // A language change goes from the application to the window, and the new texts and reading
    // direction lay the window out again, each step through posted events: all of them are
    // delivered before the pictures are taken.
    for (int step = 0; step < 3; ++step)
        QCoreApplication::sendPostedEvents();
    for_marketing_only___screen_shot_each_screen(entry->code, window);
    if (entry == &translations[translationCount - 1]) {
        // The samples were for the pictures; the program goes on with the real unit.
        window->setScreenshotMode(false);
        return;
    }
    Translation const *const next = entry + 1;
    load_translation(QString::fromLatin1(next->code), translator, window);
    std::function<void()> const step = std::bind(take_screenshots_for_translation, window, translator, next);
    QTimer::singleShot(0, step);
}

void for_marketing_only___screen_shot_each_screen(char const *langCode, MainWindow *window)
{
    QStackedWidget *const pages = window->stackedWidget();
    int const count = pages->count();
    for (int i = 0; i < count; ++i) {
        pages->setCurrentIndex(i);
        QPixmap picture(window->size());
        window->render(&picture, QPoint(0, 0), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        picture.save(QDir::currentPath()
                         + QStringLiteral("/tuu_%1_%2.png").arg(QLatin1String(langCode)).arg(i, 2, 10, QLatin1Char('0')),
                     "PNG");
    }
}

int run_application(int argc, char **argv)
{
    // A logout or a Ctrl+C at any moment ends the run in order: from the lock on it holds the data
    // directory. What comes before the event loop runs is done first.
    TerminationSignalWatcher::catchSignals();
    // The windows are all widgets painted in memory: without this, showing the first one loads the
    // OpenGL libraries first, which takes longer than everything else the window needs.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication application(argc, argv);
    TerminationSignalWatcher terminationSignals;
    QGuiApplication::setApplicationDisplayName(application_display_name());
    ApplicationStartup startup(application, Platform::chooseSettingsFormat);
    if (startup.alreadyRunning())
        return say_already_running(startup.settingsFilePath(), terminationSignals);

    FilesystemFirmwareCatalog catalog(QDir(startup.dataDirectory().absolutePath() + QStringLiteral("/catalog")));

    // The family's secrets, before its support function builds its plug-ins from them.
    Provisioning::instance().load(Provisioning::defaultFilePath());
    ApplicationConfiguration const configuration{startup.dataDirectory(), startup.updateServerUrl(), true};
    for_each_supported_detector([&configuration](DetectorSupportFunction const &support) { support(configuration); });
    catalog.offerUnlistedCopies(global_firmware_file_parser_registry());

    add_all_builtin_firmware_to_catalog(catalog);

    remove_extracted_image_leftovers();
    FirmwareUpdateStateMachine stateMachine(catalog);
    // A unit left with another model's image by a run that ended is known to the next run.
    stateMachine.keepOtherModelImagesIn(
        startup.dataDirectory().absoluteFilePath(QString::fromLatin1(OtherModelImages::FILE_NAME)));
    QObject::connect(&terminationSignals, &TerminationSignalWatcher::terminationRequested, &application,
                     [&stateMachine](QString const &signalName) {
                         stateMachine.noteProgramEnding(QStringLiteral("signal ") + signalName);
                         qInfo().noquote() << "Ending on signal" << signalName;
                         QCoreApplication::quit();
                     });
    MainWindow window(stateMachine, catalog);
    // The window refuses to close during the installation; on any other page the program ends now.
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &stateMachine,
                     [&stateMachine] { stateMachine.noteProgramEnding(QStringLiteral("closing the window")); });
    window.setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    for (Translation const &entry : translations)
        window.addTranslatedLanguage(QString::fromLatin1(entry.code), QString::fromUtf8(entry.nativeName),
                                     flag_of(QString::fromLatin1(entry.code)));

    QTranslator translator;
    QCoreApplication::installTranslator(&translator);
    // The texts fall back to English, and so does the flag.
    if (!load_translation(initial_language(startup.settings().value(languageKey)), &translator, &window))
        window.setLanguageFlagIcon(flag_of(QStringLiteral("en")));
    startup.storeSettings();
    QObject::connect(&window, &MainWindow::languageChangeRequested, &window,
                     [&translator, &window, &startup](QString const &langCode) {
                         if (load_translation(langCode, &translator, &window))
                             startup.storeSettings();
                     });

    if (startup.settings().contains(windowGeometryKey)
        && !window.restoreGeometry(startup.settings().value(windowGeometryKey).toByteArray()))
        qInfo() << "Ignoring the stored window geometry - it cannot be restored";
    window.show();

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLatin1(argv[i]);
    if (arguments.contains(screenshotOption)) {
        window.setScreenshotMode(true);
        load_translation(QStringLiteral("en"), &translator, &window);
        std::function<void()> const screenshots =
            std::bind(take_screenshots_for_translation, &window, &translator, &translations[0]);
        QTimer::singleShot(0, screenshots);
    }

    int const exitCode = application.exec();
    startup.shutDown(window.saveGeometry());
    return exitCode;
}

} // namespace fwup

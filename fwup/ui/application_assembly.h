#pragma once

#include <QString>

class QTranslator;

namespace fwup {

class MainWindow;

// The whole program: start-up, the event loop and shut-down in their fixed order. Returns the event
// loop's exit code.
int run_application(int argc, char **argv);

// One interface language: its code and its name in that language (UTF-8).
struct Translation
{
    char const *code;
    char const *nativeName;
};

// The six interface languages in menu order, English first; `count` receives their number.
Translation const *translation_table(int *count = nullptr);

// Loads the catalogue of one of the six codes (compared exactly) into the translator. On success
// the code is stored as "language" (unless the window is in screenshot mode) and the window gets
// the translated title and the flag; on failure a warning is logged and everything stays as it
// was. Any other code is ignored silently. Returns whether a catalogue was loaded.
bool load_translation(QString const &langCode, QTranslator *translator, MainWindow *window);

// One step of the screenshot chain: the pages in the language of `entry`, then the next language
// is loaded and the next step scheduled, so that the change reaches the window first. After the
// last language the window leaves screenshot mode and goes on in that language; the stored
// language stays the user's.
void take_screenshots_for_translation(MainWindow *window, QTranslator *translator, Translation const *entry);

// Renders every page of the window to "tuu_<code>_<page>.png" in the current directory (page
// numbers two digits wide); the last page stays current.
void for_marketing_only___screen_shot_each_screen(char const *langCode, MainWindow *window);

} // namespace fwup

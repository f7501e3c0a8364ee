#pragma once

#include <QImage>
#include <QString>

// The pictures of the user interface. The logos and icons with text use the family "PT Sans",
// which main() registers from the font files it is given.

QImage draw_background(QSize size);

enum class Emblem { Coil, Peaks, Hexagon, Slashes };
QImage draw_wordmark_logo(QString const &name, Emblem emblem, QColor const &accent, int height);
QImage draw_small_maker_logo();
QImage draw_application_icon(QColor const &badge);

QImage draw_about_icon();
QImage draw_more_options_icon();
QImage draw_warning_sign();
QImage draw_busy_frame(int frame);
QImage draw_list_arrow(bool pointsDown);

// Language code -> the flag usually shown for that language.
QImage draw_language_flag(QString const &languageCode);

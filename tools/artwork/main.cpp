// tuu-artwork <output folder> <PT Sans regular font> <PT Sans bold font>
// Draws every picture of the user interface's resources into the output folder (flags into its
// sub-folder "lang_flags"), under the names the resource collections list.
// tuu-artwork --windows-icon <file.ico>
// Writes the application icon as the icon file of the Windows resource script.

#include "artwork.h"
#include "painting.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

// One 256 x 256 entry stored as PNG, which Windows reads from Vista on.
bool write_windows_icon(QImage const &image, QString const &path)
{
    QByteArray png;
    QBuffer buffer(&png);
    if (image.size() != QSize(256, 256) || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    quint32 const headerSize = 6 + 16;
    out << quint16(0) << quint16(1) << quint16(1);                 // reserved, icon, one entry
    out << quint8(0) << quint8(0) << quint8(0) << quint8(0);       // 256 x 256, no palette
    out << quint16(1) << quint16(32) << quint32(png.size()) << headerSize;
    out.writeRawData(png.constData(), png.size());
    return out.status() == QDataStream::Ok && file.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    // Builds run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--windows-icon") == 0) {
        if (!write_windows_icon(draw_application_icon(palette::red), QString::fromLocal8Bit(argv[2]))) {
            std::fprintf(stderr, "tuu-artwork: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: tuu-artwork <output folder> <regular font> <bold font>\n"
                             "       tuu-artwork --windows-icon <file.ico>\n");
        return 2;
    }
    for (int i = 2; i < 4; ++i) {
        if (QFontDatabase::addApplicationFont(QString::fromLocal8Bit(argv[i])) < 0) {
            std::fprintf(stderr, "tuu-artwork: cannot load the font %s\n", argv[i]);
            return 1;
        }
    }

    using Painter = std::function<QImage()>;
    std::vector<std::pair<QString, Painter>> const pictures = {
        {"TVE-Updater-BG-50pct.png", [] { return draw_background(QSize(960, 600)); }},
        {"TVE-logo.png", [] { return draw_wordmark_logo("TAVRION", Emblem::Peaks, palette::red, 84); }},
        {"OVN-logo.png", [] { return draw_wordmark_logo("ORVANEL", Emblem::Coil, palette::red, 84); }},
        {"BRN-logo.png", [] { return draw_wordmark_logo("BRENNICK", Emblem::Hexagon, palette::gold, 84); }},
        {"RZ7-logo.png", [] { return draw_wordmark_logo("RZ7", Emblem::Slashes, palette::red, 84); }},
        {"TVE-logo-small.png", [] { return draw_small_maker_logo(); }},
        {"Tavrion-update-App-Icon-No-BG.png", [] { return draw_application_icon(palette::red); }},
        {"Brennick-update-App-Icon-No-BG.png", [] { return draw_application_icon(palette::gold); }},
        {"about.png", [] { return draw_about_icon(); }},
        {"more-options.png", [] { return draw_more_options_icon(); }},
        {"Warning-19.png", [] { return draw_warning_sign(); }},
        {"busy-1.png", [] { return draw_busy_frame(0); }},
        {"busy-2.png", [] { return draw_busy_frame(1); }},
        {"busy-3.png", [] { return draw_busy_frame(2); }},
        {"expand-list-arrow.png", [] { return draw_list_arrow(true); }},
        {"collapse-list-arrow.png", [] { return draw_list_arrow(false); }},
        {"lang_flags/ar.png", [] { return draw_language_flag("ar"); }},
        {"lang_flags/en.png", [] { return draw_language_flag("en"); }},
        {"lang_flags/es.png", [] { return draw_language_flag("es"); }},
        {"lang_flags/fr.png", [] { return draw_language_flag("fr"); }},
        {"lang_flags/ru.png", [] { return draw_language_flag("ru"); }},
        {"lang_flags/zh.png", [] { return draw_language_flag("zh"); }},
    };

    QDir const output(QString::fromLocal8Bit(argv[1]));
    if (!output.mkpath(QStringLiteral("lang_flags"))) {
        std::fprintf(stderr, "tuu-artwork: cannot create %s\n", argv[1]);
        return 1;
    }
    for (auto const &picture : pictures) {
        QString const path = output.filePath(picture.first);
        QImage const image = picture.second();
        // The background is decoded before the window first shows; stored without compression it
        // decodes in a third of the time.
        int const quality = picture.first == QLatin1String("TVE-Updater-BG-50pct.png") ? 100 : -1;
        if (image.isNull() || !image.save(path, "PNG", quality)) {
            std::fprintf(stderr, "tuu-artwork: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}

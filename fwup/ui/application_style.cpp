#include "fwup/ui/application_style.h"

#include "fwup/ui/branding.h"

#include <QFile>
#include <QFontDatabase>
#include <QResource>

namespace fwup {

QByteArray read_resource_text(QString const &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray bytes = file.readAll();
    int const nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return bytes;
}

QVector<int> register_application_fonts()
{
    QVector<int> ids;
    for (char const *path : {":/PT_Sans-Web-Regular.ttf", ":/PT_Sans-Web-Italic.ttf", ":/PT_Sans-Web-Bold.ttf",
                             ":/PT_Sans-Web-BoldItalic.ttf", ":/PTM55FT.ttf"}) {
        // Read where the resource lies: the font database only looks at the tables it needs, where a
        // copy would read all of each file before the window can show.
        QResource const font(QString::fromLatin1(path));
        if (font.isValid() && font.compressionAlgorithm() == QResource::NoCompression)
            ids.append(QFontDatabase::addApplicationFontFromData(
                QByteArray::fromRawData(reinterpret_cast<char const *>(font.data()), int(font.size()))));
        else
            ids.append(QFontDatabase::addApplicationFont(QString::fromLatin1(path)));
    }
    return ids;
}

QString application_style_sheet()
{
    QString const sheet = QString::fromLatin1(read_resource_text(QStringLiteral(":/style_sheet.qss")));
    if (sheet.isEmpty())
        return sheet;
    return sheet.arg(background_image_path());
}

} // namespace fwup

/*
 * Gives the drawing code its common start: a cleared canvas, a painter with smooth edges and no
 * outline, the interface font, and an eased ramp between two values.
 */
#include "painting.h"

#include <algorithm>

QImage transparent_canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::transparent);
    return image;
}

void prepare(QPainter &painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
}

QFont pt_sans(int pixelSize, bool bold, qreal letterSpacing)
{
    QFont font(QStringLiteral("PT Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    if (letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

double smoothstep(double edge0, double edge1, double x)
{
    // The edges must differ. A quarter of the way between them gives 0.0625 * 2.5, about 0.156.
    double const t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

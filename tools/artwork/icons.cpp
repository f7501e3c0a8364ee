#include "artwork.h"
#include "painting.h"

#include <QPainterPath>

#include <functional>

namespace {

QColor const iconWhite(255, 255, 255, 225);

// A white ring of 32 x 32 pixels with a glyph inside, drawn by `glyph` in white.
QImage ring_icon(std::function<void(QPainter &)> const &glyph)
{
    int const size = 32;
    QImage image = transparent_canvas(size, size);
    QPainter painter(&image);
    prepare(painter);
    painter.setPen(QPen(iconWhite, 2.2));
    painter.drawEllipse(QRectF(1.6, 1.6, size - 3.2, size - 3.2));
    painter.setPen(Qt::NoPen);
    painter.setBrush(iconWhite);
    glyph(painter);
    return image;
}

} // namespace

QImage draw_about_icon()
{
    return ring_icon([](QPainter &painter) {
        painter.drawEllipse(QPointF(16, 9.6), 2.3, 2.3);
        painter.drawRoundedRect(QRectF(14.1, 13.5, 3.8, 11), 1.6, 1.6);
    });
}

QImage draw_more_options_icon()
{
    return ring_icon([](QPainter &painter) {
        for (int i = -1; i <= 1; ++i)
            painter.drawEllipse(QPointF(16 + 7 * i, 16), 2.3, 2.3);
    });
}

QImage draw_warning_sign()
{
    int const size = 19;
    QImage image = transparent_canvas(size, size);
    QPainter painter(&image);
    prepare(painter);
    QPainterPath triangle;
    triangle.moveTo(9.5, 1.2);
    triangle.lineTo(18.2, 17.4);
    triangle.lineTo(0.8, 17.4);
    triangle.closeSubpath();
    painter.setPen(QPen(palette::red, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(palette::red);
    painter.drawPath(triangle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::white);
    painter.drawRoundedRect(QRectF(8.5, 6.0, 2.0, 6.6), 0.9, 0.9);
    painter.drawEllipse(QPointF(9.5, 14.6), 1.15, 1.15);
    return image;
}

// Frame 0, 1 and 2 of a signal that rings out from a point: the newest ring is the brightest
// and the one before it fades, so the three frames played in turn read as one steady pulse.
QImage draw_busy_frame(int frame)
{
    int const size = 72;
    QImage image = transparent_canvas(size, size);
    QPainter painter(&image);
    prepare(painter);
    QPointF const centre(size / 2.0, size / 2.0);
    double const radii[3] = {10, 20, 30};
    for (int ring = 0; ring < 3; ++ring) {
        int const age = (frame - ring + 3) % 3; // 0: just rung out, 2: about to start again
        int const alpha[3] = {255, 110, 40};
        double const width[3] = {4.2, 3.2, 2.4};
        QColor colour = palette::white;
        colour.setAlpha(alpha[age]);
        painter.setPen(QPen(colour, width[age]));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, radii[ring], radii[ring]);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::red);
    painter.drawEllipse(centre, 4, 4);
    return image;
}

QImage draw_list_arrow(bool pointsDown)
{
    QImage image = transparent_canvas(16, 10);
    QPainter painter(&image);
    prepare(painter);
    painter.setPen(QPen(QColor(62, 63, 66), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPolygonF chevron;
    if (pointsDown)
        chevron << QPointF(2.5, 2.8) << QPointF(8, 7.6) << QPointF(13.5, 2.8);
    else
        chevron << QPointF(2.5, 7.2) << QPointF(8, 2.4) << QPointF(13.5, 7.2);
    painter.drawPolyline(chevron);
    return image;
}

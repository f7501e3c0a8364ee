#include "artwork.h"
#include "painting.h"

#include <QLinearGradient>
#include <QPainterPath>

#include <cmath>

namespace {

int const flagWidth = 72;
int const flagHeight = 48;

void horizontal_bands(QPainter &painter, std::initializer_list<std::pair<QColor, double>> bands)
{
    double y = 0;
    for (auto const &band : bands) {
        painter.fillRect(QRectF(0, y, flagWidth, band.second * flagHeight + 0.5), band.first);
        y += band.second * flagHeight;
    }
}

void vertical_bands(QPainter &painter, std::initializer_list<QColor> bands)
{
    double const w = double(flagWidth) / bands.size();
    double x = 0;
    for (QColor const &band : bands) {
        painter.fillRect(QRectF(x, 0, w + 0.5, flagHeight), band);
        x += w;
    }
}

QPolygonF star(QPointF const &centre, double radius, double pointingAngle)
{
    QPolygonF points;
    for (int i = 0; i < 10; ++i) {
        double const r = i % 2 == 0 ? radius : radius * 0.382;
        double const a = pointingAngle + i * M_PI / 5;
        points << QPointF(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
    }
    return points;
}

// United Kingdom, on a 60 x 30 grid stretched over the picture.
void union_flag(QPainter &painter)
{
    QColor const blue(1, 33, 105);
    QColor const red(200, 16, 46);
    painter.save();
    painter.scale(flagWidth / 60.0, flagHeight / 30.0);
    painter.fillRect(QRectF(0, 0, 60, 30), blue);
    painter.setPen(QPen(Qt::white, 6));
    painter.drawLine(QPointF(0, 0), QPointF(60, 30));
    painter.drawLine(QPointF(60, 0), QPointF(0, 30));

    // St Patrick's saltire is counterchanged: in the hoist half the broad white lies above the
    // red, in the fly half the red lies above.
    painter.setPen(Qt::NoPen);
    painter.setBrush(red);
    QPointF const centre(30, 30.0 / 2);
    QPointF const corners[4] = {{0, 0}, {60, 0}, {60, 30}, {0, 30}};
    for (QPointF const &corner : corners) {
        QPointF const along = corner - centre;
        double const length = std::hypot(along.x(), along.y());
        QPointF normal(-along.y() / length, along.x() / length);
        bool const hoist = corner.x() < centre.x();
        // Red goes below the diagonal in the hoist half, above it in the fly half.
        if ((normal.y() < 0) == hoist)
            normal = -normal;
        QPointF const beyond = centre + along * 1.2;
        QPolygonF strip;
        strip << centre << beyond << beyond + normal * 2 << centre + normal * 2;
        painter.drawPolygon(strip);
    }
    painter.fillRect(QRectF(25, 0, 10, 30), Qt::white);
    painter.fillRect(QRectF(0, 10, 60, 10), Qt::white);
    painter.fillRect(QRectF(27, 0, 6, 30), red);
    painter.fillRect(QRectF(0, 12, 60, 6), red);
    painter.restore();
}

// China, on its 30 x 20 grid.
void china_flag(QPainter &painter)
{
    painter.fillRect(QRectF(0, 0, flagWidth, flagHeight), QColor(238, 28, 37));
    double const unit = flagWidth / 30.0;
    painter.setBrush(QColor(255, 222, 0));
    QPointF const big(5 * unit, 5 * unit);
    painter.drawPolygon(star(big, 3 * unit, -M_PI / 2));
    QPointF const small[4] = {{10, 2}, {12, 4}, {12, 7}, {10, 9}};
    for (QPointF const &p : small) {
        QPointF const c = p * unit;
        // Each small star points at the centre of the large one.
        double const towardsBig = std::atan2(big.y() - c.y(), big.x() - c.x());
        painter.drawPolygon(star(c, unit, towardsBig));
    }
}

// Spain's civil flag: red, yellow twice as broad, red.
void spain_flag(QPainter &painter)
{
    horizontal_bands(painter, {{QColor(170, 21, 27), 0.25}, {QColor(241, 191, 0), 0.5}, {QColor(170, 21, 27), 0.25}});
}

// United Arab Emirates: a red band at the hoist, green, white and black.
void emirates_flag(QPainter &painter)
{
    horizontal_bands(painter, {{QColor(0, 115, 47), 1.0 / 3}, {Qt::white, 1.0 / 3}, {Qt::black, 1.0 / 3}});
    painter.fillRect(QRectF(0, 0, flagWidth / 4.0, flagHeight), QColor(255, 0, 0));
}

} // namespace

QImage draw_language_flag(QString const &languageCode)
{
    QImage image = transparent_canvas(flagWidth, flagHeight);
    QPainter painter(&image);
    prepare(painter);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0.5, 0.5, flagWidth - 1, flagHeight - 1), 3, 3);
    painter.setClipPath(shape);

    if (languageCode == QLatin1String("en"))
        union_flag(painter);
    else if (languageCode == QLatin1String("ar"))
        emirates_flag(painter);
    else if (languageCode == QLatin1String("es"))
        spain_flag(painter);
    else if (languageCode == QLatin1String("fr"))
        vertical_bands(painter, {QColor(0, 85, 164), Qt::white, QColor(239, 65, 53)});
    else if (languageCode == QLatin1String("ru"))
        horizontal_bands(painter, {{Qt::white, 1.0 / 3}, {QColor(0, 57, 166), 1.0 / 3}, {QColor(213, 43, 30), 1.0 / 3}});
    else if (languageCode == QLatin1String("zh"))
        china_flag(painter);
    else
        return QImage();

    // A soft sheen and a fine edge, so that white bands keep their outline on any background.
    QLinearGradient sheen(0, 0, 0, flagHeight);
    sheen.setColorAt(0, QColor(255, 255, 255, 30));
    sheen.setColorAt(0.5, QColor(255, 255, 255, 0));
    sheen.setColorAt(1, QColor(0, 0, 0, 30));
    painter.fillRect(QRectF(0, 0, flagWidth, flagHeight), sheen);
    painter.setClipping(false);
    painter.setPen(QPen(QColor(0, 0, 0, 90), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    return image;
}

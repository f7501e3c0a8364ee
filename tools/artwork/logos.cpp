/*
 * Builds the logos and the application icon from vector shapes, with sizes given mostly as
 * fractions of a height or box so that they scale together. paint_emblem() draws one of four
 * symbols into a square and is shared by the large wordmark logos and the small maker logo. Both
 * of those measure the text first, because the canvas width follows from it, and only then create
 * the image and paint on it. The application icon stands apart: it has a fixed square canvas and
 * no text.
 */
#include "artwork.h"
#include "painting.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace {

// Each emblem fills the square `box`.
void paint_emblem(QPainter &painter, Emblem emblem, QRectF const &box, QColor const &accent)
{
    // Some emblems leave a pen or brush set. The matching restore() gives callers back their
    // outline-free painter, which they rely on when they fill the text path next.
    painter.save();
    double const s = box.width();
    QPointF const c = box.center();
    switch (emblem) {
    case Emblem::Coil: {
        // A double-D search coil seen from above: the housing and its two overlapping windings.
        QRectF const housing(box.left() + s * 0.04, c.y() - s * 0.31, s * 0.92, s * 0.62);
        painter.setPen(QPen(accent, s * 0.09));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(housing);
        painter.setPen(QPen(palette::white, s * 0.055));
        double const w = s * 0.40;
        double const h = s * 0.34;
        // The left winding runs from 0.34 s left of the centre to 0.06 s right of it and the other
        // mirrors that, so they overlap by 0.12 s in the middle.
        painter.drawEllipse(QRectF(c.x() - w + s * 0.06, c.y() - h / 2, w, h));
        painter.drawEllipse(QRectF(c.x() - s * 0.06, c.y() - h / 2, w, h));
        break;
    }
    case Emblem::Peaks: {
        // Two interlocking peaks, each a chevron with a notch cut from its base.
        auto peak = [&box, s](double left, double width, double top) {
            double const base = box.top() + s * 0.86;
            double const x = box.left() + s * left;
            double const w = s * width;
            double const apexY = box.top() + s * top;
            QPainterPath path;
            path.moveTo(x, base);
            path.lineTo(x + w / 2, apexY);
            path.lineTo(x + w, base);
            path.lineTo(x + w * 0.75, base);
            // The notch reaches up to 45 % of the way from apex to base. For the front peak, with
            // its apex at 0.10 and base at 0.86, its tip lies at 0.10 + 0.76 * 0.45, about 0.44.
            path.lineTo(x + w / 2, apexY + (base - apexY) * 0.45);
            path.lineTo(x + w * 0.25, base);
            path.closeSubpath();
            return path;
        };
        // The pale peak has to come first: the two overlap between 0.30 and 0.68 of the box, and
        // the accent peak must cover it there.
        painter.setBrush(QColor(255, 255, 255, 215));
        painter.drawPath(peak(0.30, 0.66, 0.20));
        painter.setBrush(accent);
        painter.drawPath(peak(0.04, 0.64, 0.10));
        break;
    }
    case Emblem::Hexagon: {
        QPolygonF hexagon;
        for (int i = 0; i < 6; ++i) {
            // Starting at 30 degrees puts corners at the very top and bottom and leaves the left
            // and right sides vertical.
            double const a = M_PI / 6 + i * M_PI / 3;
            hexagon << QPointF(c.x() + s * 0.46 * std::cos(a), c.y() + s * 0.46 * std::sin(a));
        }
        QLinearGradient fill(box.topLeft(), box.bottomRight());
        fill.setColorAt(0, accent.lighter(125));
        fill.setColorAt(1, accent.darker(125));
        painter.setBrush(fill);
        painter.drawPolygon(hexagon);
        QPolygonF inner;
        for (QPointF const &p : hexagon)
            inner << c + (p - c) * 0.55;
        painter.setPen(QPen(palette::white, s * 0.07));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(inner);
        painter.setPen(Qt::NoPen);
        break;
    }
    case Emblem::Slashes: {
        for (int i = 0; i < 3; ++i) {
            // The left feet stand at 0.08, 0.35 and 0.62. The top right corner of the last slash
            // is 0.38 further on, at 1.00, so the three end exactly at the edge of the box.
            double const x = box.left() + s * (0.08 + 0.27 * i);
            QPolygonF slash;
            slash << QPointF(x + s * 0.22, box.top() + s * 0.14) << QPointF(x + s * 0.38, box.top() + s * 0.14)
                  << QPointF(x + s * 0.16, box.top() + s * 0.86) << QPointF(x, box.top() + s * 0.86);
            painter.setBrush(i == 2 ? palette::white : accent);
            painter.drawPolygon(slash);
        }
        break;
    }
    }
    painter.restore();
}

} // namespace

QImage draw_wordmark_logo(QString const &name, Emblem emblem, QColor const &accent, int height)
{
    QFont const font = pt_sans(qRound(height * 0.62), true, height * 0.07);
    QFontMetricsF const metrics(font);
    double const emblemSize = height * 0.78;
    double const gap = height * 0.22;
    // The advance includes the spacing after the last letter as well; taking it off once makes the
    // rules below end with the visible text.
    double const textWidth = metrics.horizontalAdvance(name) - font.letterSpacing();
    // Emblem and gap add up to exactly one height, so at height 84 the text starts at x = 84. The
    // final 8 % is a margin on the right.
    int const width = qRound(emblemSize + gap + textWidth + height * 0.08);

    QImage image = transparent_canvas(width, height);
    QPainter painter(&image);
    prepare(painter);
    paint_emblem(painter, emblem, QRectF(0, (height - emblemSize) / 2 - height * 0.03, emblemSize, emblemSize), accent);

    // The wordmark sits on the emblem's base line, with an accent rule under it.
    double const baseline = height * 0.70;
    QPainterPath text;
    // As a path, the text can be filled with the gradient; the y given here is the baseline, not
    // the top of the letters.
    text.addText(emblemSize + gap, baseline, font, name);
    // The gradient spans just the capital letters, from their tops down to the baseline.
    QLinearGradient shine(0, baseline - metrics.capHeight(), 0, baseline);
    shine.setColorAt(0, QColor(255, 255, 255));
    shine.setColorAt(1, QColor(214, 216, 222));
    painter.setBrush(shine);
    painter.drawPath(text);
    painter.setBrush(accent);
    painter.drawRect(QRectF(emblemSize + gap + 2, baseline + height * 0.10, textWidth * 0.32, height * 0.055));
    painter.setBrush(QColor(255, 255, 255, 70));
    // The hairline takes over where the accent rule stops. Its offset of 0.02 is half the
    // difference between the thicknesses 0.055 and 0.015, which centres it on the thicker rule,
    // and the 2 pixels taken off make it end with the text.
    painter.drawRect(QRectF(emblemSize + gap + 2 + textWidth * 0.32, baseline + height * 0.10 + height * 0.02,
                            textWidth * 0.68 - 2, height * 0.015));
    return image;
}

QImage draw_small_maker_logo()
{
    int const height = 26;
    QFont const font = pt_sans(15, true, 3.5);
    QString const name = QStringLiteral("TAVRION");
    QFontMetricsF const metrics(font);
    double const emblemSize = 18;
    int const width = qRound(emblemSize + 7 + metrics.horizontalAdvance(name) - font.letterSpacing() + 2);

    QImage image = transparent_canvas(width, height);
    QPainter painter(&image);
    prepare(painter);
    painter.setOpacity(0.78);
    // The opacity set before this call dims emblem and text alike. The feet of the peaks come to 3
    // + 18 * 0.86, about 18.5, level with the text baseline at 19.
    paint_emblem(painter, Emblem::Peaks, QRectF(0, 3, emblemSize, emblemSize), palette::red);
    QPainterPath text;
    text.addText(emblemSize + 7, 19, font, name);
    painter.setBrush(palette::white);
    painter.drawPath(text);
    return image;
}

QImage draw_application_icon(QColor const &badge)
{
    // write_windows_icon() refuses an image of any other size, because its directory entry is
    // fixed to 256 x 256.
    int const size = 256;
    QImage image = transparent_canvas(size, size);
    QPainter painter(&image);
    prepare(painter);

    QRectF const disc(8, 8, size - 16, size - 16);
    // The light centre sits up and to the left of the middle, which makes the disc look domed.
    QRadialGradient fill(QPointF(size * 0.36, size * 0.30), size * 0.75);
    fill.setColorAt(0, badge.lighter(135));
    fill.setColorAt(0.55, badge);
    fill.setColorAt(1, badge.darker(160));
    painter.setBrush(fill);
    painter.drawEllipse(disc);
    painter.setPen(QPen(QColor(255, 255, 255, 60), 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(disc.adjusted(6, 6, -6, -6));

    // A coil on the ground and the arrow of an update coming down into it.
    painter.setPen(QPen(palette::white, 14));
    painter.drawEllipse(QRectF(size * 0.22, size * 0.60, size * 0.56, size * 0.20));
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::white);
    QPolygonF arrow;
    double const cx = size / 2.0;
    // The tip lies at 0.63 * 256, about 161, just past the far edge of the coil's upper stroke,
    // which is centred on 153.6 and 14 wide. Drawn last, the arrow covers the coil there.
    arrow << QPointF(cx - 17, size * 0.20) << QPointF(cx + 17, size * 0.20) << QPointF(cx + 17, size * 0.42)
          << QPointF(cx + 42, size * 0.42) << QPointF(cx, size * 0.63) << QPointF(cx - 42, size * 0.42)
          << QPointF(cx - 17, size * 0.42);
    painter.drawPolygon(arrow);
    return image;
}

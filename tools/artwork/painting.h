#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>

namespace palette {
QColor const red(225, 37, 27);
QColor const gold(162, 134, 41);
QColor const white(255, 255, 255);
} // namespace palette

QImage transparent_canvas(int width, int height);

// An antialiased painter that draws with no outline unless told otherwise.
void prepare(QPainter &painter);

// "PT Sans" at a pixel size, with extra room between letters.
QFont pt_sans(int pixelSize, bool bold, qreal letterSpacing = 0);

double smoothstep(double edge0, double edge1, double x);

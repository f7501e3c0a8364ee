/*
 * Computes the backdrop pixel by pixel: a vertical gradient, darkened towards the edges, with
 * faint contour lines and grain on top. ground_height() supplies the terrain in the coordinates of
 * the 960-wide layout, and draw_background() samples it at each pixel and at two neighbours to
 * find how steep it is. The random generator has a fixed seed, so the same size gives the same
 * picture.
 */
#include "artwork.h"
#include "painting.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace {

// A smooth height field whose contour lines look like a survey map of rolling ground.
double ground_height(double x, double y)
{
    auto bump = [x, y](double cx, double cy, double radius) {
        double const dx = x - cx;
        double const dy = y - cy;
        return std::exp(-(dx * dx + dy * dy) / (2 * radius * radius));
    };
    return 0.45 * std::sin(x * 0.0053 + 0.8) * std::cos(y * 0.0071 - 0.4)
         + 0.30 * std::sin((x * 0.6 + y) * 0.0047 + 2.1)
         + 0.18 * std::sin(x * 0.013 - y * 0.004 + 0.5)
         + 0.95 * bump(730, 440, 150)
         + 0.60 * bump(170, 120, 110)
         + 0.45 * bump(430, 300, 70)
         - 0.55 * bump(560, 70, 120)
         - 0.40 * bump(120, 520, 140);
}

} // namespace

QImage draw_background(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator grain(20181108);
    double const width = size.width();
    double const height = size.height();
    double const scale = 960.0 / width; // the field is laid out for a 960 px wide picture
    double const contoursPerUnit = 7.0;
    QColor const top(46, 48, 54);
    QColor const bottom(17, 18, 21);

    for (int y = 0; y < size.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        double const t = y / height;
        for (int x = 0; x < size.width(); ++x) {
            double const dx = (x - width / 2) / (width / 2);
            double const dy = (y - height / 2) / (height / 2);
            // Full brightness up to radius 0.35, then a smooth fall. A corner lies at sqrt(0.75 +
            // 1), about 1.32, so it stays just short of the full 55 % darkening.
            double const vignette = 1.0 - 0.55 * smoothstep(0.35, 1.45, std::sqrt(0.75 * dx * dx + dy * dy));

            double const fx = x * scale;
            double const fy = y * scale;
            double const v = ground_height(fx, fy) * contoursPerUnit;
            double const gx = ground_height(fx + 1, fy) * contoursPerUnit - v;
            double const gy = ground_height(fx, fy + 1) * contoursPerUnit - v;
            // The lower bound keeps the division below finite on level ground.
            double const slope = std::max(std::hypot(gx, gy), 1e-6) / scale;
            double const fraction = v - std::floor(v);
            // Dividing by the slope keeps lines equally thin on steep and gentle ground. With v =
            // 3.9 the nearest level is 0.1 away; at slope 0.2 that is a distance of 0.5.
            double const distance = std::min(fraction, 1 - fraction) / slope; // in pixels
            // Levels divisible by 5 are drawn twice as strongly.
            bool const indexLine = (static_cast<long>(std::floor(v + 0.5)) % 5) == 0;
            double const contour = std::clamp(1.1 - distance, 0.0, 1.0) * (indexLine ? 0.10 : 0.05);

            double channel[3] = {top.redF() + (bottom.redF() - top.redF()) * t,
                                 top.greenF() + (bottom.greenF() - top.greenF()) * t,
                                 top.blueF() + (bottom.blueF() - top.blueF()) * t};
            // The upper bound is exclusive, giving -3 to 3. One draw serves all three channels, so
            // the grain shifts brightness and not hue.
            int const noise = grain.bounded(-3, 4);
            int out[3];
            for (int c = 0; c < 3; ++c) {
                double value = channel[c] * vignette;
                value += (1.0 - value) * contour;
                out[c] = std::clamp(static_cast<int>(std::lround(value * 255)) + noise, 0, 255);
            }
            line[x] = qRgb(out[0], out[1], out[2]);
        }
    }
    return image;
}

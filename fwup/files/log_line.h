#pragma once

#include <QDebug>
#include <QString>

namespace fwup {

// A log line composed as the debug stream composes one (pieces separated by one blank, text values
// in double quotes), for a warning that is written later, or only once.
template <typename... Pieces>
QString log_line(Pieces const &...pieces)
{
    QString line;
    {
        QDebug stream(&line);
        (stream << ... << pieces);
    }
    // The stream puts a blank after each piece, the last one too.
    if (line.endsWith(QLatin1Char(' ')))
        line.chop(1);
    return line;
}

} // namespace fwup

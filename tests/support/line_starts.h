#pragma once

#include <QString>
#include <QStringList>

// Checks of captured log lines by their beginnings, for lines that end in a toolkit's error text or
// a parser's position. Each gives an empty text when the lines fit, else what does not.
namespace line_starts {

// Each of starts begins one of lines, in that order; other lines may come between.
inline QString inOrder(QStringList const &lines, QStringList const &starts)
{
    int from = 0;
    for (QString const &start : starts) {
        while (from < lines.size() && !lines[from].startsWith(start))
            ++from;
        if (from == lines.size())
            return "no line begins \"" + start + "\" in: " + lines.join(" | ");
        ++from;
    }
    return QString();
}

// As many lines as starts, each beginning with its own.
inline QString exactly(QStringList const &lines, QStringList const &starts)
{
    if (lines.size() != starts.size())
        return QString("%1 lines instead of %2: %3").arg(lines.size()).arg(starts.size()).arg(lines.join(" | "));
    for (int i = 0; i < starts.size(); ++i) {
        if (!lines[i].startsWith(starts[i]))
            return "\"" + lines[i] + "\" does not begin \"" + starts[i] + "\"";
    }
    return QString();
}

} // namespace line_starts

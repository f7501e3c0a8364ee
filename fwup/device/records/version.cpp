/*
 * Converts versions to text and back and orders them. Parsing answers whatever it rejects with
 * 0.0.0, so a caller cannot tell a bad text from a real 0.0.0.
 */
#include "fwup/device/records/version.h"

#include <QDebug>
#include <QRegularExpression>
#include <QStringList>

namespace fwup {

int compare_versions(Version const &a, Version const &b)
{
    if (a.major != b.major)
        return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor)
        return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch)
        return a.patch < b.patch ? -1 : 1;
    return 0;
}

QString version_to_string(Version const &version)
{
    return QString("%1.%2.%3").arg(unsigned(version.major)).arg(unsigned(version.minor)).arg(unsigned(version.patch));
}

Version version_from_string(QString const &text)
{
    if (text.isEmpty())
        return Version();

    static QRegularExpression const dash("\\-");
    QStringList const parts = text.split(dash);
    // At most one dash: 1.2.3-77 gives 1.2.3 with the build left unread, while 1.2.3-4-5 is
    // rejected.
    if (parts.size() > 2)
        return Version();

    // The dots of this pattern match any character on purpose; the split below is the strict check.
    static QRegularExpression const shape("^(\\d+).(\\d+).(\\d+)$");
    if (!shape.match(parts.first()).hasMatch())
        return Version();

    static QRegularExpression const dot("\\.");
    QStringList const numbers = parts.first().split(dot);
    // The pattern alone would let 1x2x3 or 12345 through; splitting at real dots leaves one part
    // and rejects them.
    if (numbers.size() != 3)
        return Version();

    int values[3];
    for (int i = 0; i < 3; ++i)
        values[i] = numbers.at(i).toInt(nullptr, 10); // too long for an int reads 0
    for (int value : values) {
        // Checked before the narrowing to quint8, where 256 would become 0.
        if (value > 255) {
            qDebug() << "Version out of range";
            return Version();
        }
    }
    return Version{quint8(values[0]), quint8(values[1]), quint8(values[2])};
}

} // namespace fwup

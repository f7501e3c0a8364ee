#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace fwup {

// A software version; kept three bytes wide because it is stored packed inside other records.
struct Version
{
    quint8 major = 0;
    quint8 minor = 0;
    quint8 patch = 0;
};
static_assert(sizeof(Version) == 3, "fwup::Version must stay three bytes wide");

// Part by part, major first.
int compare_versions(Version const &a, Version const &b);

inline bool operator==(Version const &a, Version const &b) { return compare_versions(a, b) == 0; }
inline bool operator!=(Version const &a, Version const &b) { return compare_versions(a, b) != 0; }
inline bool operator<(Version const &a, Version const &b) { return compare_versions(a, b) < 0; }
inline bool operator<=(Version const &a, Version const &b) { return compare_versions(a, b) <= 0; }
inline bool operator>(Version const &a, Version const &b) { return compare_versions(a, b) > 0; }
inline bool operator>=(Version const &a, Version const &b) { return compare_versions(a, b) >= 0; }

// "major.minor.patch", unpadded decimal.
QString version_to_string(Version const &version);

// "major.minor.patch" optionally followed by "-build"; 0.0.0 for anything it does not accept.
Version version_from_string(QString const &text);

} // namespace fwup

Q_DECLARE_METATYPE(fwup::Version)

#pragma once

#include "fwup/device/records/version.h"

#include <QList>
#include <QMetaType>
#include <QPair>

namespace fwup {

// An inclusive range of software versions; well-formed when from <= to.
struct VersionRange
{
    Version from;
    Version to;

    bool contains(Version const &version) const { return from <= version && version <= to; }
};

inline bool operator==(VersionRange const &a, VersionRange const &b) { return a.from == b.from && a.to == b.to; }
inline bool operator!=(VersionRange const &a, VersionRange const &b) { return !(a == b); }

// Software version ranges mapped to a number (the user-settings record version), looked up front to back.
using VersionRangeList = QList<QPair<VersionRange, int>>;

} // namespace fwup

Q_DECLARE_METATYPE(fwup::VersionRange)

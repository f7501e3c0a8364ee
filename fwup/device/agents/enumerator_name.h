#pragma once

#include <QMetaEnum>
#include <QString>

namespace fwup {

// The enumerator's name of `value` from the enum's meta-object (Q_ENUM, Q_ENUM_NS), or `fallback`
// for a value the enum does not name.
template <typename Enum>
QString enumerator_name(Enum value, QString const &fallback)
{
    char const *const key = QMetaEnum::fromType<Enum>().valueToKey(int(value));
    return key ? QString::fromLatin1(key) : fallback;
}

} // namespace fwup

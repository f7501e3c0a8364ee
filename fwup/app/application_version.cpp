/*
 * Joins three fixed numbers with dots into the program's version text.
 */
#include "fwup/app/application_version.h"

namespace fwup {

QString application_version_string()
{
    return QString("%1.%2.%3").arg(3).arg(6).arg(2);
}

} // namespace fwup

/*
 * Looks up the user-settings version for a software version in a list that is replaced only after
 * verify() accepts the new one. Both yes-or-no questions rest on getUserSettingsVersion(), so
 * while the list is empty each version counts as legacy and no store is required.
 */
#include "fwup/firmware/user_settings_version_table.h"

#include <QDebug>

namespace fwup {

bool UserSettingsVersionTable::modifySwVerRangeToUserSettingsVerList(VersionRangeList const &list)
{
    if (!verify(list))
        return false;
    m_list = list;
    return true;
}

bool UserSettingsVersionTable::verify(VersionRangeList const &list) const
{
    if (list.isEmpty()) {
        qDebug() << "warning: list of SW version range to user settings is empty";
        return false;
    }
    for (auto const &entry : list) {
        VersionRange const &range = entry.first;
        // Equal ends pass; a single reversed range rejects the whole list.
        if (range.from > range.to) {
            qDebug() << "error: currentVersionRange.from > currentVersionRange.to";
            qDebug() << "SW version range: {from" << version_to_string(range.from) << ", to"
                     << version_to_string(range.to) << "} with data" << entry.second;
            return false;
        }
    }
    return true;
}

VersionRangeList UserSettingsVersionTable::getListOfSwVerRangeToUserSettingsVer() const
{
    return m_list;
}

int UserSettingsVersionTable::getUserSettingsVersion(Version const &version) const
{
    VersionRangeList const list = m_list;
    // List order decides where ranges overlap: the first match wins.
    for (auto const &entry : list) {
        if (entry.first.contains(version))
            return entry.second;
    }
    return 0;
}

bool UserSettingsVersionTable::hasLegacyUserSettings(Version const &version) const
{
    return getUserSettingsVersion(version) == 0;
}

bool UserSettingsVersionTable::isStoreUserSettingsCommandRequired(Version const &currentSoftware,
                                                                  Version const &imageSoftware) const
{
    int const current = getUserSettingsVersion(currentSoftware);
    int const target = getUserSettingsVersion(imageSoftware);
    // Going from 3 to 2, or from 3 to an image without an entry (0), requires a store; going from
    // 2 to 3, or starting from 0, does not.
    return current != 0 && current > target;
}

} // namespace fwup

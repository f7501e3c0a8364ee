#pragma once

#include "fwup/device/records/version.h"
#include "fwup/device/records/version_range.h"

namespace fwup {

// Maps detector software versions to the version of the user-settings record that software keeps.
// The updater holds one and answers its version questions through it.
class UserSettingsVersionTable
{
public:
    // False, and the held list unchanged, when list fails verify().
    bool modifySwVerRangeToUserSettingsVerList(VersionRangeList const &list);
    // Non-empty and every range well-formed; order, overlaps and gaps do not matter.
    bool verify(VersionRangeList const &list) const;
    VersionRangeList getListOfSwVerRangeToUserSettingsVer() const;

    // Record version of the first range holding version; 0 (legacy settings) when none does.
    int getUserSettingsVersion(Version const &version) const;
    bool hasLegacyUserSettings(Version const &version) const;

    // True when the unit's software keeps a known record version above the image's, so the unit
    // must store its user-settings record for the image before the image is installed.
    bool isStoreUserSettingsCommandRequired(Version const &currentSoftware, Version const &imageSoftware) const;

private:
    VersionRangeList m_list;
};

} // namespace fwup

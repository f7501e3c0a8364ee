#pragma once

#include "fwup/device/records/version.h"
#include "fwup/device/records/version_range.h"
#include "fwup/firmware/application_configuration.h"

#include <QDir>
#include <QUrl>

namespace fwup {

// Registers every plug-in of the Orvanel family, in a fixed order, while it is constructed; the
// object itself is discarded at once. This build asks no update service for the family, so the URL
// goes unused.
class OrvanelRegistrar
{
public:
    OrvanelRegistrar(QDir const &dataDirectory, QUrl const &updateServerUrl, bool usePrimaryKeySet);

    // Detector software versions and the user-settings record versions they keep.
    static VersionRangeList getListOfSwVerRangeToUserSettingsVer();

private:
    Version highestSupportedVersion;
};

// The family's detector-support function, registered before main.
void register_orvanel_support(ApplicationConfiguration const &configuration);

} // namespace fwup

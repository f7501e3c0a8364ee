/*
 * Gathers location strings from the locators and runs the identifiers over them, recording a unit
 * or a failure for each attempt. Both plug-in lists are copied at construction, so a plug-in
 * registered later is seen only by finders made after it.
 */
#include "fwup/device/locators/detector_finder.h"

#include "fwup/device/device_registries.h"
#include "fwup/device/locators/detector_locator.h"

namespace fwup {

DetectorFinder::DetectorFinder()
    : m_locators(global_detector_locator_registry())
    , m_identifiers(global_detector_identifier_registry())
{
}

QStringList DetectorFinder::locate() const
{
    QStringList locations;
    for (auto const &locator : m_locators)
        locations += locator->getConnectedDetectors();
    return locations;
}

DetectorFinder::Found DetectorFinder::identify(QStringList const &locations, Listener const &listener,
                                               Offer const &offer) const
{
    Found found;
    for (QString const &location : locations) {
        // A location turned down here reaches no identifier and leaves neither a unit nor a
        // failure.
        if (offer && !offer(location))
            continue;
        // A success does not end this loop: one location and two identifiers give two entries in
        // found.
        for (auto const &identifier : m_identifiers) {
            DetectorIdentity identity;
            bool const identified = identifier->identifyDetector(location, identity);
            if (identified)
                found.units.append(Unit{identity, location});
            else
                found.failures.append(Failure{location, identifier->lastFailure()});
            if (listener && !listener(identified, found)) {
                found.stopped = true;
                return found;
            }
        }
    }
    return found;
}

} // namespace fwup

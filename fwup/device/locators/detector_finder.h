#pragma once

#include "fwup/device/agents/detector_identifier.h"
#include "fwup/device/records/detector_identity.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace fwup {

class DetectorLocator;

// Finds the units on the bus: every registered locator's locations, each offered to every registered
// identifier, in registry order; the search and the updater's re-location share it. GUI thread only.
class DetectorFinder
{
public:
    struct Unit
    {
        DetectorIdentity identity;
        QString location;
    };
    struct Failure
    {
        QString location;
        IdentificationFailure failure;
    };
    struct Found
    {
        // In the order they were identified.
        QVector<Unit> units;
        QVector<Failure> failures;
        // The caller ended the search before every location was offered to every identifier.
        bool stopped = false;
    };

    // Asked as each location is reached: whether to offer it to the identifiers.
    using Offer = std::function<bool(QString const &location)>;
    // Told after each identification, with what has been found so far (this identification's unit,
    // or its failure, last): false ends the search there.
    using Listener = std::function<bool(bool identified, Found const &sofar)>;

    DetectorFinder();

    bool hasLocators() const { return !m_locators.isEmpty(); }
    bool hasIdentifiers() const { return !m_identifiers.isEmpty(); }
    // The location strings of every locator: a fresh enumeration of the bus.
    QStringList locate() const;
    Found identify(QStringList const &locations, Listener const &listener = Listener(),
                   Offer const &offer = Offer()) const;

private:
    QVector<QSharedPointer<DetectorLocator>> m_locators;
    QVector<QSharedPointer<DetectorIdentifier>> m_identifiers;
};

} // namespace fwup

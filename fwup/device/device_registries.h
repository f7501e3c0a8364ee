#pragma once

#include <QSharedPointer>
#include <QVector>

namespace fwup {

class ConnectionMechanismFactory;
class TessalPasswordGenerator;
class DetectorLocator;
class DetectorIdentifier;

// Process-wide plug-in registries of the device side: filled once by the detector-support functions
// at start-up, never emptied, walked first to last (the earlier registration wins). Consumers iterate
// over a copy. GUI thread only.
QVector<QSharedPointer<ConnectionMechanismFactory>> &tessal_connection_mechanism_factory_registry();
QVector<QSharedPointer<TessalPasswordGenerator>> &tessal_password_generator_registry();
QVector<QSharedPointer<DetectorLocator>> &global_detector_locator_registry();
QVector<QSharedPointer<DetectorIdentifier>> &global_detector_identifier_registry();

} // namespace fwup

/*
 * Each accessor keeps its list in a function-local static, built on the first call and shared by
 * every later one, so code that registers during static initialisation cannot reach a list before
 * it has been constructed.
 */
#include "fwup/device/device_registries.h"

namespace fwup {

QVector<QSharedPointer<ConnectionMechanismFactory>> &tessal_connection_mechanism_factory_registry()
{
    static QVector<QSharedPointer<ConnectionMechanismFactory>> registry;
    return registry;
}

QVector<QSharedPointer<TessalPasswordGenerator>> &tessal_password_generator_registry()
{
    static QVector<QSharedPointer<TessalPasswordGenerator>> registry;
    return registry;
}

QVector<QSharedPointer<DetectorLocator>> &global_detector_locator_registry()
{
    static QVector<QSharedPointer<DetectorLocator>> registry;
    return registry;
}

QVector<QSharedPointer<DetectorIdentifier>> &global_detector_identifier_registry()
{
    static QVector<QSharedPointer<DetectorIdentifier>> registry;
    return registry;
}

} // namespace fwup

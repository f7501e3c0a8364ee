/*
 * Translates detector types to text and stored names back to types. The three functions from type
 * to text read one table indexed by the enumerator's value, behind a shared range check. The way
 * back uses a separate, shorter list, so not every stored name returns to the type it came from.
 */
#include "fwup/device/records/detector_type.h"

#include <QDebug>

namespace fwup {

namespace {

struct DetectorTypeNames
{
    char const *enumerator;
    char const *display;
    char const *stored;
};

// Row order must follow the enumerator values, since the type is the index; a new type needs its
// row at the same position and a higher DETECTOR_TYPE_COUNT.
DetectorTypeNames const names[DETECTOR_TYPE_COUNT] = {
    {"NONE", "None", ""},
    {"KRV3030", "KRV 3030", "krv3030"},
    {"HVL7000", "HVL 7000", "hvl7000"},
    {"ORVANEL600", "ORVANEL 600", "orvanel600"},
    {"ORVANEL800", "ORVANEL 800", "orvanel800"},
    {"KRV3030B", "KRV 3030 B", "krv3030b"},
    {"PEL", "PEL", "nrx6000"},
    {"ZEMBRA_MODEL_1", "BRENNICK 340", "brennick340"},
    {"ZEMBRA_MODEL_2", "BRENNICK 440", "brennick440"},
    {"ZEMBRA_MODEL_3", "BRENNICK 540", "brennick540"},
    {"ULVR", "PVS-10", "pvs10"},
    {"ULVR_CB_NO_APP", "PVS-10", "pvs10"},
    {"ULVR_UIM_NO_APP", "PVS-10", "pvs10"},
    {"SABRECT", "SABRECT", "rz7"},
    {"SABRECT_MD_BL", "SABRECT", "rz7"},
};

// The enum has a fixed underlying type, so a cast number outside the enumerators can arrive here
// and must not index the table.
bool in_range(DetectorType type)
{
    return qint32(type) >= 0 && qint32(type) < DETECTOR_TYPE_COUNT;
}

} // namespace

QString detector_type_to_string(DetectorType type)
{
    return in_range(type) ? QString::fromLatin1(names[type].enumerator) : QStringLiteral("?INVALID?");
}

QString detector_type_display_name(DetectorType type)
{
    return in_range(type) ? QString::fromLatin1(names[type].display) : QStringLiteral("Invalid Detector Type");
}

QString detector_name_for_detector_type(DetectorType type)
{
    if (type == NONE) {
        qDebug() << "Detector type NONE selected";
        return QString();
    }
    return in_range(type) ? QString::fromLatin1(names[type].stored) : QString();
}

DetectorType detector_type_from_detector_name(QString const &name)
{
    // The "brennick" names and "pvs10" have no entry and give NONE. SABRECT_MD_BL is stored as
    // "rz7", which comes back as SABRECT.
    static struct {
        char const *name;
        DetectorType type;
    } const mapped[] = {
        {"krv3030", KRV3030},
        {"krv3030b", KRV3030B},
        {"hvl7000", HVL7000},
        {"orvanel600", ORVANEL600},
        {"orvanel800", ORVANEL800},
        {"nrx6000", PEL},
        {"rz7", SABRECT},
    };
    for (auto const &entry : mapped) {
        if (name == QLatin1String(entry.name))
            return entry.type;
    }
    return NONE;
}

} // namespace fwup

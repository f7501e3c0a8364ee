#pragma once

#include <QString>
#include <QtGlobal>

namespace fwup {

// The detector models this program knows. 11, 12 and 14 stand for a unit without an installed
// application and share their family's names.
enum DetectorType : qint32 {
    NONE = 0,
    KRV3030 = 1,
    HVL7000 = 2,
    ORVANEL600 = 3,
    ORVANEL800 = 4,
    KRV3030B = 5,
    PEL = 6,
    ZEMBRA_MODEL_1 = 7,
    ZEMBRA_MODEL_2 = 8,
    ZEMBRA_MODEL_3 = 9,
    ULVR = 10,
    ULVR_CB_NO_APP = 11,
    ULVR_UIM_NO_APP = 12,
    SABRECT = 13,
    SABRECT_MD_BL = 14,
};

constexpr int DETECTOR_TYPE_COUNT = 15;

// The enumerator's own text, for log lines; "?INVALID?" out of range.
QString detector_type_to_string(DetectorType type);

// The name shown to the user; "Invalid Detector Type" out of range.
QString detector_type_display_name(DetectorType type);

// The name stored in files; empty for NONE and out of range.
QString detector_name_for_detector_type(DetectorType type);

// Exact, case-sensitive inverse of the stored names of the families that are mapped back; else NONE.
DetectorType detector_type_from_detector_name(QString const &name);

} // namespace fwup

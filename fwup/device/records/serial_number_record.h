#pragma once

#include <QString>
#include <QtGlobal>

namespace fwup {

// The serial-number record file: a JSON array of objects with the string members "serialNumber",
// "detectorType" (a stored detector name or one of the two speculative names) and
// "userVerificationCode". Read and rewritten whole on each call; GUI thread only. Each call first
// removes the temporary files that saves killed before they committed left beside the file.
//
// Only a regular file of at most SERIAL_NUMBER_RECORD_MAX_SIZE bytes, never through a symbolic link,
// is read or written; anything else is left alone. A file that does not parse as a JSON array (cut
// short, a zero byte inside, trailing bytes, not an array) is damaged: the complete entries before
// the damage are still used, and the next update keeps the file as "<file>.unreadable-<n>" before it
// writes a new one holding them. Each of these is warned about once, until it changes.

// Far above the records of any workshop (some 130,000 units); a larger file is neither read nor
// replaced.
constexpr qint64 SERIAL_NUMBER_RECORD_MAX_SIZE = 16 * 1024 * 1024;

inline QString speculative_orvanel600_name() { return QStringLiteral("speculativeOrvanel600"); }
inline QString speculative_orvanel800_name() { return QStringLiteral("speculativeOrvanel800"); }

// The code in decimal, padded on the left with "0" to at least five digits.
QString user_verification_code_to_string(quint32 code);

// The "detectorType" of the first record of serialNumber; empty when there is none or the file
// cannot be used. `unusable`, when given, receives why the file cannot be used whole (not read, or
// damaged); empty when it can, or is missing.
QString find_detector_name_by_serial_number(QString const &recordFilePath, QString const &serialNumber,
                                            QString *unusable = nullptr);

// Updates the first record of serialNumber (keeping its other members) or appends a new one. The
// file is replaced atomically, so a failed write leaves the previous content whole. A file that is
// not read (see above) is not replaced.
void update_detector_serial_number_and_name(QString const &recordFilePath, QString const &serialNumber,
                                            QString const &userVerificationCode, QString const &detectorName);

} // namespace fwup

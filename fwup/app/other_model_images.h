#pragma once

#include "fwup/device/records/detector_type.h"

#include <QHash>
#include <QString>
#include <QtGlobal>

namespace fwup {

// By serial number, the model whose image each unit last took whole, until the unit is known to run
// its own model's again: a unit given another model's image (taken for the other model in its boot
// loader) runs that model's software, and the version it reports is not one of its own model's.
//
// With a file (the data directory's FILE_NAME) this is kept across runs: a JSON array of objects
// {"serialNumber": "<the unit's serial number>", "imageOf": "<the stored name of the model>"}, e.g.
// [{"serialNumber": "5a00000000000000000000000000a800", "imageOf": "orvanel600"}], read anew on each
// call and replaced whole through the one safe way; a damaged one is kept aside as
// "<file>.unreadable-<n>" and warned about once, as the serial-number record is. An entry whose model
// name the program does not map back is kept and not used. Without a file it lives in memory only.
// GUI thread only.
class OtherModelImages
{
public:
    static constexpr char const *FILE_NAME = "other_model_images.json";
    // Far above the units of any workshop; a larger file is neither read nor replaced.
    static constexpr qint64 MAX_FILE_SIZE = 16 * 1024 * 1024;

    // From now on the entries live in the file at path (empty: in memory); those in memory so far are
    // dropped.
    void useFile(QString const &path);
    QString filePath() const { return m_path; }

    // The model whose image the unit last took whole; NONE when none is noted.
    DetectorType imageOf(QString const &serialNumber) const;
    // The unit has just taken the whole image of `model`.
    void remember(QString const &serialNumber, DetectorType model);
    // The unit runs its own model's image.
    void forget(QString const &serialNumber);

private:
    QString m_path;
    QHash<QString, DetectorType> m_inMemory;
};

} // namespace fwup

/*
 * Notes which units carry another model's image, in a hash while m_path is empty and in a JSON
 * file otherwise; each lookup or change picks its path by that test. In file mode a change reads
 * the array, filters out the unit's entries and hands the complete new array to replace(). Nothing
 * read is held between calls, so there is no cached state to keep in step with the file.
 */
#include "fwup/app/other_model_images.h"

#include "fwup/files/json_array_file.h"

#include <QJsonArray>
#include <QJsonObject>

namespace fwup {

namespace {

QString const serialNumberKey = QStringLiteral("serialNumber");
QString const imageOfKey = QStringLiteral("imageOf");
QString const fileNoun = QStringLiteral("file of units holding another model's image");

JsonArrayFile read_entries(QString const &path)
{
    return JsonArrayFile::read(path, OtherModelImages::MAX_FILE_SIZE, fileNoun);
}

// The entries of `entries` that are not of the unit.
QJsonArray without(QJsonArray const &entries, QString const &serialNumber)
{
    QJsonArray kept;
    for (QJsonValue const &entry : entries) {
        // An entry that is no object, or has no serial number string, compares as an empty string
        // and is therefore kept for any real serial number.
        if (entry.toObject().value(serialNumberKey).toString() != serialNumber)
            kept.append(entry);
    }
    return kept;
}

} // namespace

void OtherModelImages::useFile(QString const &path)
{
    m_path = path;
    m_inMemory.clear();
}

DetectorType OtherModelImages::imageOf(QString const &serialNumber) const
{
    if (m_path.isEmpty())
        return m_inMemory.value(serialNumber, NONE);
    for (QJsonValue const &entry : read_entries(m_path).entries) {
        QJsonObject const object = entry.toObject();
        if (object.value(serialNumberKey).toString() == serialNumber)
            return detector_type_from_detector_name(object.value(imageOfKey).toString());
    }
    return NONE;
}

void OtherModelImages::remember(QString const &serialNumber, DetectorType model)
{
    if (m_path.isEmpty()) {
        m_inMemory.insert(serialNumber, model);
        return;
    }
    JsonArrayFile const file = read_entries(m_path);
    QJsonObject const entry{{serialNumberKey, serialNumber}, {imageOfKey, detector_name_for_detector_type(model)}};
    // Taking out all entries of the unit leaves exactly one after the append, even if the file
    // held duplicates. The sizes below tell the cases apart: with three entries, one of them the
    // unit's, 2 + 1 equals 3 and an identical entry means no write; with two of the unit's, 1 + 1
    // does not, and the file is rewritten.
    QJsonArray entries = without(file.entries, serialNumber);
    // Written only when it changes anything.
    if (!file.damaged && entries.size() + 1 == file.entries.size() && file.entries.contains(entry))
        return;
    entries.append(entry);
    file.replace(m_path, entries, fileNoun);
}

void OtherModelImages::forget(QString const &serialNumber)
{
    if (m_path.isEmpty()) {
        m_inMemory.remove(serialNumber);
        return;
    }
    JsonArrayFile const file = read_entries(m_path);
    QJsonArray const entries = without(file.entries, serialNumber);
    // Equal sizes mean the unit had no entry; a damaged file is replaced even then.
    if (!file.damaged && entries.size() == file.entries.size())
        return;
    file.replace(m_path, entries, fileNoun);
}

} // namespace fwup

/*
 * Loads one JSON file into memory and answers lookups of the secrets in it. A load clears the old
 * state, reads and parses the file, then marks the entries of a wrong size as rejected. Later
 * lookups walk the kept JSON tree by a path of keys and decode the hexadecimal text afresh on each
 * call. Two sets of entry names, joined by "/", are shared by these steps: the rejected entries,
 * which answer as empty, and those already warned about, which keep the log to one line each.
 */
#include "fwup/device/records/provisioning.h"

#include "fwup/files/regular_file.h"
#include "fwup/platform/platform.h"

#include <QDebug>
#include <QJsonDocument>
#include <QPair>
#include <QSettings>
#include <QVector>

#include <cctype>

namespace fwup {

Provisioning &Provisioning::instance()
{
    static Provisioning provisioning;
    return provisioning;
}

QString Provisioning::defaultFilePath()
{
    // A non-empty setting wins over the platform's default path.
    QSettings settings;
    QString const configured = settings.value("provisioning_file").toString();
    if (!configured.isEmpty())
        return configured;
    return Platform::provisioningFile();
}

bool Provisioning::load(QString const &path)
{
    // Clearing first means that a failed load leaves nothing of the previous file in use, and that
    // warnings given for it can be given again.
    clear();
    m_path = path;
    QByteArray content;
    RegularFile const read = RegularFile::read(path, MAX_FILE_SIZE, content);
    if (read.status == RegularFile::Refused) {
        qWarning() << "Provisioning file not read:" << path << "-" << qPrintable(read.reason);
        // The empty name stands for the file as a whole. Recording it here keeps warnMissing from
        // reporting the file a second time at the first lookup.
        m_warned.insert(QString());
        return false;
    }
    if (read.status == RegularFile::OpenFailed) {
        qWarning() << "Provisioning file cannot be read:" << path << "-" << qPrintable(read.reason);
        m_warned.insert(QString());
        return false;
    }
    if (read.status != RegularFile::Opened) {
        qWarning() << "Provisioning file missing:" << path;
        m_warned.insert(QString());
        return false;
    }
    QJsonParseError error;
    QJsonDocument const doc = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qWarning() << "Provisioning file unreadable:" << path;
        m_warned.insert(QString());
        return false;
    }
    m_root = doc.object();
    m_loaded = true;
    rejectWrongSizes();
    return true;
}

// Entries of a fixed size that have another one would only show up as a failed login or a failed
// decryption; they count as missing, with one warning now.
void Provisioning::rejectWrongSizes()
{
    // Sizes count decoded bytes, so the text in the file is twice as long: 20 bytes are 40 digits.
    QVector<QPair<QStringList, int>> sized{{{"operator_passwords", "35"}, 20},
                                           {{"operator_passwords", "36"}, 24},
                                           {{"key_provider", "memory_block"}, 32768},
                                           {{"key_provider", "key_indexes"}, 2048}};
    // Block ids are not known beforehand, so the ids present in the file supply the paths; each
    // key must have 32 bytes.
    for (QString const set : {"primary", "secondary"}) {
        QJsonObject const keys = entry({"block_keys", set}).toObject();
        for (auto it = keys.begin(); it != keys.end(); ++it)
            sized.append({{"block_keys", set, it.key()}, 32});
    }
    for (auto const &[path, size] : sized) {
        QByteArray const bytes = wellFormedHex(entry(path));
        // Absent or malformed entries decode to nothing and are passed over here; a lookup that
        // needs one warns about it then.
        if (bytes.isEmpty() || bytes.size() == size)
            continue;
        QString const name = path.join('/');
        m_rejected.insert(name);
        // Also marking the name as warned keeps a later lookup from adding the "missing or
        // malformed" line for the same entry.
        m_warned.insert(name);
        qWarning() << "Provisioning entry" << name << "in" << m_path << "is not" << size << "bytes long; it is not used";
    }
}

// The digits are checked before decoding because QByteArray::fromHex skips invalid characters,
// which would turn a typing error into shorter, wrong bytes. "0a1" fails for its odd length and
// "0g" for its second character. An empty string passes the check but decodes to no bytes, so
// callers see it as missing too.
QByteArray Provisioning::wellFormedHex(QJsonValue const &value)
{
    QByteArray const text = value.toString().toLatin1();
    bool wellFormed = value.isString() && text.size() % 2 == 0;
    for (char c : text)
        wellFormed = wellFormed && std::isxdigit(static_cast<unsigned char>(c));
    return wellFormed ? QByteArray::fromHex(text) : QByteArray();
}

void Provisioning::clear()
{
    m_path.clear();
    m_root = QJsonObject();
    m_loaded = false;
    m_warned.clear();
    m_rejected.clear();
}

// Const because lookups call it; the set of warned names is mutable for that reason.
void Provisioning::warnMissing(QString const &entryName) const
{
    // Without a file the one warning about the file stands for every entry.
    if (!m_loaded) {
        if (!m_warned.contains(QString())) {
            m_warned.insert(QString());
            qWarning() << "Provisioning file not loaded:" << m_path;
        }
        return;
    }
    if (m_warned.contains(entryName))
        return;
    m_warned.insert(entryName);
    qWarning() << "Provisioning entry missing or malformed:" << entryName << "in" << m_path;
}

// Descends one key per step. A missing key, or a value on the way that is not an object, gives
// Undefined, which the callers' type checks treat as absent.
QJsonValue Provisioning::entry(QStringList const &path) const
{
    QJsonValue value = m_root;
    for (QString const &key : path) {
        if (!value.isObject())
            return QJsonValue(QJsonValue::Undefined);
        value = value.toObject().value(key);
    }
    return value;
}

QByteArray Provisioning::hexEntry(QStringList const &path) const
{
    QString const name = path.join('/');
    // The rejected set is consulted first, since an entry of the wrong size is still well-formed
    // hexadecimal and would decode.
    QByteArray const bytes = m_rejected.contains(name) ? QByteArray() : wellFormedHex(entry(path));
    if (bytes.isEmpty())
        warnMissing(name);
    return bytes;
}

std::vector<uint8_t> Provisioning::operatorPassword(uint16_t productType) const
{
    QByteArray const bytes = hexEntry({"operator_passwords", QString::number(productType)});
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Applies the same tests as hexEntry but goes round it, so asking leaves no warning and does not
// use up the one a real lookup would give.
bool Provisioning::holdsOperatorPassword(uint16_t productType) const
{
    QStringList const path{"operator_passwords", QString::number(productType)};
    return !m_rejected.contains(path.join('/')) && !wellFormedHex(entry(path)).isEmpty();
}

bool Provisioning::blockKey(bool primarySet, std::string const &blockId, std::array<uint8_t, 32> &key) const
{
    // Zeroed before anything can fail, so the caller's array never keeps an earlier key after a
    // false answer.
    key.fill(0);
    QStringList const path{"block_keys", primarySet ? "primary" : "secondary", QString::fromStdString(blockId)};
    QByteArray const bytes = hexEntry(path);
    if (bytes.isEmpty())
        return false;
    // The copy below fills a fixed array, so the length must match exactly.
    if (bytes.size() != int(key.size())) {
        warnMissing(path.join('/'));
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return true;
}

bool Provisioning::blockCredential(std::string const &blockId, std::string &label, std::string &secret) const
{
    QString const id = QString::fromStdString(blockId);
    QJsonValue const l = entry({"block_credentials", id, "label"});
    QJsonValue const s = entry({"block_credentials", id, "secret"});
    // Both parts must be non-empty strings; otherwise neither output is touched and a single
    // warning covers the pair.
    if (!l.isString() || !s.isString() || l.toString().isEmpty() || s.toString().isEmpty()) {
        warnMissing("block_credentials/" + id);
        return false;
    }
    label = l.toString().toStdString();
    secret = s.toString().toStdString();
    return true;
}

QByteArray Provisioning::keyMemoryBlock() const
{
    return hexEntry({"key_provider", "memory_block"});
}

QVector<quint16> Provisioning::keyIndexes() const
{
    QByteArray const bytes = hexEntry({"key_provider", "key_indexes"});
    QVector<quint16> indexes;
    indexes.reserve(bytes.size() / 2);
    // Two bytes make one index, low byte first: 0x34, 0x12 gives 0x1234. The bound i + 1 keeps the
    // second read inside the array.
    for (int i = 0; i + 1 < bytes.size(); i += 2)
        indexes.append(quint16(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
    return indexes;
}

} // namespace fwup

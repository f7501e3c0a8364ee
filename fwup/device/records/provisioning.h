#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QVector>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fwup {

// The device family's secrets, read from one JSON file at start-up; what is missing or of the wrong
// size is warned about once by name, never by value, and then answers empty. GUI thread only.
class Provisioning
{
public:
    // The whole family's secrets take some 72 kB as hexadecimal text; a larger file is not read.
    static constexpr qint64 MAX_FILE_SIZE = 1024 * 1024;

    static Provisioning &instance();

    // Replaces whatever was loaded before. False when the file is missing, not a regular file, larger
    // than MAX_FILE_SIZE or not a JSON object.
    bool load(QString const &path);
    void clear();
    QString filePath() const { return m_path; }

    // "provisioning_file" setting, else "provisioning.json" beside the built-in firmware folder.
    static QString defaultFilePath();

    // Product types 35 and 36; empty when not provisioned.
    std::vector<uint8_t> operatorPassword(uint16_t productType) const;
    // Whether the file holds an operator password for the product type; nothing is warned about.
    bool holdsOperatorPassword(uint16_t productType) const;
    // "primary" or "secondary" key set, by block id; false (and zeros) when not provisioned.
    bool blockKey(bool primarySet, std::string const &blockId, std::array<uint8_t, 32> &key) const;
    // Label and secret of a block id's response generator; false when not provisioned.
    bool blockCredential(std::string const &blockId, std::string &label, std::string &secret) const;
    // The key provider's memory block and its index table (little-endian 16-bit indexes).
    QByteArray keyMemoryBlock() const;
    QVector<quint16> keyIndexes() const;

private:
    void rejectWrongSizes();
    // The bytes of a string of hexadecimal digit pairs; empty for anything else.
    static QByteArray wellFormedHex(QJsonValue const &value);
    QByteArray hexEntry(QStringList const &path) const;
    QJsonValue entry(QStringList const &path) const;
    void warnMissing(QString const &entryName) const;

    QString m_path;
    QJsonObject m_root;
    bool m_loaded = false;
    mutable QSet<QString> m_warned;
    QSet<QString> m_rejected;
};

} // namespace fwup

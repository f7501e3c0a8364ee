/*
 * Loads a JSON provisioning file into a map keyed by block id and answers lookups from it. load
 * creates the entries from block_credentials and then attaches the keys of both sets. The lookups
 * only read the map, so they find nothing until a load has succeeded.
 */
#include "tools/package-builder/provisioning_data.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace package_builder {

namespace {

void read_keys(QJsonObject const &set, std::map<std::string, std::array<uint8_t, 32>> &out)
{
    for (auto it = set.begin(); it != set.end(); ++it) {
        QByteArray const bytes = QByteArray::fromHex(it.value().toString().toLatin1());
        std::array<uint8_t, 32> key{};
        // Only a value that decodes to exactly 32 bytes, normally 64 hex digits, is copied; a
        // value of another length is stored as a zero key.
        if (bytes.size() == int(key.size()))
            std::copy(bytes.begin(), bytes.end(), key.begin());
        out[it.key().toStdString()] = key;
    }
}

} // namespace

bool ProvisioningData::load(std::string const &path, std::string *error)
{
    // Cleared before the file is opened, so a failed load leaves no entries from an earlier one.
    entries_.clear();
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = "cannot open " + path;
        return false;
    }
    QJsonDocument const doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) {
        if (error)
            *error = path + " is not a JSON object";
        return false;
    }
    QJsonObject const root = doc.object();
    // A missing or wrongly typed member becomes an empty object, so the load still succeeds with
    // fewer entries.
    QJsonObject const credentials = root.value("block_credentials").toObject();
    for (auto it = credentials.begin(); it != credentials.end(); ++it) {
        QJsonObject const c = it.value().toObject();
        Entry &entry = entries_[it.key().toStdString()];
        entry.label = c.value("label").toString().toStdString();
        entry.secret = c.value("secret").toString().toStdString();
    }
    std::map<std::string, std::array<uint8_t, 32>> primary;
    std::map<std::string, std::array<uint8_t, 32>> secondary;
    QJsonObject const keys = root.value("block_keys").toObject();
    read_keys(keys.value("primary").toObject(), primary);
    read_keys(keys.value("secondary").toObject(), secondary);
    // Walks the entries and not the key sets, so a key whose id has no credentials is dropped.
    for (auto &item : entries_) {
        if (primary.count(item.first))
            item.second.primary = primary[item.first];
        if (secondary.count(item.first))
            item.second.secondary = secondary[item.first];
    }
    return true;
}

bool ProvisioningData::credentials(std::string const &blockId, bool primaryKeySet, Credentials &out) const
{
    auto const it = entries_.find(blockId);
    // An entry with an empty label or secret counts as absent, and out is left untouched.
    if (it == entries_.end() || it->second.label.empty() || it->second.secret.empty())
        return false;
    out.label = it->second.label;
    out.secret = it->second.secret;
    out.key = primaryKeySet ? it->second.primary : it->second.secondary;
    return true;
}

std::vector<std::string> ProvisioningData::blockIds() const
{
    std::vector<std::string> ids;
    for (auto const &item : entries_)
        ids.push_back(item.first);
    return ids;
}

} // namespace package_builder

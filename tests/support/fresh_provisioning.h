#pragma once

// A provisioning file of fresh random secrets for the Orvanel family: operator passwords for product
// types 35 and 36, both block keys in both sets and the block credentials of the two block ids.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QString>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

inline QString random_hex(int bytes)
{
    QByteArray data(bytes, '\0');
    for (char &c : data)
        c = char(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(data.toHex());
}

// False when the file cannot be written. With `passwords`, it is given the operator passwords written,
// for a simulated detector to expect.
inline bool write_fresh_provisioning(QString const &path,
                                     std::map<uint16_t, std::vector<uint8_t>> *passwords = nullptr)
{
    QJsonObject operatorPasswords;
    for (auto const &[type, length] : {std::pair<uint16_t, int>{35, 20}, {36, 24}}) {
        QString const password = random_hex(length);
        operatorPasswords.insert(QString::number(type), password);
        if (passwords) {
            QByteArray const bytes = QByteArray::fromHex(password.toLatin1());
            (*passwords)[type] = std::vector<uint8_t>(bytes.begin(), bytes.end());
        }
    }
    QJsonObject primary, secondary, credentials;
    for (char const *id : {"TRNWCBM1", "TRNWCBM2"}) {
        primary.insert(id, random_hex(32));
        secondary.insert(id, random_hex(32));
        credentials.insert(id, QJsonObject{{"label", random_hex(20)}, {"secret", random_hex(10)}});
    }
    QJsonObject const root{{"operator_passwords", operatorPasswords},
                           {"block_keys", QJsonObject{{"primary", primary}, {"secondary", secondary}}},
                           {"block_credentials", credentials}};
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(root).toJson()) > 0;
}

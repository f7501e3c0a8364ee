#pragma once

// Fresh provisioning files and configurations for the simulator's tests.

#include "tvsw/tessal/hid_product_codec.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QString>

#include <map>
#include <memory>
#include <vector>

struct SimFixture
{
    std::map<uint16_t, std::vector<uint8_t>> passwords;

    // Random operator passwords of 20 and 24 bytes for product types 35 and 36.
    void writeProvisioning(QString const &path)
    {
        QJsonObject entries;
        for (auto [type, length] : {std::pair<uint16_t, int>{35, 20}, {36, 24}}) {
            std::vector<uint8_t> password(static_cast<size_t>(length));
            for (uint8_t &b : password)
                b = uint8_t(QRandomGenerator::global()->bounded(256));
            passwords[type] = password;
            entries.insert(QString::number(type),
                           QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(password.data()), length).toHex()));
        }
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(QJsonObject{{"operator_passwords", entries}}).toJson());
    }

    static std::unique_ptr<tvsw::tessal::Codec> hostCodec(uint16_t productId)
    {
        return tvsw::tessal::make_hid_codec(productId);
    }
};

#pragma once

#include "fwup/device/records/version.h"
#include "fwup/firmware/firmware_file_parser.h"

#include <QFile>
#include <QSharedPointer>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <utility>

// A firmware-file parser that notes each file it is offered, and what the file held then, before
// the parser it wraps reads it.
class RecordingParser : public fwup::FirmwareFileParser
{
public:
    struct Offer
    {
        QString path;
        QByteArray content;
    };

    RecordingParser(QSharedPointer<fwup::FirmwareFileParser> parser, QVector<Offer> &offers)
        : m_parser(std::move(parser)), m_offers(offers)
    {
    }
    QVector<fwup::FirmwareInfo> parseFile(QString const &path) override
    {
        QFile file(path);
        m_offers.append({path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()});
        return m_parser->parseFile(path);
    }
    QString lastRefusal() const override { return m_parser->lastRefusal(); }
    Fault lastFault() const override { return m_parser->lastFault(); }

private:
    QSharedPointer<fwup::FirmwareFileParser> m_parser;
    QVector<Offer> &m_offers;
};

// The detector versions of records, as sorted texts.
inline QStringList detector_versions(QVector<fwup::FirmwareInfo> const &records)
{
    QStringList texts;
    for (fwup::FirmwareInfo const &record : records)
        texts << fwup::version_to_string(record.detectorVersion);
    std::sort(texts.begin(), texts.end());
    return texts;
}

#include "fwup/firmware/kbu_firmware_image_extractor.h"

#include "fwup/files/regular_file.h"
#include "fwup/firmware/package_reading.h"
#include "tvsw/tvbv3/block_registry.h"
#include "tvsw/tvbv3/product_metadata_block_reader.h"
#include "tvsw/tvbv3/skip_header_data_source.h"
#include "tvsw/tvbv3/tvb_file.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace fwup {

namespace {

// Empties what was written so far; a partial image must never look like a good one.
void discard(QFile &output)
{
    output.close();
    if (!output.resize(0))
        output.remove();
}

// "1, 3" for the hardware versions whose bits are set; "none" for none.
QString hardware_versions_text(uint32_t mask)
{
    QStringList versions;
    for (unsigned bit = 0; bit < 32; ++bit) {
        if (mask & (uint32_t(1) << bit))
            versions << QString::number(bit);
    }
    return versions.isEmpty() ? QStringLiteral("none") : versions.join(QStringLiteral(", "));
}

// The block index an internal path names; false when the path is not of the container's form.
bool block_index(QString const &internalPath, int &index)
{
    static QRegularExpression const pathForm("^Tvbv3::[0-9]*$", QRegularExpression::CaseInsensitiveOption);
    if (!pathForm.match(internalPath).hasMatch())
        return false;
    static QRegularExpression const trailingDigits("\\d*$");
    bool fits = false;
    index = trailingDigits.match(internalPath).captured(0).toInt(&fits, 10);
    if (!fits)
        index = 0;
    return true;
}

// No block: an index no container reaches.
std::size_t const s_noBlock = std::numeric_limits<std::size_t>::max();

} // namespace

template <typename ExtendedHeaderFields>
KbuFirmwareImageExtractor<ExtendedHeaderFields>::KbuFirmwareImageExtractor(
    DetectorType detectorType, std::array<uint8_t, 8> const &blockId, std::array<uint8_t, 32> const &blockKey)
    : m_detectorType(detectorType), m_blockId(blockId), m_blockKey(blockKey)
{
}

template <typename ExtendedHeaderFields>
bool KbuFirmwareImageExtractor<ExtendedHeaderFields>::extractImage(FirmwareInfo const &firmware,
                                                                   QString const &outputPath)
{
    m_outputFailure.clear();
    QFile file;
    RegularFile const opened = RegularFile::openForReading(file, firmware.filePath);
    if (opened.status != RegularFile::Opened) {
        if (firmware.detectorType == m_detectorType)
            qWarning() << "Failed to load TVB @" << firmware.filePath << "-"
                       << qPrintable(opened.status == RegularFile::Missing ? QStringLiteral("File does not exist")
                                                                           : opened.reason);
        return false;
    }
    PackageReading package(file);
    return extractImage(firmware, package, outputPath);
}

template <typename ExtendedHeaderFields>
bool KbuFirmwareImageExtractor<ExtendedHeaderFields>::extractImage(FirmwareInfo const &firmware,
                                                                   PackageReading &package,
                                                                   QString const &outputPath)
{
    using namespace tvsw::tvbv3;
    using Reader = v1::ProductMetadataBlockReader<ExtendedHeaderFields>;

    m_outputFailure.clear();
    if (firmware.detectorType != m_detectorType) {
        warnIfItNamesOwnBlock(firmware, package);
        return false;
    }

    int index = 0;
    bool const validPath = block_index(firmware.internalPath, index);
    QString failure;
    std::shared_ptr<TvbFile> const loaded = package.container(validPath ? std::size_t(index) : s_noBlock, failure);
    if (!loaded) {
        qWarning() << "Failed to load TVB @" << firmware.filePath << "-" << qPrintable(failure);
        return false;
    }
    TvbFile &file = *loaded;

    if (!validPath) {
        qWarning() << "Firmware internal path" << firmware.internalPath << "is not valid for TVB";
        return false;
    }
    if (std::size_t(index) >= file.blockCount()) {
        qWarning() << "TVB" << firmware.filePath << "does not have block" << index;
        return false;
    }

    QString const blockIdText = QString::fromLatin1(reinterpret_cast<char const *>(m_blockId.data()),
                                                    int(m_blockId.size()));
    std::shared_ptr<TvbBlock> const block = file.blockById(m_blockId, std::size_t(index));
    try {
        if (file.lookupBlockIndex(block.get()) != std::size_t(index)) {
            qDebug() << "The index of the returned block does not match the index of the requested block.";
            return false;
        }
    } catch (std::exception const &e) {
        qWarning() << "Failed to get index for block" << blockIdText << "-" << e.what();
        return false;
    }

    std::shared_ptr<AuthResponseGenerator> generator;
    auto const &registry = globalBlockRegistry();
    auto const found = registry.find(m_blockId);
    if (found != registry.end() && found->second)
        generator = found->second();
    if (!generator) {
        qCritical() << "Misconfiguration: No AuthResponseGenerator for blocks of type" << blockIdText;
        return false;
    }

    std::shared_ptr<TvbBlock::DataSource> source;
    typename Reader::Header header;
    try {
        Reader reader(block, generator, m_blockKey);
        header = reader.header;
        source = std::make_shared<SkipHeaderDataSource>(
            std::size_t(Reader::Header::METADATA_SERIALISED_LENGTH), reader.dataSource);
    } catch (std::exception const &e) {
        qWarning() << "Failed to read block:" << e.what();
        return false;
    }

    // A record edited, damaged or made for another block must not put that block's image on a unit.
    Version const blockVersion{header.softwareMajor, header.softwareMinor, header.softwarePatch};
    bool const forTheHardware =
        firmware.hardwareVersion < 32 && (header.hardwareCompatibility >> firmware.hardwareVersion & 1u) != 0;
    if (blockVersion != firmware.detectorVersion || !forTheHardware) {
        qWarning() << "Not extracting block" << index << "of" << firmware.filePath << "- the record describes"
                   << version_to_string(firmware.detectorVersion) << "for hardware version"
                   << int(firmware.hardwareVersion) << "but the block holds" << version_to_string(blockVersion)
                   << "for hardware versions" << hardware_versions_text(header.hardwareCompatibility);
        return false;
    }

    QFile output(outputPath);
    if (!output.open(QIODevice::WriteOnly)) {
        qWarning() << "Could not open" << outputPath << "-" << output.errorString();
        m_outputFailure = output.errorString();
        return false;
    }

    try {
        // Large enough that reads and writes bypass QFile's own 16 KiB buffers; a fixed size, so
        // memory use does not grow with the image.
        std::vector<uint8_t> buffer(64 * 1024);
        source->beginReadData();
        while (!source->endOfData()) {
            uint32_t const n = source->readChunk(buffer.data(), uint32_t(buffer.size()));
            if (n == 0 && !source->endOfData())
                throw std::runtime_error("No data although the block has not ended.");
            // A short write (the disk filled up) is followed by one that says why.
            QString const failed = RegularFile::writeAll(output, reinterpret_cast<char const *>(buffer.data()), n);
            if (!failed.isEmpty())
                return failedWrite(output, outputPath, failed);
        }
        source->endReadData();
    } catch (std::exception const &e) {
        qWarning() << "Failed to read block:" << e.what();
        discard(output);
        return false;
    }
    // Writes are buffered: the last of them only reach the file here.
    if (!output.flush())
        return failedWrite(output, outputPath, output.errorString());
    output.close();
    return true;
}

template <typename ExtendedHeaderFields>
bool KbuFirmwareImageExtractor<ExtendedHeaderFields>::failedWrite(QFile &output, QString const &outputPath,
                                                                  QString const &why)
{
    m_outputFailure = why;
    qWarning() << "Failed to write" << outputPath << "-" << m_outputFailure;
    discard(output);
    return false;
}

// A record of another type is no business of this extractor, unless it names one of its blocks: then
// the record was made or damaged so that it would put this type's image on a unit of the other type.
// The package is loaded for it as it would be for the record's own extractor, which then finds it loaded.
template <typename ExtendedHeaderFields>
void KbuFirmwareImageExtractor<ExtendedHeaderFields>::warnIfItNamesOwnBlock(FirmwareInfo const &firmware,
                                                                             PackageReading &package) const
{
    int index = 0;
    if (!block_index(firmware.internalPath, index))
        return;
    QString failure;
    std::shared_ptr<tvsw::tvbv3::TvbFile> const file = package.container(std::size_t(index), failure);
    if (!file || std::size_t(index) >= file->blockCount()
        || file->blockByIndex(std::size_t(index))->header().blockId() != m_blockId)
        return;
    qWarning() << "Not extracting block" << index << "of" << firmware.filePath << "for"
               << qPrintable(detector_type_to_string(firmware.detectorType)) << "- it holds"
               << qPrintable(detector_type_to_string(m_detectorType)) << "firmware";
}

template class KbuFirmwareImageExtractor<tvsw::tvbv3::v1::EmptyExtendedHeaderFields>;

} // namespace fwup

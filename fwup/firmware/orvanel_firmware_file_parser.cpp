/*
 * Opens a package, loads it as a TVBv3 container and walks its blocks; those with the parser's id
 * have their metadata header deciphered and turned into records. The refusal and the fault are
 * reset at the start of each call and describe that call only. A failure before the walk returns
 * no records and leaves a reason, while a bad block during the walk is only logged and skipped, so
 * an empty list may come without a refusal.
 */
#include "fwup/firmware/orvanel_firmware_file_parser.h"

#include "fwup/files/regular_file.h"

#include "tvsw/tvbv3/block_registry.h"
#include "tvsw/tvbv3/main_header_validator.h"
#include "tvsw/tvbv3/q_file_source.h"
#include "tvsw/tvbv3/tarnwick_control_box_block_reader.h"
#include "tvsw/tvbv3/tvb_file.h"

#include <QDebug>
#include <QFile>

#include <exception>
#include <memory>

namespace fwup {

namespace {

// A file whose main header is a TVBv3 one, as far as it was read, is a package: cut short when that
// header is sound and names more bytes than the file has, damaged when anything else failed.
FirmwareFileParser::Fault fault_of(tvsw::tvbv3::TvbFile const &file, int32_t size)
{
    using Fault = FirmwareFileParser::Fault;
    tvsw::tvbv3::MainHeader const &header = file.mainHeader();
    tvsw::tvbv3::MainHeaderValidator const validator(file, header);
    // A size still at -1, because loading failed before it was known, also ends here, so the
    // header is judged only when the file is long enough to hold one.
    if (size < int32_t(tvsw::tvbv3::MainHeader::SIZE) || !validator.magicNumberIsValid()
        || !validator.versionNumberIsValid())
        return Fault::None;
    // The length is believed only under a valid header CRC; otherwise a corrupted length field
    // would make a damaged file look cut short.
    if (validator.headerCRCIsValid() && int64_t(header.dataSize()) > int64_t(size))
        return Fault::CutShort;
    return Fault::Damaged;
}

} // namespace

OrvanelFirmwareFileParser::OrvanelFirmwareFileParser(DetectorType detectorType,
                                                     std::array<uint8_t, 8> const &blockId,
                                                     std::array<uint8_t, 32> const &blockKey)
    : m_detectorType(detectorType), m_blockId(blockId), m_blockKey(blockKey)
{
}

QVector<FirmwareInfo> OrvanelFirmwareFileParser::parseFile(QString const &path)
{
    QVector<FirmwareInfo> records;
    m_lastRefusal.clear();
    m_lastFault = Fault::None;

    std::shared_ptr<tvsw::tvbv3::AuthResponseGenerator> generator;
    auto const &registry = tvsw::tvbv3::globalBlockRegistry();
    // An id that is not registered, an empty factory and a factory that returns null all end in
    // the same refusal below.
    auto const found = registry.find(m_blockId);
    if (found != registry.end() && found->second)
        generator = found->second();
    if (!generator) {
        qCritical() << "Misconfiguration to handle orvanel firmware";
        m_lastRefusal = QStringLiteral("no decryption is registered for its blocks");
        return records;
    }

    // Read from the file opened here: whatever waits in opening (a FIFO swapped in) or never ends (a
    // device) is turned away, and nothing put in its place afterwards is opened.
    QFile opened;
    RegularFile const outcome = RegularFile::openForReading(opened, path);
    if (outcome.status == RegularFile::Refused) {
        m_lastRefusal = outcome.reason;
        return records;
    }

    // Declared outside the try so that the handler can still inspect the main header, and after
    // `opened` so that it is destroyed before the file whose handle it reads from.
    tvsw::tvbv3::TvbFile file;
    int32_t size = -1;
    try {
        auto source = outcome.status == RegularFile::Opened ? std::make_unique<tvsw::tvbv3::QFileSource>(opened.handle())
                                                            : std::make_unique<tvsw::tvbv3::QFileSource>(path);
        size = source->size();
        file.loadFromFileSource(std::move(source));
    } catch (std::exception const &e) {
        qDebug() << "Failed to load TVB for parsing:" << e.what();
        m_lastRefusal = QString::fromLocal8Bit(e.what());
        m_lastFault = fault_of(file, size);
        return records;
    }

    for (std::size_t index = 0; index < file.blockCount(); ++index) {
        std::shared_ptr<tvsw::tvbv3::TvbBlock> const block = file.blockByIndex(index);
        if (block->header().blockId() != m_blockId)
            continue;

        tvsw::tvbv3::tarnwick::v1::KbuMetadataHeader header;
        bool readable = false;
        // An exception counts the same as a false return, so one unreadable block does not cost
        // the records of the others.
        try {
            tvsw::tvbv3::TarnwickControlBoxBlockReader reader(block, generator, m_blockKey);
            readable = reader.kbuMetadata(header);
        } catch (std::exception const &) {
            readable = false;
        }
        if (!readable) {
            qInfo() << "Bad block: firmware metadata header could not be read. Skipping.";
            continue;
        }

        FirmwareInfo record;
        record.filePath = path;
        record.detectorType = m_detectorType;
        record.detectorVersion = {header.softwareMajor, header.softwareMinor, header.softwarePatch};
        record.internalPath = QString("TVBv3::%1").arg(file.lookupBlockIndex(block.get()));
        // Each set bit is a hardware version: 0x5 gives two records, for versions 0 and 2, that
        // differ in nothing else, and 0 gives none. The shifted one is unsigned so that bit 31 can
        // be tested too.
        for (unsigned bit = 0; bit < 32; ++bit) {
            if (!(header.hardwareCompatibility & (uint32_t(1) << bit)))
                continue;
            record.hardwareVersion = uint8_t(bit);
            qDebug() << "Adding block" << index << "from" << path << "which supports HW version" << bit;
            records.append(record);
        }
    }
    return records;
}

} // namespace fwup

/*
 * Hooks the Orvanel family into the program in two steps. During static initialisation only the
 * address of the registering function is handed over; when that function is called with a
 * configuration, it constructs a registrar whose constructor fills the global registries. The
 * plug-ins live on through the shared pointers held there, not through the registrar. Version
 * limit and block keys are passed in at creation, so a later change to the configuration does not
 * reach them.
 */
#include "fwup/firmware/orvanel_registrar.h"

#include "fwup/device/agents/orvanel_detector_identifier.h"
#include "fwup/device/agents/orvanel_tessal_password_generator.h"
#include "fwup/device/device_registries.h"
#include "fwup/device/locators/hid_detector_locator.h"
#include "fwup/device/records/provisioning.h"
#include "fwup/device/transport/hid_connection_mechanism_factory.h"
#include "fwup/firmware/detector_support.h"
#include "fwup/firmware/firmware_registries.h"
#include "fwup/firmware/kbu_firmware_image_extractor.h"
#include "fwup/firmware/md_software_detector_version_checker.h"
#include "fwup/firmware/md_software_firmware_version_checker.h"
#include "fwup/firmware/noop_remote_firmware_locator.h"
#include "fwup/firmware/orvanel_firmware_file_parser.h"
#include "fwup/firmware/tessal_kbu_detector_updater.h"
#include "tvsw/tessal/hid_product_codec.h"

#include <array>
#include <cstdint>
#include <string>

namespace fwup {

namespace {

using tvsw::tessal::ORVANEL_APPLICATION_USB_PRODUCT_ID;
using tvsw::tessal::ORVANEL_BOOTLOADER_USB_PRODUCT_ID;
using tvsw::tessal::ProductTypeId;
using Extractor = KbuFirmwareImageExtractor<tvsw::tvbv3::v1::EmptyExtendedHeaderFields>;

constexpr int NOOP_SEARCH_DELAY_MS = 2000;

// The block of a package that holds each type's firmware; its parser and extractor serve that type only.
struct FirmwareBlock
{
    DetectorType detectorType;
    char const *blockId;
};
// Each id needs at least eight characters, because block_id copies that many without looking for
// the end of the text. A new row gets its own parser and extractor from the loop in the
// constructor, but locators, updaters and checkers name their types separately.
FirmwareBlock const FIRMWARE_BLOCKS[] = {{ORVANEL600, "TRNWCBM1"}, {ORVANEL800, "TRNWCBM2"}};

// Shared pointers compare by address, so the check stops the same object from being added twice,
// while two objects of one class, such as the locators for two product ids, are both kept.
template <typename Registered, typename Object>
void add_to(QVector<QSharedPointer<Registered>> &registry, QSharedPointer<Object> const &object)
{
    if (object && !registry.contains(object))
        registry.append(object);
}

std::array<uint8_t, 8> block_id(char const *text)
{
    // Exactly eight characters are taken and the terminating zero is left out: "TRNWCBM1" fills
    // the array from 'T' to '1'.
    std::array<uint8_t, 8> id{};
    std::copy(text, text + id.size(), id.begin());
    return id;
}

// The key of a block id in the chosen set; zero when the provisioning file lacks it, so that only
// packages of that block fail.
std::array<uint8_t, 32> block_key(bool usePrimaryKeySet, char const *blockId)
{
    std::array<uint8_t, 32> key{};
    Provisioning::instance().blockKey(usePrimaryKeySet, blockId, key);
    return key;
}

// The call is made for its effect; the comma expression merely gives the constant a value, so that
// initialising it runs the call. No registry used below is touched at this point.
bool const registered = (add_detector_support(&register_orvanel_support), true);

} // namespace

OrvanelRegistrar::OrvanelRegistrar(QDir const &dataDirectory, QUrl const &, bool usePrimaryKeySet)
    : highestSupportedVersion{3, 1, 3}
{
    // The application and the bootloader have different product ids under one vendor id, so each
    // needs a locator; with only the first, a detector in its bootloader would not be matched
    // here.
    add_to(global_detector_locator_registry(),
           QSharedPointer<HidDetectorLocator>::create(TUU_ORVANEL_USB_VID, ORVANEL_APPLICATION_USB_PRODUCT_ID));
    add_to(global_detector_locator_registry(),
           QSharedPointer<HidDetectorLocator>::create(TUU_ORVANEL_USB_VID, ORVANEL_BOOTLOADER_USB_PRODUCT_ID));
    add_to(global_detector_identifier_registry(),
           QSharedPointer<OrvanelDetectorIdentifier>::create(dataDirectory.absoluteFilePath("orvanel_index.json")));
    add_to(global_remote_firmware_locator_registry(),
           QSharedPointer<NoopRemoteFirmwareLocator>::create(ORVANEL600, NOOP_SEARCH_DELAY_MS));
    add_to(global_remote_firmware_locator_registry(),
           QSharedPointer<NoopRemoteFirmwareLocator>::create(ORVANEL800, NOOP_SEARCH_DELAY_MS));
    // An updater serves a single detector type, hence one per type; the product types and the
    // settings table are the same for both.
    for (DetectorType const type : {ORVANEL600, ORVANEL800}) {
        add_to(global_detector_updater_registry(),
               QSharedPointer<TessalKbuDetectorUpdater>::create(type, ProductTypeId::TARNWICK_BOOTLOADER,
                                                                ProductTypeId::TARNWICK_CONTROL_BOX,
                                                                getListOfSwVerRangeToUserSettingsVer()));
    }
    // Both kinds of checker get the same limit: 3.1.3 is still supported, 3.1.4 is not. Raising it
    // in the initialiser above changes both.
    for (DetectorType const type : {ORVANEL600, ORVANEL800}) {
        add_to(global_detector_version_checker_registry(),
               QSharedPointer<MdSoftwareDetectorVersionChecker>::create(type, highestSupportedVersion));
    }
    for (DetectorType const type : {ORVANEL600, ORVANEL800}) {
        add_to(global_firmware_version_checker_registry(),
               QSharedPointer<MdSoftwareFirmwareVersionChecker>::create(type, highestSupportedVersion));
    }
    add_to(tessal_password_generator_registry(), QSharedPointer<OrvanelTessalPasswordGenerator>::create());

    // The key is looked up once per block and given to parser and extractor together with the same
    // id. They must stay paired, or a record made by the parser would name a block its extractor
    // cannot decipher.
    for (FirmwareBlock const &block : FIRMWARE_BLOCKS) {
        std::array<uint8_t, 32> const key = block_key(usePrimaryKeySet, block.blockId);
        add_to(global_firmware_file_parser_registry(),
               QSharedPointer<OrvanelFirmwareFileParser>::create(block.detectorType, block_id(block.blockId), key));
        add_to(global_firmware_image_extractor_registry(),
               QSharedPointer<Extractor>::create(block.detectorType, block_id(block.blockId), key));
    }
    add_to(tessal_connection_mechanism_factory_registry(), QSharedPointer<HidConnectionMechanismFactory>::create());
}

// Version 2.4.1 falls in the first range and maps to 1, 3.1.3 falls in the second and maps to 2; a
// 1.x version lies in neither.
VersionRangeList OrvanelRegistrar::getListOfSwVerRangeToUserSettingsVer()
{
    return {
        {VersionRange{Version{2, 0, 0}, Version{2, 255, 255}}, 1},
        {VersionRange{Version{3, 0, 0}, Version{255, 255, 255}}, 2},
    };
}

void register_orvanel_support(ApplicationConfiguration const &configuration)
{
    // Constructing the object does all the work; the cast only marks the variable as used.
    OrvanelRegistrar const registrar(configuration.dataDirectory, configuration.updateServerUrl,
                                     configuration.usePrimaryKeySet);
    (void)registrar;
}

} // namespace fwup

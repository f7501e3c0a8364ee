/*
 * Builds the version and size texts the pages show. Version parts are joined by hyphens in the
 * fixed order detector, pod, GPR.
 */
#include "fwup/ui/firmware_version_texts.h"

#include <QCoreApplication>

namespace fwup {

QString installed_version_text(DetectorIdentity const &identity, InstalledVersionText variant)
{
    QString text = version_to_string(identity.softwareVersion);
    // Either value proves a pod, so one that reports its hardware but a zero version still gets
    // its part.
    if (identity.podSoftwareVersion != Version{} || identity.podHardwareVersion != 0)
        text += QLatin1Char('-') + version_to_string(identity.podSoftwareVersion);
    bool const gprPart = identity.gprSoftwareVersion != Version{}
                         && (variant == InstalledVersionText::ChoicePage || identity.gprHardwareVersion != 0);
    if (gprPart)
        text += QLatin1Char('-') + version_to_string(identity.gprSoftwareVersion);
    return text;
}

QString firmware_version_text(AvailableFirmware const &firmware)
{
    QString text = version_to_string(firmware.detectorVersion);
    if (firmware.podVersion != Version{})
        text += QLatin1Char('-') + version_to_string(firmware.podVersion);
    if (firmware.gprVersion != Version{})
        text += QLatin1Char('-') + version_to_string(firmware.gprVersion);
    return text;
}

QString restore_entry_text(AvailableFirmware const &firmware)
{
    QString const detector = version_to_string(firmware.detectorVersion);
    // The pod's place is kept even when its version is zero, so a third part is always the GPR
    // version.
    if (firmware.gprVersion != Version{})
        return QStringLiteral("%1-%2-%3")
            .arg(detector, version_to_string(firmware.podVersion), version_to_string(firmware.gprVersion));
    if (firmware.podVersion != Version{})
        return QStringLiteral("%1-%2").arg(detector, version_to_string(firmware.podVersion));
    return detector;
}

QString download_and_install_text(int downloadSize)
{
    if (downloadSize < 1)
        return QCoreApplication::translate("QCoreApplication", "<b>DOWNLOAD AND INSTALL</b>");
    // Divides by 1000000 and keeps two decimals: 3500000 bytes become "3.50MB". The L in %L1 takes
    // the decimal sign from the default locale, so it may read "3,50MB".
    return QCoreApplication::translate("QCoreApplication", "<b>DOWNLOAD AND INSTALL</b> (%L1MB)")
        .arg(downloadSize / 1000000.0, 0, 'f', 2);
}

} // namespace fwup

#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class QTemporaryFile;

namespace fwup {

// What the desktop and the windows build do differently. The build compiles the implementation of
// its variant (fwup/platform/desktop or fwup/platform/windows) into the platform library, which sits
// below every other layer of fwup, so that any of them may ask.
class Platform
{
public:
    Platform() = delete;

    // The folder, for an executable in `applicationDirectory`, of the files that ship with the
    // program: the built-in firmware folder "firmware" and the provisioning file.
    static QString resourceDirectory(QString const &applicationDirectory);
    // The built-in firmware folders of the running program, in the order they are scanned.
    static QStringList builtinFirmwareFolders();
    // The firmware package that the executable carries, written to a temporary file for the parsers;
    // null where the build carries none, or after a debug message when it cannot be read or written.
    static std::unique_ptr<QTemporaryFile> carriedFirmwarePackage();
    // Where the running program looks for the family's secrets when no setting names a file.
    static QString provisioningFile();

    // The format of the build's settings store.
    static QSettings::Format settingsFormat();
    // Makes the build's settings store the default one. Call once the application and organisation
    // names are set, before the first settings object is made.
    static void chooseSettingsFormat();

    // What the directory field of a file-form location string must match (case-insensitively), and
    // the debug message, followed by the field, for one that does not.
    struct DirectoryRule
    {
        QString pattern;
        char const *failureMessage;
    };
    static DirectoryRule fileLocationDirectoryRule();

    // An entry of the About dialog's licence list: its name and the resource of its text (UTF-8).
    struct LicenceEntry
    {
        QString name;
        QString resource;
    };
    // The build's own entries, listed right after Qt's.
    static QVector<LicenceEntry> licenceEntries();
};

} // namespace fwup

#pragma once

namespace fwup {

// The Windows settings store: an INI file named after the application in the "Tavrion" folder of
// the user's local application-data folder, beside the data directory. Takes the place of the
// native format; call once the application and organisation names are set, before the first
// settings object is made.
void use_windows_settings_store();

} // namespace fwup

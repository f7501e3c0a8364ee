/*
 * Holds a fixed table of logo and icon paths per product line and picks one row by a key compiled
 * in here. The table, the chosen row and the background path are built on first call and live
 * until exit, so callers may keep the references.
 */
#include "fwup/ui/branding.h"

namespace fwup {

namespace {

char const selectedBrandKey[] = "orvanel";

} // namespace

QVector<Branding> const &branding_table()
{
    static QVector<Branding> const table = {
        {"tavrion", ":/TVE-logo.png", ":/Tavrion-update-App-Icon-No-BG.png"},
        {"orvanel", ":/OVN-logo.png", ":/Tavrion-update-App-Icon-No-BG.png"},
        {"brennick", ":/BRN-logo.png", ":/Brennick-update-App-Icon-No-BG.png"},
        {"pvs10", ":/TVE-logo.png", ":/Tavrion-update-App-Icon-No-BG.png"},
        {"rz7", ":/RZ7-logo.png", ":/Tavrion-update-App-Icon-No-BG.png"},
    };
    return table;
}

Branding const &selected_branding()
{
    static Branding const row = [] {
        for (Branding const &candidate : branding_table()) {
            if (candidate.key == QLatin1String(selectedBrandKey))
                return candidate;
        }
        // Without a row for the key all three strings stay empty, so the key must match a table
        // entry exactly, including case.
        return Branding{};
    }();
    return row;
}

QString const &background_image_path()
{
    static QString const path = QStringLiteral(":/TVE-Updater-BG-50pct.png");
    return path;
}

} // namespace fwup

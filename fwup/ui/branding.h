#pragma once

#include <QString>
#include <QVector>

namespace fwup {

// One product line's look: the logo of the main window and the icon of the About dialog.
struct Branding
{
    QString key;
    QString logo;
    QString applicationIcon;
};

// Every product line the resources carry, in a fixed order.
QVector<Branding> const &branding_table();

// The row this build uses ("orvanel"), copied from the table on first use.
Branding const &selected_branding();

// The picture behind the main window and the dialogs.
QString const &background_image_path();

} // namespace fwup

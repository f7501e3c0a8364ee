/*
 * Builds a list of radio buttons, each tied to a handler that loads one licence text into the
 * shared text box. The buttons share one parent frame, which makes them mutually exclusive. The
 * icon is kept at full size and scaled to its label on resize.
 */
#include "fwup/ui/about_dialog.h"

#include "fwup/platform/platform.h"
#include "fwup/ui/branding.h"
#include "fwup/ui/application_style.h"
#include "ui_about_dialog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QRadioButton>
#include <QResizeEvent>
#include <QVBoxLayout>

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::AboutDialog)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    appIcon = QPixmap(fwup::selected_branding().applicationIcon);

    auto *licenceList = new QVBoxLayout(ui->licenceItemsFrame);
    auto addEntry = [this, licenceList](QString const &name, auto display) {
        auto *entry = new QRadioButton(name, ui->licenceItemsFrame);
        entry->setCursor(Qt::PointingHandCursor);
        connect(entry, &QRadioButton::clicked, this, display);
        licenceList->addWidget(entry);
        return entry;
    };
    // The click comes after the connection is made, so it both checks the button and fills the
    // text box.
    addEntry(QStringLiteral("Qt"), [this] { displayLatin1Licence(QStringLiteral(":/LICENSE-qt")); })->click();
    // The handler copies the resource path, since the list being looped over is gone by the time a
    // button is clicked.
    for (fwup::Platform::LicenceEntry const &entry : fwup::Platform::licenceEntries())
        addEntry(entry.name, [this, resource = entry.resource] { displayUtf8Licence(resource); });
    // Every other component the program is built with or carries.
    QStringList components{QStringLiteral("hidapi"), QStringLiteral("LibTomCrypt")};
#ifdef TUU_LINKS_LIBTOMMATH
    components << QStringLiteral("LibTomMath");
#endif
    components << QStringLiteral("PT Fonts");
    // The name doubles as the resource name: "hidapi" opens ":/hidapi License.txt".
    for (QString const &component : qAsConst(components))
        addEntry(component, [this, component] { displayUtf8Licence(QStringLiteral(":/%1 License.txt").arg(component)); });
    licenceList->addStretch();

    ui->appNameLabel->setText(QGuiApplication::applicationDisplayName());
    ui->appVersionLabel->setText(QCoreApplication::applicationVersion());
}

AboutDialog::~AboutDialog()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

void AboutDialog::displayLatin1Licence(QString const &path)
{
    ui->selectedCreditsTextEdit->clear();
    ui->selectedCreditsTextEdit->setPlainText(QString::fromLatin1(fwup::read_resource_text(path)));
}

void AboutDialog::displayUtf8Licence(QString const &path)
{
    ui->selectedCreditsTextEdit->clear();
    ui->selectedCreditsTextEdit->setPlainText(QString::fromUtf8(fwup::read_resource_text(path)));
}

// Scales from the stored original each time, so repeated resizing does not add up losses. The
// constructor sets no picture itself: the resize event Qt sends before the first showing does.
void AboutDialog::resizeEvent(QResizeEvent *event)
{
    ui->appIconLabel->setPixmap(appIcon.scaled(ui->appIconLabel->size(), Qt::KeepAspectRatio, Qt::FastTransformation));
    QDialog::resizeEvent(event);
}

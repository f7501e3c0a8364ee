#pragma once

#include <QDialog>
#include <QPixmap>

namespace Ui {
class AboutDialog;
}

// The modal About box: the application's name, version and icon, and the licence texts of the
// components it is built with, one per entry of a list; the first entry is shown on opening.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent);
    ~AboutDialog() override;

    // Shows the text of a licence resource (up to its first NUL byte) in the given encoding.
    void displayLatin1Licence(QString const &path);
    void displayUtf8Licence(QString const &path);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    Ui::AboutDialog *ui;
    QPixmap appIcon;
};

#pragma once

#include <QDialog>

namespace Ui {
class UserPromptDialog;
}

namespace fwup {

// A small modal prompt, "Action Required": one text and an OK button that closes it.
class UserPromptDialog : public QDialog
{
    Q_OBJECT

public:
    explicit UserPromptDialog(QWidget *parent);
    ~UserPromptDialog() override;

    void setPromptText(QString const &text);

private:
    Ui::UserPromptDialog *ui;
};

} // namespace fwup

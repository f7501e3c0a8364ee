/*
 * Builds the prompt from its generated form, which the dialog allocates and deletes itself; the
 * form's own label text shows until setPromptText replaces it.
 */
#include "fwup/ui/user_prompt_dialog.h"

#include "ui_user_prompt_dialog.h"

namespace fwup {

UserPromptDialog::UserPromptDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::UserPromptDialog)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Action Required"));
    // close() ends in reject(), so exec() returns Rejected even after OK.
    connect(ui->userPromptDialogOkBtn, &QPushButton::clicked, this, &QDialog::close);
}

UserPromptDialog::~UserPromptDialog()
{
    delete ui;
}

void UserPromptDialog::setPromptText(QString const &text)
{
    ui->userPromptLabel->setText(text);
}

} // namespace fwup

/*
 * Finds an operator password, starts a login with it and words the warning for a refused one; the
 * outcome of a login comes through the callback, not as a return value.
 */
#include "fwup/device/agents/operator_login.h"

#include "fwup/device/agents/operator_password_lookup.h"
#include "fwup/files/log_line.h"

#include <QDebug>

#include <utility>

namespace fwup {

bool find_operator_password(tvsw::tessal::ProductTypeId productType, std::vector<uint8_t> &password)
{
    if (get_operator_password_for_product(productType, password))
        return true;
    qDebug() << "No Password provided for product type" << tvsw::tessal::product_type_id_name(productType);
    return false;
}

void start_operator_login(UserLoginAgent &agent, std::vector<uint8_t> const &password,
                          std::function<void(bool)> done)
{
    // Password and callback are set before start(), so the run that begins there has both.
    agent.setOperatorPassword(password);
    agent.setCompletionHandler(std::move(done));
    agent.start();
}

QString refused_password_text(CommandFailure const &failure, QString const &provisioningFile)
{
    QString text = QStringLiteral("refused the operator password of the provisioning file");
    // The space goes in with the path, so an empty path leaves no double space behind.
    if (!provisioningFile.isEmpty())
        text += QLatin1Char(' ') + log_line(provisioningFile);
    return text
           + QStringLiteral(" (login request, command %1, ERR status %2)").arg(failure.command).arg(int(failure.status));
}

} // namespace fwup

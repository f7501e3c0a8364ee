#include "fwup/device/locators/tcp_detector_locator.h"

#include "fwup/device/locators/detector_location_string.h"

#include <QDebug>

namespace fwup {

TcpDetectorLocator::TcpDetectorLocator(QString const &address, uint16_t port)
    : m_address(address)
    , m_port(port)
{
}

QStringList TcpDetectorLocator::getConnectedDetectors()
{
    // A location the TCP parser would refuse names no detector, so none is offered.
    if (m_address.isEmpty()) {
        qDebug() << "No address is provided!" << m_address;
        return {};
    }
    if (!is_ipv4_address_text(m_address)) {
        qDebug() << "Bad address supplied" << m_address;
        return {};
    }
    return {QStringList{QStringLiteral("TCP_CLIENT"), m_address, QString::number(m_port)}.join(
        QStringLiteral("::"))};
}

} // namespace fwup

#pragma once

#include "fwup/device/transport/connection_mechanism.h"
#include "fwup/device/transport/connection_mechanism_factory.h"

#include <QString>
#include <QStringList>

#include <memory>

// A factory that notes every location it is asked about and passes it on to a real factory, or
// refuses it when it has none.
class RecordingFactory : public fwup::ConnectionMechanismFactory
{
public:
    explicit RecordingFactory(std::shared_ptr<fwup::ConnectionMechanismFactory> inner = {})
        : m_inner(std::move(inner))
    {
    }
    std::unique_ptr<fwup::ConnectionMechanism> tryCreate(QString const &location) override
    {
        asked << location;
        return m_inner ? m_inner->tryCreate(location) : nullptr;
    }
    QStringList asked;

private:
    std::shared_ptr<fwup::ConnectionMechanismFactory> m_inner;
};

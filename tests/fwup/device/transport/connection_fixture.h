#pragma once

#include "device_side.h"
#include "tests/support/hang_guard.h"

#include "fwup/device/device_registries.h"
#include "fwup/device/transport/connection_mechanism_factory.h"
#include "fwup/device/transport/frame_handler.h"
#include "fwup/device/transport/serial_connection_mechanism_factory.h"
#include "fwup/device/transport/tessal_connection.h"
#include "tvsw/tessal/control_centre.h"
#include "tvsw/tessal/dle16_escaped_codec.h"
#include "tvsw/tessal/software_version_command.h"

#include <QElapsedTimer>
#include <QSharedPointer>
#include <QStringList>
#include <QTest>

// Frames a handler was given.
class RecordingFrameHandler : public fwup::FrameHandler
{
public:
    void onFrame(uint8_t frameType, QByteArray const &payload) override { frames << Frame(frameType, payload); }
    QVector<Frame> frames;
};

// Replaces the process-wide factory registry for the life of a test.
class FactoryRegistryScope
{
public:
    explicit FactoryRegistryScope(QVector<QSharedPointer<fwup::ConnectionMechanismFactory>> factories)
        : m_saved(fwup::tessal_connection_mechanism_factory_registry())
    {
        fwup::tessal_connection_mechanism_factory_registry() = std::move(factories);
    }
    ~FactoryRegistryScope() { fwup::tessal_connection_mechanism_factory_registry() = m_saved; }

private:
    QVector<QSharedPointer<fwup::ConnectionMechanismFactory>> m_saved;
};

// A device on a pseudo-terminal reached as a serial location with product id 0x1300 (DLE codec).
class SerialDevice : public DeviceSide
{
public:
    SerialDevice()
        : DeviceSide(std::make_unique<tvsw::tessal::Dle16EscapedCodec>(),
                     std::make_unique<tvsw::tessal::Dle16EscapedCodec>())
    {
    }
    QString location(QString const &pid = QStringLiteral("0x1300"))
    {
        return QStringLiteral("SRL::0x0403::%1::%2::%2").arg(pid, pty().slavePath());
    }
};

inline QSharedPointer<fwup::ConnectionMechanismFactory> serialFactory()
{
    return QSharedPointer<fwup::SerialConnectionMechanismFactory>::create();
}

// GET of the software version as the ControlCentre encodes it, and a matching INF reply.
inline QByteArray const kVersionGet = hexBytes("020003");
inline QByteArray const kVersionInf = hexBytes("8200030301030007");

inline void queueVersionGet(tvsw::tessal::ControlCentre &centre)
{
    auto const command = std::make_unique<tvsw::tessal::control::SoftwareVersionCommand>();
    centre.queueCommand(command, 1);
}

// Polls until the device has seen `count` frames or a hang guard runs out.
inline bool pollUntilDeviceHas(fwup::TessalConnection &connection, SerialDevice &device, int count,
                               int waitMs = kHangGuardMs)
{
    QElapsedTimer timer;
    timer.start();
    while (device.frames().size() < count && timer.elapsed() < waitMs) {
        connection.poll();
        QTest::qWait(1);
    }
    return device.frames().size() >= count;
}

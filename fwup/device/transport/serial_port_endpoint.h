#pragma once

#include "tvsw/tessal/endpoint.h"

#include <QSerialPort>
#include <QString>

namespace fwup {

// A serial port with the toolkit's default line settings. A failed read or write closes the port for
// good: afterwards writes discard their data and reads return nothing. Writes wait at most 10 ms.
class SerialPortEndpoint : public tvsw::tessal::Endpoint
{
public:
    SerialPortEndpoint() = default;
    ~SerialPortEndpoint() override;

    // Opens the named port for reading and writing; logs the port's error text on failure.
    bool open(QString const &portName);
    bool isOpen() const { return serialPort.isOpen(); }

    void write(tvsw::tessal::Notifier &notifier, tvsw::tessal::Buffer &tx) override;
    void read(tvsw::tessal::Notifier &notifier, tvsw::tessal::Buffer &rx) override;

private:
    QSerialPort serialPort;
};

} // namespace fwup

/*
 * Moves bytes between a serial port and the toolkit's buffers. open() has to succeed first;
 * write() and read() then each do one short step, and on an I/O failure they notify and close the
 * port. Neither reopens it, so later reads do nothing and later writes discard their data until
 * open() succeeds again.
 */
#include "fwup/device/transport/serial_port_endpoint.h"

#include "tvsw/tessal/buffer.h"
#include "tvsw/tessal/notifier.h"

#include <QDebug>

#include <algorithm>

namespace fwup {

namespace {
constexpr int kWriteWaitMs = 10;
}

SerialPortEndpoint::~SerialPortEndpoint()
{
    serialPort.close();
}

bool SerialPortEndpoint::open(QString const &portName)
{
    // The toolkit's port lock spins without end on a name with a NUL character.
    if (portName.contains(QChar(0))) {
        qDebug() << "Failed to open port:" << "Invalid port name";
        return false;
    }
    serialPort.setPortName(portName);
    if (!serialPort.open(QIODevice::ReadWrite)) {
        qDebug() << "Failed to open port:" << serialPort.errorString();
        return false;
    }
    return true;
}

void SerialPortEndpoint::write(tvsw::tessal::Notifier &notifier, tvsw::tessal::Buffer &tx)
{
    if (!serialPort.isOpen()) {
        // Dropped rather than kept, so that data for a closed port neither piles up nor goes out
        // after a reopening.
        tx.clear();
        return;
    }
    if (tx.size() == 0)
        return;
    qint64 const written = serialPort.write(reinterpret_cast<char const *>(tx.data()),
                                            static_cast<qint64>(tx.size()));
    // Blocks for at most kWriteWaitMs. A timeout counts as a failure just as an error does, and tx
    // is then left unconsumed.
    bool const completed = serialPort.waitForBytesWritten(kWriteWaitMs);
    if (!completed || written < 0) {
        notifier.notify(tvsw::tessal::notification::CATEGORY_ENDPOINT,
                        tvsw::tessal::notification::ENDPOINT_IO_FAILED);
        serialPort.close();
        return;
    }
    tx.consume(notifier, static_cast<size_t>(written));
}

void SerialPortEndpoint::read(tvsw::tessal::Notifier &notifier, tvsw::tessal::Buffer &rx)
{
    if (!serialPort.isOpen())
        return;
    size_t const available = static_cast<size_t>(std::max<qint64>(serialPort.bytesAvailable(), 0));
    // With 300 bytes waiting and room for 256, 256 are asked for and 44 stay with the port for the
    // next call.
    size_t const n = std::min(available, rx.freeSpace());
    uint8_t *const area = rx.reserve(notifier, n);
    if (!area)
        return;
    qint64 const count = serialPort.read(reinterpret_cast<char *>(area), static_cast<qint64>(n));
    if (count < 0) {
        qDebug() << "No data read";
        notifier.notify(tvsw::tessal::notification::CATEGORY_ENDPOINT,
                        tvsw::tessal::notification::ENDPOINT_IO_FAILED);
        serialPort.close();
        return;
    }
    rx.commit(notifier, static_cast<size_t>(count));
}

} // namespace fwup

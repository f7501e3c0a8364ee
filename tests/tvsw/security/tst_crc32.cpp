#include "tvsw/security/crc32.h"

#include <QRandomGenerator>
#include <QtTest>

#include <vector>

namespace {

// The CRC one bit at a time, as the format defines it.
uint32_t bitwise_crc(uint8_t const *data, int length, uint32_t start)
{
    uint32_t crc = start;
    for (int i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

} // namespace

class TestCrc32 : public QObject
{
    Q_OBJECT

private slots:
    // Every length and alignment around the 8- and 16-byte steps and the 64-byte threshold of the
    // wide path, and a long run, against the bitwise form.
    void matchesTheBitwiseDefinition_data()
    {
        QTest::addColumn<uint>("start");
        QTest::newRow("start 0") << 0u;
        QTest::newRow("start all ones") << 0xFFFFFFFFu;
        QTest::newRow("start pattern") << 0x5A5AC3C3u;
    }
    void matchesTheBitwiseDefinition()
    {
        QFETCH(uint, start);
        std::vector<uint8_t> data(70000);
        QRandomGenerator random(start ^ 0x1234u);
        for (uint8_t &byte : data)
            byte = uint8_t(random.bounded(256));
        for (int offset = 0; offset < 16; ++offset) {
            for (int length = 0; length <= 200; ++length)
                QCOMPARE(CRYcrc32_CalcCrc32(data.data() + offset, length, start),
                         bitwise_crc(data.data() + offset, length, start));
        }
        int const longLength = int(data.size()) - 3;
        QCOMPARE(CRYcrc32_CalcCrc32(data.data() + 3, longLength, start), bitwise_crc(data.data() + 3, longLength, start));
    }
};

QTEST_APPLESS_MAIN(TestCrc32)
#include "tst_crc32.moc"

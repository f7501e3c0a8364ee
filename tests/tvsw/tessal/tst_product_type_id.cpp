/*
 * Checks the text that product_type_id_name gives for numeric product ids, with and without a
 * product behind them. A table of id and text pairs feeds one test, and a sweep over 0 to 135
 * settles which ids in that range must give the fallback text.
 */
#include "tvsw/tessal/product_type_id.h"

#include <QtTest>

using tvsw::tessal::ProductTypeId;
using tvsw::tessal::product_type_id_name;

class TestProductTypeId : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
    void unassignedIdsBelow136AreInvalid();
};

void TestProductTypeId::names_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");

    QTest::newRow("0") << 0 << "Reserved";
    QTest::newRow("1") << 1 << "NRX 4500";
    QTest::newRow("29") << 29 << "DF12 (Non-DFU Mode)";
    QTest::newRow("35") << 35 << "Tarnwick Control Box";
    QTest::newRow("36") << 36 << "Tarnwick Bootloader";
    QTest::newRow("93") << 93 << "Dentrel Metal Detector";
    QTest::newRow("121") << 121 << "Pel Pod Diagnostic";
    QTest::newRow("134") << 134 << "Merrow Metal Detector Bootloader";
    // Both spaces before the 2 belong to the expected text, as the comparison is exact.
    QTest::newRow("135") << 135 << "CSR8670 Bluetooth Module Mk  2";
    // 136 is the first id above the assigned range, 65535 the largest 16-bit value.
    QTest::newRow("136") << 136 << "Invalid Product Type Id";
    QTest::newRow("65535") << 65535 << "Invalid Product Type Id";
}

void TestProductTypeId::names()
{
    QFETCH(int, id);
    QFETCH(QString, name);
    QCOMPARE(QString::fromLatin1(product_type_id_name(static_cast<ProductTypeId>(id))), name);
}

void TestProductTypeId::unassignedIdsBelow136AreInvalid()
{
    const QList<int> unassigned{30, 33, 34, 42, 45, 51, 53, 54, 55, 94, 120};
    for (int id = 0; id < 136; ++id) {
        const QString name = QString::fromLatin1(product_type_id_name(static_cast<ProductTypeId>(id)));
        // Comparing two booleans checks both directions, so naming an id from the list also means
        // taking it off the list.
        QCOMPARE(name == QLatin1String("Invalid Product Type Id"), unassigned.contains(id));
    }
    QCOMPARE(static_cast<int>(ProductTypeId::TARNWICK_CONTROL_BOX), 35);
    QCOMPARE(static_cast<int>(ProductTypeId::TARNWICK_BOOTLOADER), 36);
}

QTEST_APPLESS_MAIN(TestProductTypeId)
#include "tst_product_type_id.moc"

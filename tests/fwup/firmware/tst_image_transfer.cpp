// The image transfer on its own, driven as the updater drives it: its file-put replies matched by the
// device kit on a test clock, with the copy window the transfer asks for.
#include "fwup/firmware/image_transfer.h"
#include "fwup/firmware/tessal_kbu_detector_updater.h"

#include "tests/support/test_clock.h"

#include <QtTest>

using fwup::ImageTransfer;
using S = fwup::KbuUpdateStates;
using Mode = tvsw::tessal::control::Mode;
using Step = ImageTransfer::Step;

namespace {

using Command = ImageTransfer::FilePutLpdCommand;

// The updater's transfer states under the kit's matching, and a unit that writes what it is sent.
struct Rig
{
    explicit Rig(int size)
    {
        for (int i = 0; i < size; ++i)
            image.append(char(i * 7 + i / 251));
        received = QByteArray(size, '\0');
        machine.declare(Command::COMMAND_ID, fwup::AnswerMatch::OFFSET, fwup::OnRefusal::SEND_AGAIN,
                        ImageTransfer::COPY_QUIET_MS);
        transfer.setImage(image);
        transfer.clear();
        machine.start(S::ISSUE_GET_FILE_PUT_LPD);
        machine.await(S::WAITING_INF_GET_FILE_PUT_LPD, Command::COMMAND_ID, 5000);
    }

    // The unit's reply naming `offset`; what the transfer made of it, when the kit took it as the answer.
    std::optional<Step> reply(uint32_t offset)
    {
        Command answer(Mode::INF);
        answer.offset = offset;
        if (machine.take(answer, quint64(offset)) != fwup::ReplyRole::ANSWER)
            return std::nullopt;
        return taken(offset);
    }

    std::optional<Step> held()
    {
        if (!machine.takeHeldAnswer())
            return std::nullopt;
        return taken(uint32_t(transfer.offset()));
    }

    Step taken(uint32_t offset)
    {
        Step const step = transfer.take(offset, machine.awaitedIn() == S::WAITING_INF_GET_FILE_PUT_LPD);
        if (step == Step::CHUNK || step == Step::ASKED_AGAIN)
            percents << transfer.percent();
        return step;
    }

    // The next chunk out, as the updater sends it; false when the transfer makes no headway.
    bool send()
    {
        if (!transfer.makesHeadway())
            return false;
        machine.moveTo(S::ISSUE_SET_FILE_PUT_LPD);
        qint64 const offset = transfer.offset();
        std::unique_ptr<Command> const chunk = transfer.nextChunk();
        [&] {
            QCOMPARE(chunk->fileId, ImageTransfer::IMAGE_FILE_ID);
            QCOMPARE(qint64(chunk->offset), offset);
        }();
        sent << offset;
        received.replace(int(offset), int(chunk->data.size()),
                         QByteArray(reinterpret_cast<char const *>(chunk->data.data()), int(chunk->data.size())));
        machine.await(S::WAITING_INF_SET_FILE_PUT_LPD, Command::COMMAND_ID, 5000, quint64(offset));
        return true;
    }

    TestClock clock;
    ImageTransfer transfer{clock.function()};
    fwup::DeviceStateMachine<S> machine{clock.function(), {}};
    QByteArray image;
    QByteArray received;
    QList<qint64> sent;
    QList<int> percents;
};

template <typename T>
QList<T> repeat(T value, int times)
{
    QList<T> list;
    for (int i = 0; i < times; ++i)
        list << value;
    return list;
}

} // namespace

class TestImageTransfer : public QObject
{
    Q_OBJECT

private slots:
    void transfer_data();
    void transfer();
};

// script: what the unit does with each chunk in turn, the last letter for the rest: 'a' answers with
// where the next chunk starts; 'r' asks for it again (names its own offset and nothing else for the
// quiet); 'c' first repeats the answer the chunk was sent for, just short of the quiet, then answers.
void TestImageTransfer::transfer_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<qint64>>("sent");
    QTest::addColumn<QList<int>>("percents");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("progress");

    QString const whole = QStringLiteral("the whole image (2500 bytes) had been written");
    QTest::newRow("in order") << 2500 << "a" << QList<qint64>{0, 1024, 2048} << QList<int>{0, 40, 81} << QString()
                              << whole;
    QTest::newRow("asked again") << 2500 << "ara" << QList<qint64>{0, 1024, 1024, 2048} << QList<int>{0, 40, 40, 81}
                                 << QString() << whole;
    QTest::newRow("a copy passed over") << 2500 << "aca" << QList<qint64>{0, 1024, 2048} << QList<int>{0, 40, 81}
                                        << QString() << whole;
    // The allowance: 64 writes, and one more for each chunk back to the furthest offset.
    QTest::newRow("no headway") << 2500 << "ar" << QList<qint64>{0} + repeat(qint64(1024), 65)
                                << QList<int>{0} + repeat(40, 66)
                                << "Firmware transfer makes no headway: 65 chunks written without the detector "
                                   "reporting an offset beyond 1024 - it asked for the chunk at offset 1024 again "
                                   "65 times in a row"
                                << "1024 of 2500 bytes of the image (40%) had been written, in 1 chunks - it asked "
                                   "for the chunk at offset 1024 again 65 times in a row";
    QTest::newRow("nothing taken") << 2500 << "r" << repeat(qint64(0), 64) << repeat(0, 65)
                                   << "Firmware transfer makes no headway: 64 chunks written without the detector "
                                      "reporting an offset beyond 0 - it asked for the chunk at offset 0 again 64 "
                                      "times in a row"
                                   << "none of the 2500 bytes of the image had been written; the detector took none "
                                      "of the 64 chunks sent - it asked for the chunk at offset 0 again 64 times in "
                                      "a row";
}

void TestImageTransfer::transfer()
{
    QFETCH(int, size);
    QFETCH(QString, script);
    QFETCH(QList<qint64>, sent);
    QFETCH(QList<int>, percents);
    QFETCH(QString, warning);
    QFETCH(QString, progress);

    Rig rig(size);
    QCOMPARE(rig.transfer.progressText(), QStringLiteral("no part of the image had been written yet"));
    std::optional<Step> step = rig.reply(0);
    QCOMPARE(step, std::optional<Step>(Step::CHUNK));
    QString noHeadway;
    for (int chunk = 0; step != Step::WRITTEN && chunk < 200; ++chunk) {
        if (!rig.send()) {
            noHeadway = rig.transfer.noHeadwayText();
            break;
        }
        qint64 const offset = rig.sent.last();
        uint32_t const next = uint32_t(qMin<qint64>(offset + ImageTransfer::CHUNK_SIZE, size));
        switch (script.at(qMin(chunk, script.size() - 1)).toLatin1()) {
        case 'a':
            step = rig.reply(next);
            break;
        case 'r':
            QVERIFY(!rig.reply(uint32_t(offset)));
            rig.clock.advance(ImageTransfer::COPY_QUIET_MS - 1);
            QVERIFY(!rig.held());
            rig.clock.advance(1);
            step = rig.held();
            QCOMPARE(step, std::optional<Step>(Step::ASKED_AGAIN));
            break;
        case 'c':
            QVERIFY(!rig.reply(uint32_t(offset)));
            rig.clock.advance(ImageTransfer::COPY_QUIET_MS - 1);
            step = rig.reply(next);
            QVERIFY(rig.machine.passedOverCopy());
            break;
        }
        QVERIFY(step);
    }

    QCOMPARE(rig.sent, sent);
    QCOMPARE(rig.percents, percents);
    QCOMPARE(noHeadway, warning);
    QCOMPARE(rig.transfer.written(), warning.isEmpty());
    if (rig.transfer.written())
        QCOMPARE(rig.received, rig.image);
    QCOMPARE(rig.transfer.progressText(), progress);
}

QTEST_GUILESS_MAIN(TestImageTransfer)
#include "tst_image_transfer.moc"

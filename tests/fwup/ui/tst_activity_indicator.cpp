/*
 * Tests the busy indicator by comparing the pixmap in its label with the three frame images in the
 * resources. Most checks send timer events by hand, so the frames advance without waiting; the
 * last one leaves the indicator to its own timer.
 */
#include "fwup/ui/activity_indicator.h"

#include "tests/support/hang_guard.h"

#include <QApplication>
#include <QLabel>
#include <QPixmapCache>
#include <QTimerEvent>
#include <QtTest>

namespace {

QLabel *frame_label(fwup::ActivityIndicator &indicator)
{
    return indicator.findChild<QLabel *>("label");
}

// 1 to 3 for the busy frame the indicator shows, 0 for anything else.
int frame_shown(fwup::ActivityIndicator &indicator)
{
    // Compares pixels, with both sides in one format, since images of different formats can count
    // as unequal even when they look the same.
    QPixmap const shown = frame_label(indicator)->pixmap(Qt::ReturnByValue);
    if (shown.isNull())
        return 0;
    QImage const image = shown.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int frame = 1; frame <= 3; ++frame) {
        if (image == QImage(QString(":/busy-%1.png").arg(frame)).convertToFormat(QImage::Format_ARGB32_Premultiplied))
            return frame;
    }
    return 0;
}

void tick(fwup::ActivityIndicator &indicator)
{
    // Delivered directly, without the event loop, so the indicator's own timer cannot add a step
    // in between. The id 0 belongs to no running timer.
    QTimerEvent event(0);
    QCoreApplication::sendEvent(&indicator, &event);
}

} // namespace

class TestActivityIndicator : public QObject
{
    Q_OBJECT

private slots:
    void framesFollowOneAnotherFromTheFirst()
    {
        fwup::ActivityIndicator indicator(nullptr);
        QCOMPARE(indicator.objectName(), QString("ActivityIndicator"));
        QCOMPARE(frame_label(indicator)->text(), QString());
        QCOMPARE(frame_label(indicator)->alignment(), Qt::AlignCenter);
        QCOMPARE(frame_shown(indicator), 1);
        QList<int> shown;
        for (int i = 0; i < 7; ++i) {
            tick(indicator);
            shown << frame_shown(indicator);
        }
        // The first tick shows frame 1 again, which was there from the start; only the second
        // moves on to 2.
        QCOMPARE(shown, QList<int>({1, 2, 3, 1, 2, 3, 1}));
    }

    void framesAreLoadedOnceForEveryIndicator()
    {
        fwup::ActivityIndicator first(nullptr);
        QList<qint64> firstKeys;
        for (int i = 0; i < 3; ++i) {
            tick(first);
            // Copies of one pixmap share its cache key, so equal keys mean the same loaded image
            // and not merely equal pixels.
            firstKeys << frame_label(first)->pixmap(Qt::ReturnByValue).cacheKey();
        }
        // Without the toolkit's own pixmap cache, a frame loaded again would be a new pixmap.
        QPixmapCache::clear();
        fwup::ActivityIndicator second(nullptr);
        QList<qint64> secondKeys;
        QList<qint64> firstAgain;
        for (int i = 0; i < 3; ++i) {
            tick(second);
            secondKeys << frame_label(second)->pixmap(Qt::ReturnByValue).cacheKey();
            // Three ticks brought the first indicator to frame 3, so it starts again at 1 here, in
            // step with the second.
            tick(first);
            firstAgain << frame_label(first)->pixmap(Qt::ReturnByValue).cacheKey();
        }
        QCOMPARE(secondKeys, firstKeys);
        QCOMPARE(firstAgain, firstKeys);
    }

    void itsOwnTimerMovesItOnWhileHidden()
    {
        fwup::ActivityIndicator indicator(nullptr);
        QVERIFY(!indicator.isVisible());
        // Waits for frame 2 because frame 1 is shown before any tick and would prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(frame_shown(indicator), 2, kHangGuardMs);
    }
};

QTEST_MAIN(TestActivityIndicator)
#include "tst_activity_indicator.moc"

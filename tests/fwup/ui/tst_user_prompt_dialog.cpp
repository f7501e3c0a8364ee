/*
 * Takes the prompt dialog through one use without a parent window: its fixed size and texts are
 * checked, a prompt is set before it is shown, the button's colour is read from a grab, and a
 * click on OK has to hide it.
 */
#include "fwup/ui/user_prompt_dialog.h"

#include "tests/support/hang_guard.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

class TestUserPromptDialog : public QObject
{
    Q_OBJECT

private slots:
    void showsItsTextAndClosesOnOk()
    {
        fwup::UserPromptDialog dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QString("Action Required"));
        QCOMPARE(dialog.minimumSize(), QSize(250, 180));
        QCOMPARE(dialog.maximumSize(), QSize(250, 180));
        auto *label = dialog.findChild<QLabel *>("userPromptLabel");
        auto *ok = dialog.findChild<QPushButton *>("userPromptDialogOkBtn");
        QVERIFY(label && ok);
        QCOMPARE(ok->text(), QString("OK"));

        dialog.setPromptText("Turn the detector on, then press OK.");
        QCOMPARE(label->text(), QString("Turn the detector on, then press OK."));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, kHangGuardMs));
        // The grey of the button comes from the dialog's own style sheet.
        QImage const picture = dialog.grab().toImage();
        // The point lies 4 pixels in from the button's left edge at half its height, beside the
        // centred text and not on a letter.
        QCOMPARE(picture.pixelColor(ok->mapTo(&dialog, QPoint(4, ok->height() / 2))), QColor(100, 100, 100));

        QTest::mouseClick(ok, Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(TestUserPromptDialog)
#include "tst_user_prompt_dialog.moc"

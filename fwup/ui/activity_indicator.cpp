#include "fwup/ui/activity_indicator.h"

#include "ui_activity_indicator.h"

#include <QPixmap>

namespace fwup {

namespace {

// Loaded on first use and shared by every indicator for the rest of the run.
QPixmap const &busy_frame(int index)
{
    static QPixmap frames[3];
    static bool loaded[3] = {false, false, false};
    if (!loaded[index]) {
        frames[index] = QPixmap(QString(":/busy-%1.png").arg(index + 1));
        loaded[index] = true;
    }
    return frames[index];
}

} // namespace

ActivityIndicator::ActivityIndicator(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ActivityIndicator)
{
    ui->setupUi(this);
    startTimer(400, Qt::CoarseTimer);
}

ActivityIndicator::~ActivityIndicator()
{
    delete ui;
}

void ActivityIndicator::timerEvent(QTimerEvent *)
{
    frame = (frame + 1) % 3;
    ui->label->setPixmap(busy_frame(frame));
}

} // namespace fwup

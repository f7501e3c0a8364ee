#pragma once

#include <QWidget>

namespace Ui {
class ActivityIndicator;
}

namespace fwup {

// A busy animation of three frames, one every 400 ms for the widget's whole life.
class ActivityIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit ActivityIndicator(QWidget *parent);
    ~ActivityIndicator() override;

protected:
    // Any timer event of the widget shows the next frame.
    void timerEvent(QTimerEvent *event) override;

private:
    Ui::ActivityIndicator *ui;
    int frame = -1;
};

} // namespace fwup

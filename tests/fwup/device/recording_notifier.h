#pragma once

#include "tvsw/tessal/notifier.h"

#include <QPair>
#include <QVector>

// Keeps every notification the stack raises, so that a test can see the endpoint's error reports.
class RecordingNotifier : public tvsw::tessal::Notifier
{
public:
    void notify(unsigned category, unsigned code) override { events << qMakePair(category, code); }
    void notify(unsigned category, unsigned code, unsigned) override
    {
        events << qMakePair(category, code);
    }
    bool has(unsigned category, unsigned code) const
    {
        return events.contains(qMakePair(category, code));
    }

    QVector<QPair<unsigned, unsigned>> events;
};

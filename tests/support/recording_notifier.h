#pragma once

#include "tvsw/tessal/notifier.h"

#include <QPair>
#include <QStringList>
#include <QVector>

// Keeps every notification the device stack raises, in order, as "category,code" or
// "category,code,value", so that a test can see what a codec, buffer or endpoint reported.
class RecordingNotifier : public tvsw::tessal::Notifier
{
public:
    void notify(unsigned category, unsigned code) override
    {
        events << QStringLiteral("%1,%2").arg(category).arg(code);
    }
    void notify(unsigned category, unsigned code, unsigned value) override
    {
        events << QStringLiteral("%1,%2,%3").arg(category).arg(code).arg(value);
    }

    // The category and code of each notification, in order, whatever value came with it.
    QVector<QPair<unsigned, unsigned>> codes() const
    {
        QVector<QPair<unsigned, unsigned>> out;
        for (QString const &event : events)
            out << qMakePair(event.section(',', 0, 0).toUInt(), event.section(',', 1, 1).toUInt());
        return out;
    }
    bool has(unsigned category, unsigned code) const { return codes().contains(qMakePair(category, code)); }

    QStringList events;
};

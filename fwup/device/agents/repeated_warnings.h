#pragma once

#include <QHash>
#include <QString>

namespace fwup {

// The detector search asks the same unit again on every poll, and a unit that cannot be identified
// would have its warning written several times a second for as long as it stays plugged in. A
// warning given through warn() while a Pass for a location is open is written only when the
// previous pass for that location did not already write it: once for a location, and again only
// when what is said changes. A failure that may pass by itself (a unit that does not answer yet,
// while it starts) is given through warnIfRepeated(): written once the next pass for the location
// gives it again, so a unit that answers the next time leaves no warning behind. A pass that gives
// no warning lets the location be forgotten. GUI thread only.
class RepeatedWarnings
{
public:
    // One go at a location (one identification); passes nest, the innermost one counts.
    class Pass
    {
    public:
        Pass(RepeatedWarnings &memory, QString const &location);
        ~Pass();
        Pass(Pass const &) = delete;
        Pass &operator=(Pass const &) = delete;

    private:
        friend class RepeatedWarnings;
        // Each warning of a pass, and whether it has been written.
        using Given = QHash<QString, bool>;

        void give(QString const &text, bool onlyIfRepeated);

        RepeatedWarnings &m_memory;
        QString m_location;
        Given m_previous;
        Given m_given;
        Pass *m_outer;
    };

    // Written as qWarning() writes it, unless the open pass's location had it written last time.
    static void warn(QString const &text);
    // The same, but written only when the open pass's location gave it last time too (at once when
    // no pass is open).
    static void warnIfRepeated(QString const &text);

private:
    QHash<QString, Pass::Given> m_lastWarnings;
    static Pass *s_current;
};

} // namespace fwup

#pragma once

#include <QHash>
#include <QString>

namespace fwup {

// Keeps the search, which asks the same unit on every poll, from writing a unit's warning several
// times a second: once for a location, again only when what is said changes. GUI thread only.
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

#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace fwup {

// The detector search asks the same unit again on every poll, and a unit that cannot be identified
// would have its warning written several times a second for as long as it stays plugged in. A
// warning given through warn() while a Pass for a location is open is written only when the
// previous pass for that location did not already give it: once for a location, and again only
// when what is said changes. A pass that gives no warning lets the location be forgotten.
// GUI thread only.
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
        RepeatedWarnings &m_memory;
        QString m_location;
        QStringList m_previous;
        QStringList m_given;
        Pass *m_outer;
    };

    // Written as qWarning() writes it, unless the open pass's location had it last time.
    static void warn(QString const &text);

private:
    QHash<QString, QStringList> m_lastWarnings;
    static Pass *s_current;
};

} // namespace fwup

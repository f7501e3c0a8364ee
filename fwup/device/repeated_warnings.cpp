/*
 * Holds back warnings that a location already gave in its previous pass. A Pass copies the
 * location's earlier list when it opens, and its own list replaces that one when it closes.
 * s_current and m_outer chain nested passes.
 */
#include "fwup/device/repeated_warnings.h"

#include <QDebug>

namespace fwup {

RepeatedWarnings::Pass *RepeatedWarnings::s_current = nullptr;

RepeatedWarnings::Pass::Pass(RepeatedWarnings &memory, QString const &location)
    : m_memory(memory)
    , m_location(location)
    , m_previous(memory.m_lastWarnings.value(location))
    , m_outer(s_current)
{
    s_current = this;
}

RepeatedWarnings::Pass::~Pass()
{
    s_current = m_outer;
    if (m_given.isEmpty())
        m_memory.m_lastWarnings.remove(m_location);
    else
        m_memory.m_lastWarnings.insert(m_location, m_given);
}

void RepeatedWarnings::warn(QString const &text)
{
    Pass *const pass = s_current;
    if (pass) {
        // Noted even when not written, so that the next pass still knows it.
        pass->m_given.append(text);
        if (pass->m_previous.contains(text))
            return;
    }
    qWarning().noquote() << text;
}

} // namespace fwup

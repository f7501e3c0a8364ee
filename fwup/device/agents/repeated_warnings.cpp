/*
 * Drops repeats of a warning between successive passes over one location. A pass copies the
 * location's earlier warnings when it opens, gathers its own through the static calls, and
 * replaces the stored set when it closes, so a warning left out of one pass counts as new in the
 * next.
 */
#include "fwup/device/agents/repeated_warnings.h"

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

void RepeatedWarnings::Pass::give(QString const &text, bool onlyIfRepeated)
{
    if (m_given.value(text))
        return;
    auto const previous = m_previous.constFind(text);
    bool const givenBefore = previous != m_previous.cend();
    bool const writtenBefore = givenBefore && *previous;
    // With onlyIfRepeated, the first pass stores false and stays silent, the second finds that
    // entry, writes and stores true, and the third is silent again.
    bool const write = !writtenBefore && (givenBefore || !onlyIfRepeated);
    m_given.insert(text, writtenBefore || write);
    if (write)
        qWarning().noquote() << text;
}

void RepeatedWarnings::warn(QString const &text)
{
    if (s_current)
        s_current->give(text, false);
    else
        qWarning().noquote() << text;
}

void RepeatedWarnings::warnIfRepeated(QString const &text)
{
    if (s_current)
        s_current->give(text, true);
    else
        qWarning().noquote() << text;
}

} // namespace fwup

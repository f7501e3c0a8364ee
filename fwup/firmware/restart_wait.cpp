/*
 * Times the wait for a unit that was reset into its other mode, from the reset to the first
 * product type it reports that settles the matter. restarted() stamps the clock, takeLook() paces
 * the looks at the bus, and lookAgainWithinWindow() and endIfBack() measure each result against
 * the stamp. A negative stamp means that no wait is running, so both of them then answer at once
 * without asking for another look.
 */
#include "fwup/firmware/restart_wait.h"

#include "tvsw/tessal/device_mode.h"

#include <QDebug>
#include <QLatin1String>
#include <QString>

namespace fwup {

RestartWait::RestartWait(DeviceClock clock, tvsw::tessal::ProductTypeId bootloaderProductType,
                         tvsw::tessal::ProductTypeId applicationProductType)
    : m_clock(clock_or_steady(std::move(clock)))
    , m_bootloaderProductType(bootloaderProductType)
    , m_applicationProductType(applicationProductType)
{
}

void RestartWait::clear()
{
    m_mode = Mode::NONE;
    m_restartedAtMs = -1;
    m_lookingAgain = false;
    m_refusal.reset();
}

void RestartWait::restarted(Mode mode, std::optional<uint8_t> refusal)
{
    m_mode = mode;
    m_restartedAtMs = m_clock();
    m_lookingAgain = false;
    m_refusal = refusal;
}

std::optional<qint64> RestartWait::nextLookAt() const
{
    if (!m_lookingAgain)
        return std::nullopt;
    return m_lastLookAtMs + LOOK_AGAIN_MS;
}

bool RestartWait::takeLook()
{
    // After a look at 5000 ms the next one is taken from 5200 ms on. The first look is never held
    // back, because m_lookingAgain is still false then.
    if (m_lookingAgain && m_clock() - m_lastLookAtMs < LOOK_AGAIN_MS)
        return false;
    m_lastLookAtMs = m_clock();
    return true;
}

bool RestartWait::lookAgainWithinWindow()
{
    // With a restart at 1000 ms the search goes on up to 10999 ms and ends at 11000 ms.
    if (m_restartedAtMs < 0 || m_clock() - m_restartedAtMs >= WINDOW_MS) {
        end();
        return false;
    }
    if (!m_lookingAgain)
        qDebug() << "No detector back from its restart yet, looking again for up to" << WINDOW_MS << "ms after it";
    m_lookingAgain = true;
    return true;
}

bool RestartWait::inModeResetOutOf(tvsw::tessal::ProductTypeId reported) const
{
    // With Mode::NONE, or a type that is neither of the two, both sides are false, so endIfBack()
    // ends the wait for such a report.
    return (m_mode == Mode::BOOTLOADER && reported == m_applicationProductType)
           || (m_mode == Mode::APPLICATION && reported == m_bootloaderProductType);
}

bool RestartWait::endIfBack(tvsw::tessal::ProductTypeId reported)
{
    if (m_restartedAtMs < 0)
        return true;
    if (!inModeResetOutOf(reported)) {
        m_restartedAtMs = -1;
        return true;
    }
    bool const application = reported == m_applicationProductType;
    using tvsw::tessal::DeviceMode;
    DeviceMode const running = application ? DeviceMode::APPLICATION : DeviceMode::BOOTLOADER;
    DeviceMode const resetInto = application ? DeviceMode::BOOTLOADER : DeviceMode::APPLICATION;
    char const *const found = tvsw::tessal::device_mode_name(running);
    char const *const wanted = tvsw::tessal::device_mode_name(resetInto);
    if (m_clock() - m_restartedAtMs < WINDOW_MS) {
        qDebug() << "Detector found running its" << found << "after the reset into its" << wanted
                 << "- not restarted yet, looking again";
        m_lookingAgain = true;
        return false;
    }
    if (m_refusal)
        qWarning() << qPrintable(QStringLiteral("Detector refused the reset into its %1 (ERR status %2) and still runs its "
                                                "%3 %4 ms later")
                                     .arg(QLatin1String(wanted))
                                     .arg(int(*m_refusal))
                                     .arg(QLatin1String(found))
                                     .arg(WINDOW_MS));
    else
        qWarning() << "Detector found running its" << found << "more than" << WINDOW_MS << "ms after the reset into its"
                   << wanted;
    m_restartedAtMs = -1;
    return true;
}

void RestartWait::end()
{
    // m_mode stays as it is, so lastRestartInto() still names the last restart after the wait is
    // over.
    m_restartedAtMs = -1;
    m_lookingAgain = false;
}

} // namespace fwup

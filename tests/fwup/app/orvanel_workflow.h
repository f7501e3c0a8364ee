#pragma once

// The update workflow as the program assembles it: the Orvanel family registered as main registers
// it, a catalogue in a temporary folder, given the registered parsers as the program gives them, holding
// packages written by the package builder and added through those parsers, and the state machine ticked every 100 ms as the main window ticks
// it. The device side is the test's.

#include "tests/support/message_capture.h"
#include "tests/support/orvanel_family.h"
#include "tests/support/plugin_registries.h"

#include "fwup/app/firmware_update_state_machine.h"
#include "fwup/firmware/filesystem_firmware_catalog.h"
#include "fwup/firmware/firmware_file_parser.h"

#include "tools/package-builder/package_builder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

namespace workflow_test {

using Machine = fwup::FirmwareUpdateStateMachine;
using State = Machine::State;
using Image = std::vector<uint8_t>;

// An image the simulated boot loader takes.
inline Image sim_image(fwup::Version version, uint32_t size)
{
    return package_builder::sim_image(version.major, version.minor, version.patch, 0, size);
}

inline QString transition(unsigned int from, unsigned int to, bool ok, QString const &reason)
{
    return QStringLiteral("%1 -> %2 %3 \"%4\"")
        .arg(Machine::stateToString(State(from)), Machine::stateToString(State(to)),
             ok ? QStringLiteral("ok") : QStringLiteral("error"), reason);
}

inline QString ok(State from, State to)
{
    return transition(from, to, true, QString());
}

// From `from` to the installation on the road without a download: the search, the no-op remote
// search, the choice and the extraction.
inline QStringList road_to_installation(State from)
{
    return {ok(from, Machine::SEARCHING_FOR_DETECTOR),
            ok(Machine::SEARCHING_FOR_DETECTOR, Machine::SEARCHING_FOR_UPDATES),
            ok(Machine::SEARCHING_FOR_UPDATES, Machine::AWAIT_FIRMWARE_SELECTION),
            ok(Machine::AWAIT_FIRMWARE_SELECTION, Machine::EXTRACTING_FIRMWARE),
            ok(Machine::EXTRACTING_FIRMWARE, Machine::INSTALLING_FIRMWARE)};
}

// The machine on a catalogue in `catalogDirectory`, its transitions noted as "FROM -> TO ok|error
// \"reason\"", and the window's poll timer.
class Workflow
{
public:
    explicit Workflow(QDir const &catalogDirectory, Machine::Clock clock = Machine::Clock())
        : catalog(catalogDirectory)
        , machine(catalog, nullptr, std::move(clock))
    {
        catalog.offerUnlistedCopies(fwup::global_firmware_file_parser_registry());
        QObject::connect(&machine, &Machine::stateStepOk, &machine, [this](unsigned int from) { step(from, true); });
        QObject::connect(&machine, &Machine::stateStepError, &machine,
                         [this](unsigned int from) { step(from, false); });
        QObject::connect(&machine, &Machine::stateEntered, &machine, [this](unsigned int to, QString const &reason) {
            transitions << transition(m_from, to, m_ok, reason);
        });
        ticker.setInterval(100);
        QObject::connect(&ticker, &QTimer::timeout, &machine, &Machine::poll);
    }

    // Through every registered parser, as the program adds a built-in or dropped package.
    bool addPackage(QString const &path)
    {
        QVector<fwup::FirmwareInfo> records;
        for (auto const &parser : fwup::global_firmware_file_parser_registry())
            records += parser->parseFile(path);
        return !records.isEmpty() && catalog.addFirmwarePackage(records);
    }

    // The window's start: the search begins and the poll timer runs.
    void start()
    {
        machine.initiateUpdateProcess();
        ticker.start();
    }

    // Runs the event loop until the machine is in `wanted` or rests in a state that only the user
    // or a plug-in leaves. eachPass runs between passes of the loop.
    bool runUntil(State wanted, int realLimitMs = 120000, std::function<void()> const &eachPass = {})
    {
        QElapsedTimer real;
        real.start();
        while (!settled(wanted)) {
            if (real.elapsed() > realLimitMs)
                return false;
            QTest::qWait(5);
            if (eachPass)
                eachPass();
        }
        return machine.currentState() == wanted;
    }

    // What a failed comparison shows.
    QString story() const
    {
        return "transitions:\n" + transitions.join('\n') + "\nwarnings:\n" + log.linesOf(QtWarningMsg).join('\n');
    }

    MessageCapture log;
    fwup::FilesystemFirmwareCatalog catalog;
    Machine machine;
    QTimer ticker;
    QStringList transitions;

private:
    bool settled(State wanted) const
    {
        State const now = machine.currentState();
        return now == wanted || now == Machine::NO_UPDATES_AVAILABLE || now == Machine::AWAIT_FIRMWARE_SELECTION
               || now == Machine::SUCCEEDED || now == Machine::FAILED;
    }

    void step(unsigned int from, bool ok)
    {
        m_from = from;
        m_ok = ok;
    }

    unsigned int m_from = 0;
    bool m_ok = false;
};

} // namespace workflow_test

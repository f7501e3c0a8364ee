/*
 * Drives the firmware update state machine through chosen situations and records how it answers. A
 * test sets the scene with scripted units, local packages on disk and remote offers, then starts
 * the machine and steps it by poll(), or lets reach() do both. The machine's signals come back as
 * text lines in `transitions` and as states in `changes`, while its log output gathers in
 * `messages`. Packages are JSON that one function writes and another parses, so the real catalogue
 * works on files whose content the test decides. The plug-in registries are global and shared by
 * the whole process.
 */
#pragma once

// One update state machine on a real catalogue in a temporary folder, with scripted plug-ins of
// every kind in the real registries and a clock the test moves by hand.

#include "fwup/app/firmware_update_state_machine.h"
#include "fwup/device/device_registries.h"
#include "fwup/firmware/filesystem_firmware_catalog.h"
#include "fwup/firmware/firmware_registries.h"
#include "tests/support/scripted_plugins.h"
#include "tests/support/message_capture.h"
#include "tests/support/plugin_registries.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using State = fwup::FirmwareUpdateStateMachine::State;
using fwup::FirmwareUpdateStateMachine;

inline QString const s_location = QStringLiteral("HID::0xf055::0x0001::/dev/hidraw1");
inline QString const s_otherLocation = QStringLiteral("HID::0xf055::0x0001::/dev/hidraw2");

// The hardware numbers 3, 2 and 1 are those parsePackage() yields for a plain package(), and
// version 1.0.0 lies below the 2.0.0 and 3.0.0 that reach() offers. Change them together.
inline fwup::DetectorIdentity unit(fwup::DetectorType type = fwup::KRV3030,
                                   QString const &serial = QStringLiteral("000102030405060708090a0b0c0d0e0f"))
{
    fwup::DetectorIdentity identity;
    identity.detectorType = type;
    identity.hardwareVersion = 3;
    identity.podHardwareVersion = 2;
    identity.gprHardwareVersion = 1;
    identity.softwareVersion = version(1, 0, 0);
    identity.serialNumber = serial;
    identity.name = fwup::detector_type_display_name(type);
    return identity;
}

// A test package is a small JSON text naming what it holds; the rig's parser reads it back.
inline QByteArray package(fwup::DetectorType type, fwup::Version detector, fwup::Version pod = {},
                          fwup::Version gpr = {}, int hardware = 3, QString const &salt = QString())
{
    // The salt is never read back: it only makes the bytes of two packages differ when their
    // versions are the same. Pod and GPR hardware are left out here, so the parser falls back on
    // its defaults.
    QJsonObject object;
    object.insert("type", int(type));
    object.insert("detector", fwup::version_to_string(detector));
    object.insert("pod", fwup::version_to_string(pod));
    object.insert("gpr", fwup::version_to_string(gpr));
    object.insert("hardware", hardware);
    object.insert("salt", salt);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QVector<fwup::FirmwareInfo> parsePackage(QString const &path)
{
    // Text that is no JSON object gives an empty object, which lacks "detector" and so yields an
    // empty list, not an error.
    QJsonObject const object = QJsonDocument::fromJson(read_file(path)).object();
    if (!object.contains("detector"))
        return {};
    fwup::FirmwareInfo info;
    info.filePath = path;
    info.detectorType = fwup::DetectorType(object.value("type").toInt());
    info.detectorVersion = fwup::version_from_string(object.value("detector").toString());
    info.podVersion = fwup::version_from_string(object.value("pod").toString());
    info.gprVersion = fwup::version_from_string(object.value("gpr").toString());
    info.hardwareVersion = quint8(object.value("hardware").toInt());
    info.podHardwareVersion = quint8(object.value("podHardware").toInt(2));
    info.gprHardwareVersion = quint8(object.value("gprHardware").toInt(1));
    info.internalPath = QStringLiteral("/block");
    return {info};
}

inline QString transition(State from, State to, bool ok, QString const &reason = QString())
{
    // All four texts go into one arg() call, so a "%1" inside the reason is not replaced in turn.
    // A successful step without a reason ends in: ok "".
    return QStringLiteral("%1 -> %2 %3 \"%4\"")
        .arg(FirmwareUpdateStateMachine::stateToString(from), FirmwareUpdateStateMachine::stateToString(to),
             ok ? QStringLiteral("ok") : QStringLiteral("error"), reason);
}

// Only one rig may live at a time, since building or destroying one empties the global registries
// that another would still be using.
class Rig
{
public:
    // `prepareCatalog` may write into the catalogue folder before the catalogue opens it.
    explicit Rig(std::function<void(QDir const &)> const &prepareCatalog = {})
    {
        // Plug-ins left by an earlier test would otherwise answer beside the scripted ones.
        clear_plugin_registries();
        QDir root(folder.path());
        root.mkpath("packages");
        root.mkpath("catalog");
        catalogDirectory = QDir(root.filePath("catalog"));
        if (prepareCatalog)
            prepareCatalog(catalogDirectory);
        catalog = std::make_unique<fwup::FilesystemFirmwareCatalog>(catalogDirectory);

        parser->answer = &parsePackage;
        fwup::global_detector_locator_registry().append(locator);
        fwup::global_detector_identifier_registry().append(identifier);
        fwup::global_firmware_file_parser_registry().append(parser);
        fwup::global_firmware_image_extractor_registry().append(extractor);
        fwup::global_detector_updater_registry().append(updater);
        // Comes last because it dereferences `catalog`, which must exist by then.
        buildMachine();
    }

    ~Rig()
    {
        // The signal handlers write to `transitions` and `changes`, which are declared after
        // `machine` and would be destroyed before it. Ending the machine here, while they and the
        // plug-ins still exist, keeps a late signal from reaching dead members.
        machine.reset();
        clear_plugin_registries();
    }

    Rig(Rig const &) = delete;
    Rig &operator=(Rig const &) = delete;

    void buildMachine()
    {
        // The old machine goes before the new one is made; the assignment alone would let both
        // exist for a moment. What was recorded so far stays, and a rebuilt machine works on the
        // same catalogue and clock.
        machine.reset();
        // The lambda reads `now` at each call, so a test moves time by assigning to that member.
        machine = std::make_unique<FirmwareUpdateStateMachine>(*catalog, nullptr, [this] { return now; });
        FirmwareUpdateStateMachine *const m = machine.get();
        QObject::connect(m, &FirmwareUpdateStateMachine::stateStepOk, m, [this](unsigned int from) {
            step(from, true);
        });
        QObject::connect(m, &FirmwareUpdateStateMachine::stateStepError, m, [this](unsigned int from) {
            step(from, false);
        });
        // A transition is told in two signals: the step names the state left and whether it went
        // well, then this one names the state entered and the reason. The pair makes one line, and
        // pendingFrom returns to -1 so that a second entry without a step shows up as a line of
        // its own.
        QObject::connect(m, &FirmwareUpdateStateMachine::stateEntered, m,
                         [this](unsigned int to, QString const &reason) {
                             if (pendingFrom < 0) {
                                 transitions << QStringLiteral("entered without a step");
                                 return;
                             }
                             transitions << transition(State(pendingFrom), State(to), pendingOk, reason);
                             pendingFrom = -1;
                         });
        QObject::connect(m, &FirmwareUpdateStateMachine::stateChanged, m, [this](State state) {
            changes << state;
        });
    }

    // The machine's temporary files then have nowhere to go: their folder is gone.
    void buildMachineWithoutTemporaryFolder()
    {
        QDir temporary(folder.filePath("vanishing"));
        QVERIFY(temporary.mkpath("."));
        // A variable that is not set gives a null array, one set to nothing an empty array. The
        // difference decides below between unsetting it and putting the old value back.
        QByteArray const saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temporary.absolutePath()));
        buildMachine();
        if (saved.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", saved);
        // Removed only after the machine is built, so whatever it placed there while being built
        // goes too. TMPDIR is already restored, so later users of the temporary folder are not
        // affected.
        QVERIFY(temporary.removeRecursively());
    }

    QString plugIn(fwup::DetectorIdentity const &identity = unit(), QString const &location = s_location)
    {
        // Plugging in twice at one location lists it once, and the later identity replaces the
        // earlier.
        if (!locator->locations.contains(location))
            locator->locations << location;
        identifier->units.insert(location, identity);
        return location;
    }
    // Only the location is removed; the identifier keeps the identity until the next plugIn()
    // there overwrites it.
    void unplug(QString const &location = s_location) { locator->locations.removeAll(location); }

    // A package on disk added to the catalogue as the built-in scan or a drop would add it.
    void addLocal(fwup::Version detector, fwup::Version pod = {}, fwup::Version gpr = {},
                  fwup::DetectorType type = fwup::KRV3030)
    {
        addLocalFor(unit(type), detector, pod, gpr);
    }

    // A package for the hardware of `identity`, whatever its pod and GPR hardware versions.
    void addLocalFor(fwup::DetectorIdentity const &identity, fwup::Version detector, fwup::Version pod = {},
                     fwup::Version gpr = {})
    {
        // The text is parsed again so that the two hardware versions package() does not write can
        // be added. The counter rises first and serves as both salt and file name: the first
        // package has salt "1" and lies in packages/local1, so equal versions still give separate
        // files.
        QJsonObject object =
            QJsonDocument::fromJson(package(identity.detectorType, detector, pod, gpr, identity.hardwareVersion,
                                            QString::number(++packages)))
                .object();
        object.insert("podHardware", identity.podHardwareVersion);
        object.insert("gprHardware", identity.gprHardwareVersion);
        QString const path = folder.filePath(QStringLiteral("packages/local%1").arg(packages));
        QVERIFY(writeFile(path, QJsonDocument(object).toJson(QJsonDocument::Compact)));
        for (fwup::FirmwareInfo const &info : parsePackage(path))
            QVERIFY(catalog->addOrUpdateFirmware(info));
    }

    // One remote locator at most, serving `type`; it offers nothing until told to.
    void addRemote(fwup::DetectorType type)
    {
        // The type of the first call stays, even when a later call or offer() names another.
        if (remote)
            return;
        remote = QSharedPointer<ScriptedRemoteLocator>::create(type);
        fwup::global_remote_firmware_locator_registry().append(remote);
    }

    void offer(fwup::Version detector, fwup::Version pod = {}, int size = 4096,
               fwup::DetectorType type = fwup::KRV3030)
    {
        addRemote(type);
        // Replaces any earlier offer. The salt "remote" keeps its bytes apart from a local package
        // of the same versions, whose salt is a number.
        remote->offer = RemoteOffer{detector, pod, {}, size, package(type, detector, pod, {}, 3, "remote")};
    }

    // Null while there is no remote locator.
    ScriptedDownloader *downloader() const { return remote ? remote->lastDownloader.data() : nullptr; }

    void poll(int ticks = 1)
    {
        // The clock stands still between ticks; a test of timeouts has to change `now` itself.
        for (int i = 0; i < ticks; ++i)
            machine->poll();
    }

    // Drives the machine to `state` on the plainest road there; the unit is of `type`.
    void reach(State state, fwup::DetectorType type = fwup::KRV3030)
    {
        // Expects a fresh rig. Later states build on earlier ones: FAILED goes through
        // INSTALLING_FIRMWARE, EXTRACTING_FIRMWARE and AWAIT_FIRMWARE_SELECTION, each checked on
        // the way, before the updater ends with Failed.
        switch (state) {
        case FirmwareUpdateStateMachine::IDLE:
            break;
        case FirmwareUpdateStateMachine::SEARCHING_FOR_DETECTOR:
            machine->initiateUpdateProcess();
            break;
        case FirmwareUpdateStateMachine::MULTIPLE_DETECTORS_FOUND:
            plugIn(unit(type));
            plugIn(unit(type, QStringLiteral("ffeeddccbbaa99887766554433221100")), s_otherLocation);
            machine->initiateUpdateProcess();
            poll();
            break;
        case FirmwareUpdateStateMachine::SEARCHING_FOR_UPDATES:
            plugIn(unit(type));
            addLocal(version(2, 0, 0), {}, {}, type);
            // The remote search is left unfinished, which holds the machine here; without a remote
            // locator the same steps lead to AWAIT_FIRMWARE_SELECTION.
            addRemote(type);
            machine->initiateUpdateProcess();
            poll();
            break;
        case FirmwareUpdateStateMachine::NO_UPDATES_AVAILABLE:
            plugIn(unit(type));
            machine->initiateUpdateProcess();
            poll();
            break;
        case FirmwareUpdateStateMachine::AWAIT_FIRMWARE_SELECTION:
            plugIn(unit(type));
            addLocal(version(2, 0, 0), {}, {}, type);
            machine->initiateUpdateProcess();
            poll();
            break;
        case FirmwareUpdateStateMachine::DOWNLOADING_FIRMWARE:
            reachOffer(version(3, 0, 0), type);
            machine->selectLatestFirmwareToUpgrade();
            break;
        case FirmwareUpdateStateMachine::EXTRACTING_FIRMWARE:
            reach(FirmwareUpdateStateMachine::AWAIT_FIRMWARE_SELECTION, type);
            machine->selectLatestFirmwareToUpgrade();
            break;
        case FirmwareUpdateStateMachine::INSTALLING_FIRMWARE:
            reach(FirmwareUpdateStateMachine::EXTRACTING_FIRMWARE, type);
            poll();
            break;
        case FirmwareUpdateStateMachine::SUCCEEDED:
            reach(FirmwareUpdateStateMachine::INSTALLING_FIRMWARE, type);
            updater->finish(fwup::UpdaterStatus::Complete);
            break;
        case FirmwareUpdateStateMachine::CONTINUING_INCOMPLETE_UPDATE:
            reach(FirmwareUpdateStateMachine::INSTALLING_FIRMWARE, type);
            // The unit leaves before the updater reports Incomplete, so that the locator no longer
            // lists it when the machine looks for it again.
            unplug();
            updater->finish(fwup::UpdaterStatus::Incomplete);
            break;
        case FirmwareUpdateStateMachine::FAILED:
            reach(FirmwareUpdateStateMachine::INSTALLING_FIRMWARE, type);
            updater->finish(fwup::UpdaterStatus::Failed);
            break;
        }
        // A failed check returns from this function only; the calling test runs on unless it looks
        // at QTest::currentTestFailed().
        QCOMPARE(machine->currentState(), state);
    }

    // AWAIT_FIRMWARE_SELECTION with a remote offer of `detector` in the list.
    void reachOffer(fwup::Version detector = version(3, 0, 0), fwup::DetectorType type = fwup::KRV3030)
    {
        plugIn(unit(type));
        offer(detector, {}, 4096, type);
        machine->initiateUpdateProcess();
        poll();
        // The search is ended by hand after the poll, and no further poll is needed before the
        // state is checked.
        remote->finishSearch();
        QCOMPARE(machine->currentState(), FirmwareUpdateStateMachine::AWAIT_FIRMWARE_SELECTION);
    }

    // Forgets what happened so far, so that a test sees only what its action causes.
    void forget()
    {
        // Machine, clock, plug-ins and package numbering are untouched.
        transitions.clear();
        changes.clear();
        messages.clear();
    }

    // Matches the start of the message only, so a test can leave out a changing tail.
    bool logged(QtMsgType type, QString const &text) const
    {
        for (MessageCapture::Message const &message : messages.messages()) {
            if (message.type == type && message.text.startsWith(text))
                return true;
        }
        return false;
    }

    // Declared first, so it is built before the catalogue and the machine and outlives both,
    // catching what they log at either end.
    MessageCapture messages;
    // Declared before the catalogue so that the folder is deleted after the catalogue is gone.
    QTemporaryDir folder;
    QDir catalogDirectory;
    std::unique_ptr<fwup::FilesystemFirmwareCatalog> catalog;
    QSharedPointer<ScriptedLocator> locator = QSharedPointer<ScriptedLocator>::create();
    QSharedPointer<ScriptedIdentifier> identifier = QSharedPointer<ScriptedIdentifier>::create();
    QSharedPointer<ScriptedParser> parser = QSharedPointer<ScriptedParser>::create();
    QSharedPointer<ScriptedExtractor> extractor = QSharedPointer<ScriptedExtractor>::create();
    QSharedPointer<ScriptedUpdater> updater = QSharedPointer<ScriptedUpdater>::create();
    QSharedPointer<ScriptedRemoteLocator> remote;
    std::unique_ptr<FirmwareUpdateStateMachine> machine;
    qint64 now = 0;
    QStringList transitions;
    QList<State> changes;

private:
    void step(unsigned int from, bool ok)
    {
        // Two steps in a row mean that the first never led to an entered state; this is noted and
        // the later step takes its place.
        if (pendingFrom >= 0)
            transitions << QStringLiteral("step without entering");
        pendingFrom = int(from);
        pendingOk = ok;
    }

    int packages = 0;
    // The state left by a step still waiting for its entry; -1 for none, as 0 can be a real state.
    int pendingFrom = -1;
    bool pendingOk = false;
};

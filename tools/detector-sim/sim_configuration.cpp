/*
 * Turns a JSON configuration into the settings of the simulated detectors and their faults, and
 * can lay the mode, version and serial number saved by an earlier run over them. load reads the
 * file and passes it to fromJson, which checks the root object and lets a Reader work down through
 * passwords, devices and faults. An absent optional key keeps its default, while a bad value puts
 * a text into the Reader and stops the reading. fromJson and resumeFromStateFile both fill a copy
 * and assign it at the very end, so a failure leaves the caller's configuration as it was.
 * Resuming goes by device index and therefore needs a configuration that is already loaded.
 */
#include "tools/detector-sim/sim_configuration.h"

#include "tvsw/tessal/device_mode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace detector_sim {

namespace {

using tvsw::tessal::DeviceMode;

// A device's "mode"; when it is absent, the start mode stays as it is.
bool starts_in_bootloader(QJsonValue const &mode, bool &startInBootloader)
{
    if (mode.isUndefined())
        return true;
    DeviceMode named = DeviceMode::APPLICATION;
    if (!tvsw::tessal::device_mode_from_key(mode.toString().toUtf8().constData(), named))
        return false;
    // Assigned only after the word was recognised, so a refused mode leaves the flag alone.
    startInBootloader = named == DeviceMode::BOOTLOADER;
    return true;
}

// The accepted words come from the same codec that parses them, so the message follows it if they
// change. The key is a parameter because "afterResetInto" takes the same words as "mode".
QString bad_mode_text(QString const &key = QStringLiteral("mode"))
{
    return QString("\"%1\" must be \"%2\" or \"%3\"")
        .arg(key, QLatin1String(tvsw::tessal::device_mode_key(DeviceMode::APPLICATION)),
             QLatin1String(tvsw::tessal::device_mode_key(DeviceMode::BOOTLOADER)));
}

// Reads typed values out of JSON objects. The methods return false on a bad value, so calls can be
// chained with && and stop at the first one. The value readers leave the target's value unchanged
// when the key is absent or bad, which is how the defaults of DetectorConfig and FaultConfig
// survive.
struct Reader
{
    // Empty as long as nothing has failed; resumeFromStateFile relies on that to tell success from
    // failure.
    QString error;

    // Keeps the first text and drops later ones, so the precise inner message wins over the
    // general one of an outer caller: "every" set to 0 is reported as such, not as "a fault must
    // be an object". The result is false in each case, which allows "return fail(...)".
    bool fail(QString const &text)
    {
        if (error.isEmpty())
            error = text;
        return false;
    }

    // An unknown key is an error, so that a misspelt setting does not silently leave its default
    // in force. A new key must be added to the caller's list as well as to the code that reads it,
    // or it is refused here.
    bool checkKeys(QJsonObject const &object, QSet<QString> const &allowed, QString const &where)
    {
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!allowed.contains(it.key()))
                return fail(QString("unknown key \"%1\" in %2").arg(it.key(), where));
        }
        return true;
    }

    // A number, or a string in decimal or "0x" hexadecimal.
    bool unsignedValue(QJsonObject const &object, QString const &key, uint64_t max, uint64_t &out)
    {
        QJsonValue const value = object.value(key);
        if (value.isUndefined())
            return true;
        bool ok = false;
        uint64_t number = 0;
        if (value.isDouble()) {
            double const d = value.toDouble();
            // Accepts whole numbers only: 2.5 becomes 2 on the way through the integer and no
            // longer equals itself.
            ok = d >= 0 && d == static_cast<double>(static_cast<uint64_t>(d));
            number = static_cast<uint64_t>(d);
        } else if (value.isString()) {
            // Base 0 goes by the prefix as in C: "0x420" and "1056" both give 1056, and a leading
            // 0 means octal, so "010" gives 8.
            number = value.toString().toULongLong(&ok, 0);
        }
        // Other JSON types, such as true, null or a list, end up here with ok still false.
        if (!ok || number > max)
            return fail(QString("\"%1\" must be a number from 0 to %2").arg(key).arg(max));
        out = number;
        return true;
    }

    template <typename T>
    bool number(QJsonObject const &object, QString const &key, T &out, uint64_t max)
    {
        // Starts from the current value, so that an absent key writes the same value back.
        uint64_t value = out;
        if (!unsignedValue(object, key, max, value))
            return false;
        // The cast loses nothing as long as max fits T, which is the caller's duty: 255 for a
        // uint8_t, 0xFFFF for a uint16_t.
        out = static_cast<T>(value);
        return true;
    }

    bool integer(QJsonObject const &object, QString const &key, int &out, int min, int max)
    {
        QJsonValue const value = object.value(key);
        if (value.isUndefined())
            return true;
        // toInt gives 0 for a number that is not a whole int, so 2.5 is compared with 0 and
        // refused. Unlike unsignedValue, this takes no strings, hence no hexadecimal.
        if (!value.isDouble() || value.toDouble() != value.toInt() || value.toInt() < min || value.toInt() > max)
            return fail(QString("\"%1\" must be an integer from %2 to %3").arg(key).arg(min).arg(max));
        out = value.toInt();
        return true;
    }

    bool boolean(QJsonObject const &object, QString const &key, bool &out)
    {
        QJsonValue const value = object.value(key);
        if (value.isUndefined())
            return true;
        if (!value.isBool())
            return fail(QString("\"%1\" must be true or false").arg(key));
        out = value.toBool();
        return true;
    }

    // present is set to true when the key was read and is never set to false, so the caller's flag
    // must start out false.
    bool serial(QJsonObject const &object, QString const &key, std::array<uint8_t, 16> &out, bool *present = nullptr)
    {
        QJsonValue const value = object.value(key);
        if (value.isUndefined())
            return true;
        QString const text = value.toString();
        // Exactly 32 digits make 16 bytes, so the copy below fills the array and cannot run past
        // it. A JSON number is refused too, since toString gives no digits for it.
        if (!QRegularExpression("^[0-9A-Fa-f]{32}$").match(text).hasMatch())
            return fail(QString("\"%1\" must be 32 hexadecimal digits").arg(key));
        QByteArray const bytes = QByteArray::fromHex(text.toLatin1());
        std::copy(bytes.begin(), bytes.end(), out.begin());
        if (present)
            *present = true;
        return true;
    }

    bool hexBytes(QJsonObject const &object, QString const &key, std::vector<uint8_t> &out)
    {
        QJsonValue const value = object.value(key);
        if (value.isUndefined())
            return true;
        QString const text = value.toString();
        // Digits must come in pairs, so "7E0" is refused while "7E00" gives two bytes.
        if (!QRegularExpression("^([0-9A-Fa-f]{2}){1,256}$").match(text).hasMatch())
            return fail(QString("\"%1\" must be 1 to 256 bytes in hexadecimal digits").arg(key));
        QByteArray const bytes = QByteArray::fromHex(text.toLatin1());
        // Replaces the default bytes; nothing is appended to them.
        out.assign(bytes.begin(), bytes.end());
        return true;
    }

    // "major.minor.patch" with an optional "-build".
    bool version(QJsonObject const &object, QString const &key, SoftwareVersion &out, bool *present = nullptr)
    {
        QJsonValue const value = object.value(key);
        if (value.isUndefined())
            return true;
        // The build is optional: "3.1.3-42" gives 3, 1, 3 and build 42, while "3.1.3" captures
        // nothing for it, which toUInt turns into build 0. A build that out held before is thus
        // overwritten as well.
        QRegularExpressionMatch const m =
            QRegularExpression("^(\\d+)\\.(\\d+)\\.(\\d+)(?:-(\\d+))?$").match(value.toString());
        // The limits are those of the fields: one byte for each of the first three parts, 16 bits
        // for the build.
        if (!m.hasMatch() || m.captured(1).toUInt() > 255 || m.captured(2).toUInt() > 255
            || m.captured(3).toUInt() > 255 || m.captured(4).toUInt() > 65535)
            return fail(QString("\"%1\" must be a version major.minor.patch[-build]").arg(key));
        out.major = static_cast<uint8_t>(m.captured(1).toUInt());
        out.minor = static_cast<uint8_t>(m.captured(2).toUInt());
        out.patch = static_cast<uint8_t>(m.captured(3).toUInt());
        out.build = static_cast<uint16_t>(m.captured(4).toUInt());
        if (present)
            *present = true;
        return true;
    }

    // "GET" 0 or "SET" 1.
    bool requestMode(QJsonObject const &object, QString const &key, int &out)
    {
        QJsonValue const value = object.value(key);
        if (value.isUndefined())
            return true;
        // Compared exactly, so "get" is refused. When the key is absent, out keeps the caller's
        // value, -1 in a fresh FaultConfig.
        if (value.toString() == "GET")
            out = 0;
        else if (value.toString() == "SET")
            out = 1;
        else
            return fail(QString("\"%1\" must be \"GET\" or \"SET\"").arg(key));
        return true;
    }

    // Fills f from one entry of a "faults" list: first the name, then the keys, the values, the
    // defaults that depend on the kind, and last what the kind requires. f must be freshly made,
    // since absent keys keep what it holds, and it may be half filled when the result is false.
    bool fault(QJsonObject const &object, FaultConfig &f)
    {
        // The same names as in FaultConfig::kindName. A kind that is added there but not here
        // cannot be configured.
        static QHash<QString, FaultConfig::Kind> const kinds = {
            {"noReply", FaultConfig::Kind::NoReply},
            {"errReply", FaultConfig::Kind::ErrReply},
            {"loginOtherSession", FaultConfig::Kind::LoginOtherSession},
            {"unplug", FaultConfig::Kind::Unplug},
            {"slowReset", FaultConfig::Kind::SlowReset},
            {"changeAfterReset", FaultConfig::Kind::ChangeAfterReset},
            {"wrongVersionAfterUpdate", FaultConfig::Kind::WrongVersionAfterUpdate},
            {"lateReply", FaultConfig::Kind::LateReply},
            {"repeatReply", FaultConfig::Kind::RepeatReply},
            {"wrongOffset", FaultConfig::Kind::WrongOffset},
            {"wrongModeReply", FaultConfig::Kind::WrongModeReply},
            {"strayReply", FaultConfig::Kind::StrayReply},
            {"askAgain", FaultConfig::Kind::AskAgain},
            {"strayBytes", FaultConfig::Kind::StrayBytes},
            {"repeatReport", FaultConfig::Kind::RepeatReport},
            {"plugIn", FaultConfig::Kind::PlugIn},
            {"glitch", FaultConfig::Kind::Glitch},
            {"phantomOffset", FaultConfig::Kind::PhantomOffset},
        };
        // An entry without "fault" gives an empty name, which is not in the table and so is
        // refused as unknown.
        QString const name = object.value("fault").toString();
        if (!kinds.contains(name))
            return fail(QString("unknown fault \"%1\"").arg(name));
        f.kind = kinds.value(name);
        // One list serves all kinds: a key that belongs to another kind is accepted, not reported.
        if (!checkKeys(object, {"fault", "command", "mode", "skip", "every", "times", "errorStatus", "afterChunks",
                                "backAfterMs", "durationMs", "serialNumber", "maskA", "maskB", "version", "atOnce",
                                "offset", "replyMode", "reply", "bytes", "afterMs", "inPlaceOf", "afterResetInto"},
                       QString("fault \"%1\"").arg(name)))
            return false;
        if (!requestMode(object, "mode", f.mode) || !requestMode(object, "replyMode", f.replyMode))
            return false;
        QJsonValue const times = object.value("times");
        // A number yields an empty text here and goes on to integer. "always" becomes -1, which
        // FaultConfig::trigger takes as no limit; a count of 0 is allowed and makes a fault that
        // trigger never fires.
        if (times.toString() == "always")
            f.times = -1;
        else if (!integer(object, "times", f.times, 0, 1000000))
            return fail("\"times\" must be a count or \"always\"");
        // FaultConfig keeps three version bytes only, so the version is read into this local and
        // its build part is dropped.
        SoftwareVersion wrongVersion;
        // "every" starts at 1 because trigger() takes a remainder by it, and 0 would divide by
        // zero. With skip 2 and every 3 the fifth event is the first to fire: (5 - 2) % 3 is 0.
        // Where -1 is the default, as for "command" or "backAfterMs", the range starts at 0, so -1
        // afterwards means that the key was absent.
        bool ok = integer(object, "command", f.command, 0, 65535) && integer(object, "skip", f.skip, 0, 1000000)
                  && integer(object, "every", f.every, 1, 1000000)
                  && number(object, "errorStatus", f.errorStatus, 255)
                  && integer(object, "afterChunks", f.afterChunks, 0, 100000000)
                  && integer(object, "backAfterMs", f.backAfterMs, 0, 3600000)
                  && integer(object, "durationMs", f.durationMs, 0, 3600000)
                  && boolean(object, "atOnce", f.atOnce) && number(object, "offset", f.offset, 0xFFFFFFFFu)
                  && integer(object, "reply", f.reply, 0, 65535) && hexBytes(object, "bytes", f.bytes)
                  && integer(object, "afterMs", f.afterMs, 0, 3600000)
                  && integer(object, "inPlaceOf", f.inPlaceOf, 0, 1000)
                  && serial(object, "serialNumber", f.serialNumber, &f.changeSerialNumber)
                  && version(object, "version", wrongVersion, &f.hasVersion);
        if (!ok)
            return false;
        // Taken from the presence of the key and not from the value, because 0 is a mask one may
        // want to set.
        f.changeMaskA = object.contains("maskA");
        f.changeMaskB = object.contains("maskB");
        if (!number(object, "maskA", f.maskA, 0xFFFFFFFFu) || !number(object, "maskB", f.maskB, 0xFFFFFFFFu))
            return false;
        // Copied even when no version was given; hasVersion tells whether the bytes count.
        f.version[0] = wrongVersion.major;
        f.version[1] = wrongVersion.minor;
        f.version[2] = wrongVersion.patch;
        // The 12000 ms that FaultConfig starts with are meant for a slow reset. The test is on the
        // key, so a duration of 0 or 12000 that is written out is kept.
        if (f.kind == FaultConfig::Kind::LateReply && !object.contains("durationMs"))
            f.durationMs = 300;
        if (f.kind == FaultConfig::Kind::Glitch && !object.contains("durationMs"))
            f.durationMs = 500;
        // The key is known to be present here, so starts_in_bootloader does decide the flag or
        // fails. Without the key, -1 stays and every request counts.
        if (object.contains("afterResetInto")) {
            bool bootloader = false;
            if (!starts_in_bootloader(object.value("afterResetInto"), bootloader))
                return fail(bad_mode_text("afterResetInto"));
            f.afterResetInto = bootloader ? 1 : 0;
        }
        // These kinds must name the command they watch. integer refuses negative numbers, so a
        // negative command can only mean that the key is missing.
        if ((f.kind == FaultConfig::Kind::NoReply || f.kind == FaultConfig::Kind::ErrReply
             || f.kind == FaultConfig::Kind::LateReply || f.kind == FaultConfig::Kind::RepeatReply
             || f.kind == FaultConfig::Kind::WrongModeReply || f.kind == FaultConfig::Kind::StrayReply
             || f.kind == FaultConfig::Kind::StrayBytes || f.kind == FaultConfig::Kind::Glitch)
            && f.command < 0)
            return fail(QString("fault \"%1\" needs a \"command\"").arg(name));
        // Asks for the key and not the value: 0 is both the default and a legal offset.
        if (f.kind == FaultConfig::Kind::WrongOffset && !object.contains("offset"))
            return fail("fault \"wrongOffset\" needs an \"offset\"");
        if (f.kind == FaultConfig::Kind::WrongModeReply && f.replyMode < 0)
            return fail("fault \"wrongModeReply\" needs a \"replyMode\"");
        if (f.kind == FaultConfig::Kind::StrayReply && f.reply < 0)
            return fail("fault \"strayReply\" needs a \"reply\"");
        // Equal answers mean that both keys are missing or both are given, and either is refused.
        // With "command" 5 alone the test compares false with true and passes.
        if (f.kind == FaultConfig::Kind::Unplug && (f.command < 0) == (f.afterChunks < 0))
            return fail("fault \"unplug\" needs either \"command\" or \"afterChunks\"");
        return true;
    }

    // Fills d from one entry of "devices"; index is its place in the list, used in messages and
    // for the default serial number. Like fault(), it counts on a fresh d and may leave it half
    // filled on failure.
    bool device(QJsonObject const &object, int index, DetectorConfig &d)
    {
        QString const where = QString("device %1").arg(index);
        if (!checkKeys(object, {"vendorId", "applicationProductId", "bootloaderProductId", "mode", "path",
                                "serialNumber", "hardwareVersion", "userVerificationCode", "softwareVersion",
                                "maskA", "maskB", "applicationProductType", "bootloaderProductType",
                                "resetDurationMs", "lingerMs", "lingerAnswers", "reportLatencyMs", "replyDelayMs",
                                "challengeLength",
                                "userSettingsSupported",
                                "userSettingsStatuses", "faults"},
                       where))
            return false;
        // A default serial number that tells the devices apart: the last byte is 1 for the first
        // device, 3 for the third. The byte wraps, so numbers repeat after 256 devices. This must
        // come before serial() below, which overwrites it when the key is given.
        d.serialNumber.fill(0);
        d.serialNumber[0] = 0x5A;
        d.serialNumber[15] = static_cast<uint8_t>(index + 1);
        if (!starts_in_bootloader(object.value("mode"), d.startInBootloader))
            return fail(bad_mode_text());
        d.path = object.value("path").toString().toStdString();
        if (d.path.find("::") != std::string::npos)
            return fail("\"path\" must not contain \"::\"");
        // Each maximum matches the width of its field, as number() requires. The chain stops at
        // the first bad value, so one mistake is reported at a time.
        bool ok = number(object, "vendorId", d.vendorId, 0xFFFF)
                  && number(object, "applicationProductId", d.applicationProductId, 0xFFFF)
                  && number(object, "bootloaderProductId", d.bootloaderProductId, 0xFFFF)
                  && serial(object, "serialNumber", d.serialNumber)
                  && number(object, "hardwareVersion", d.hardwareVersion, 0xFF)
                  && number(object, "userVerificationCode", d.userVerificationCode, 0xFFFFFFFFu)
                  && version(object, "softwareVersion", d.softwareVersion)
                  && number(object, "maskA", d.maskA, 0xFFFFFFFFu) && number(object, "maskB", d.maskB, 0xFFFFFFFFu)
                  && number(object, "applicationProductType", d.applicationProductType, 0xFFFF)
                  && number(object, "bootloaderProductType", d.bootloaderProductType, 0xFFFF)
                  && integer(object, "resetDurationMs", d.resetDurationMs, 0, 3600000)
                  && integer(object, "lingerMs", d.lingerMs, 0, 3600000)
                  && boolean(object, "lingerAnswers", d.lingerAnswers)
                  && integer(object, "reportLatencyMs", d.reportLatencyMs, 0, 1000)
                  && integer(object, "replyDelayMs", d.replyDelayMs, 0, 3600000)
                  && integer(object, "challengeLength", d.challengeLength, 0, 255)
                  && boolean(object, "userSettingsSupported", d.userSettingsSupported);
        if (!ok)
            return false;
        QJsonValue const statuses = object.value("userSettingsStatuses");
        if (!statuses.isUndefined()) {
            QJsonArray const list = statuses.toArray();
            // toArray gives an empty list for anything that is not an array. An empty list is
            // refused as well, because the last status is the one that repeats and there has to be
            // one.
            if (!statuses.isArray() || list.isEmpty())
                return fail("\"userSettingsStatuses\" must be a non-empty list of numbers");
            // The given list replaces the default 0, 1, 2 and does not extend it.
            d.userSettingsStatuses.clear();
            for (QJsonValue const &v : list) {
                if (!v.isDouble() || v.toInt() < 0 || v.toInt() > 255)
                    return fail("\"userSettingsStatuses\" must be a non-empty list of numbers");
                d.userSettingsStatuses.push_back(static_cast<uint8_t>(v.toInt()));
            }
        }
        QJsonValue const faults = object.value("faults");
        if (!faults.isUndefined() && !faults.isArray())
            return fail("\"faults\" must be a list");
        // An absent "faults" gives an empty array and no pass through the loop.
        for (QJsonValue const &v : faults.toArray()) {
            FaultConfig f;
            // The text here shows up when the entry is not an object; if fault() failed, its own
            // message is already stored and stays.
            if (!v.isObject() || !fault(v.toObject(), f))
                return fail("a fault must be an object with a \"fault\" name");
            d.faults.push_back(f);
        }
        // Counted after the whole list is read, so the place of the faults in it does not matter.
        if (std::count_if(d.faults.begin(), d.faults.end(),
                          [](FaultConfig const &f) { return f.kind == FaultConfig::Kind::PlugIn; })
            > 1)
            return fail("a device has at most one fault \"plugIn\"");
        return true;
    }

    // Adds the operator passwords of a provisioning file to out, keyed by product type. The file's
    // "operator_passwords" object maps a decimal product type to the password bytes in
    // hexadecimal, so the key "35" is for product type 35.
    bool passwords(QString const &path, SimConfiguration &out)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QString("cannot read the provisioning file %1").arg(path));
        // A file without that object yields no entries, which is not an error.
        QJsonObject const entries = QJsonDocument::fromJson(file.readAll()).object().value("operator_passwords").toObject();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            bool ok = false;
            uint const productType = it.key().toUInt(&ok);
            QByteArray const hex = it.value().toString().toLatin1();
            // Checked before decoding because fromHex skips characters that are not hexadecimal
            // digits and would quietly return other bytes. An empty text passes and stores an
            // empty password.
            if (!ok || productType > 0xFFFF || hex.size() % 2 != 0
                || !QRegularExpression("^[0-9A-Fa-f]*$").match(QString::fromLatin1(hex)).hasMatch())
                return fail(QString("malformed operator password entry \"%1\" in %2").arg(it.key(), path));
            QByteArray const bytes = QByteArray::fromHex(hex);
            out.operatorPasswords[static_cast<uint16_t>(productType)] = std::vector<uint8_t>(bytes.begin(), bytes.end());
        }
        return true;
    }
};

} // namespace

bool SimConfiguration::fromJson(QByteArray const &json, QString const &baseDirectory, SimConfiguration &out,
                                QString &error)
{
    Reader reader;
    // Filled in place of out, which is assigned only when everything has been read.
    SimConfiguration config;
    QJsonParseError parseError;
    QJsonDocument const doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        error = "the configuration is not a JSON object";
        return false;
    }
    QJsonObject const root = doc.object();
    bool ok = reader.checkKeys(root, {"provisioningFile", "resumeFromState", "devices"}, "the configuration")
              && reader.boolean(root, "resumeFromState", config.resumeFromState);
    QString const provisioning = root.value("provisioningFile").toString();
    // A relative name is taken from the directory of the configuration, not from the working
    // directory of the process; an absolute one is used as it is.
    if (ok && !provisioning.isEmpty())
        ok = reader.passwords(QDir(baseDirectory).absoluteFilePath(provisioning), config);
    // Without a "devices" list the loop does nothing, and the result is a valid configuration with
    // no devices.
    QJsonArray const devices = root.value("devices").toArray();
    // ok is part of the condition, so reading ends at the first bad device. That device is still
    // appended, but the whole copy is then thrown away.
    for (int i = 0; ok && i < devices.size(); ++i) {
        DetectorConfig device;
        ok = devices[i].isObject() ? reader.device(devices[i].toObject(), i, device)
                                   : reader.fail(QString("device %1 must be an object").arg(i));
        config.devices.push_back(device);
    }
    if (!ok) {
        error = reader.error;
        return false;
    }
    out = config;
    return true;
}

// Takes over mode, software version and serial number from a saved state; everything else, faults
// and timings included, stays as configured.
bool SimConfiguration::resumeFromStateFile(QString const &path, QString &error)
{
    QFile file(path);
    // No state file yet, as on a first run, is a success that changes nothing.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        error = QString("cannot read the state file %1").arg(path);
        return false;
    }
    QJsonParseError parseError;
    QJsonDocument const doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    QJsonValue const devices = doc.object().value("devices");
    if (parseError.error != QJsonParseError::NoError || !doc.isObject() || !devices.isArray()) {
        error = QString("the state file %1 is not a simulator state").arg(path);
        return false;
    }
    Reader reader;
    // Changes go to a copy, so an error in the third device does not leave the first two already
    // resumed.
    std::vector<DetectorConfig> resumed = this->devices;
    for (QJsonValue const &value : devices.toArray()) {
        QJsonObject const device = value.toObject();
        int index = -1;
        // integer accepts an absent key and leaves -1, hence the second test. If the index itself
        // was bad, integer's message is the one that is kept.
        if (!reader.integer(device, "index", index, 0, 1000000) || index < 0) {
            reader.fail("a device without its \"index\"");
            break;
        }
        // The state may list more devices than the configuration has now; the surplus is ignored.
        if (size_t(index) >= resumed.size())
            continue;
        DetectorConfig &config = resumed[size_t(index)];
        // A state without "mode" keeps the start mode from the configuration.
        if (!starts_in_bootloader(device.value("mode"), config.startInBootloader)) {
            reader.fail(bad_mode_text());
            break;
        }
        if (!reader.version(device, "softwareVersion", config.softwareVersion)
            || !reader.serial(device, "serialNumber", config.serialNumber))
            break;
    }
    // Each break in the loop leaves a text in the reader, so this one test covers them all.
    if (!reader.error.isEmpty()) {
        error = QString("the state file %1 is not a simulator state: %2").arg(path, reader.error);
        return false;
    }
    // this-> is needed because the local JSON value of the same name hides the member.
    this->devices = resumed;
    return true;
}

bool SimConfiguration::load(QString const &path, SimConfiguration &out, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QString("cannot read the configuration %1").arg(path);
        return false;
    }
    // The directory is passed along so that a relative "provisioningFile" is found next to the
    // configuration.
    return fromJson(file.readAll(), QFileInfo(path).absolutePath(), out, error);
}

} // namespace detector_sim

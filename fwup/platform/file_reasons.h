/*
 * Builds the outcomes that the OperatingSystem implementations return and holds their wording, so
 * that log lines read alike on each system. The implementations pair a status with one of the
 * texts through outcome(); whatIsAt also joins texts into longer phrases.
 */
#pragma once

#include "fwup/platform/operating_system.h"

#include <QString>

namespace fwup {

// The outcomes and reasons of the file calls, the same words on every system.
struct FileReasons
{
    using Outcome = OperatingSystem::FileOutcome;

    // An empty reason goes with a status that says enough, such as Missing. Opened with a reason
    // means success after something in the way was replaced.
    static Outcome outcome(Outcome::Status status, QString const &reason = QString())
    {
        Outcome result;
        result.status = status;
        result.reason = reason;
        return result;
    }

    // Phrases without capital or full stop, since they are joined: "a symbolic link" + " to " + "a
    // folder".
    static QString regularFile() { return QStringLiteral("a regular file"); }
    static QString notRegular() { return QStringLiteral("not a regular file"); }
    static QString folder() { return QStringLiteral("a folder"); }
    static QString symbolicLink() { return QStringLiteral("a symbolic link"); }
    static QString secondName() { return QStringLiteral("a second name of another file"); }
    static QString otherUser() { return QStringLiteral("a file of another user"); }
    static QString replacedLink() { return QStringLiteral("a symbolic link was in its place; replaced by a fresh file"); }
    static QString replacedSecondName()
    {
        return QStringLiteral("a second name of another file was in its place; replaced by a fresh file");
    }
};

} // namespace fwup

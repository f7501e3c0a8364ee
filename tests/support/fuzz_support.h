#pragma once

// What the fuzz targets share.

#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdlib>

// A property that does not hold ends the run, so that the fuzzer keeps the input.
inline void fuzz_check(bool condition)
{
    if (!condition)
        std::abort();
}

// Messages cost time and say nothing here; installed once, on the first input.
inline void fuzz_silence_messages()
{
    static bool const silenced =
        (qInstallMessageHandler([](QtMsgType, QMessageLogContext const &, QString const &) {}), true);
    (void)silenced;
}

// A fuzzer's temporary folder, in memory when the system has a folder there (/dev/shm): atomic
// saves sync to disk, which on a real disk would cost more than everything else an input does.
class FuzzScratchDir : public QTemporaryDir
{
public:
    FuzzScratchDir()
        : QTemporaryDir(inMemory() ? QStringLiteral("/dev/shm/tuu-fuzz-XXXXXX") : QString())
    {
    }

private:
    static bool inMemory()
    {
        QFileInfo const shm(QStringLiteral("/dev/shm"));
        return shm.isDir() && shm.isWritable();
    }
};
